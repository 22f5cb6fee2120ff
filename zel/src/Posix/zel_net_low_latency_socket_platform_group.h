#pragma once
// A socket group: one thread that waits on all sockets of the group at once (an epoll set with one
// EPOLLONESHOT member per socket, re-armed after every report), turns readiness into changes of each
// socket's flag word, calls the owner's flags-changed callback when the word changed, closes the sockets
// their owners released, builds and destroys background objects for other threads, and runs a message
// dispatcher of its own for objects that live on the group thread.
//
// Every pass of the thread runs at most one message, then waits (0 ms while messages wait, never more than
// 1000 ms), serves what became ready and what other threads handed over, and re-arms the sockets whose
// interest changed. Other threads reach the thread only through the queues below; a push that turns a queue
// non-empty wakes the thread. Flags-changed callbacks run on the group thread, never under an entry lock; a
// callback that throws is reported as a Bug and fails only its own socket.
//
// The group lives while anything holds a `shared_ptr<shared>`: the communicator's table, its sockets and the
// pending destruction of its background objects. Dropping the last reference stops the thread and waits for
// it, except on the group thread itself, which then leaves its loop on its own. Once the thread has ended,
// background objects are completed at once without running on it.

#include <atomic>
#include <cstdint>
#include <memory>

#include "Posix/zel_msg_dispatch.h"
#include "Posix/zel_net_low_latency_socket_platform.h"
#include "Posix/zel_thread_pool.h"
#include "zel_auto_ptr.h"
#include "zel_message.h"
#include "zel_msg_queue.h"
#include "zel_net_low_latency_socket.h"
#include "zel_shared_ptr.h"

namespace zel::network::low_latency::platform {

class socket_group_manager::shared {
public:
    class message_dispatcher;

    // Starts the thread ("Starting thread."); raises "zel::thread::try_begin failed" when it cannot.
    shared();
    shared(const shared&) = delete;
    shared& operator=(const shared&) = delete;
    ~shared();

    // Entries on their way to the thread (any thread). The group takes the entry over into its new entries;
    // on failure to do so the entry is destroyed and the failure raised.
    socket_entry* add_new_entry(auto_ptr<socket_entry> entry);
    // Moves a new entry to the thread's start queue; does nothing for an entry started before.
    void start_entry(socket_entry* entry);
    // Asks the thread to look at the entry's flag word again.
    void queue_update(socket_entry* entry);
    // The owner lets go: an entry the thread never took is destroyed at once, otherwise the thread closes
    // and destroys it in a later pass.
    void release_entry(socket_entry* entry);

    // Has the holder constructed on the group thread with the group's dispatcher (at once when called there)
    // and installs its destroy request. Once the thread has ended, both complete at once without an object.
    static void construct_object(const shared_ptr<shared>& group, background_object::holder& holder);

    bool on_group_thread() const noexcept;
    // True once the thread has left its loop.
    bool thread_ended() const noexcept;
    // Test seam: ends the thread as a fatal failure would, and waits for it. The group serves nothing
    // afterwards; destroying it still returns normally.
    void end_thread_for_testing();

private:
    struct state;
    std::shared_ptr<state> state_;
};

// The group thread's message dispatcher: immediate messages in posting order, timers by due time and then
// posting order, one message per dispatch step with immediate messages and due timers taking turns, and
// background work on a small pool whose completions come back as immediate messages. Used on the group
// thread only, except the multi-thread context. Message ids are 64-bit and never reused.
class socket_group_manager::shared::message_dispatcher final : public message::dispatcher {
public:
    // Milliseconds of a monotonic clock; null for the message loop's (zel::message_loop::set_clock).
    using clock_function = std::int64_t (*)() noexcept;

    explicit message_dispatcher(clock_function clock = nullptr);
    message_dispatcher(const message_dispatcher&) = delete;
    message_dispatcher& operator=(const message_dispatcher&) = delete;
    // Running background work finishes; the rest is deleted unrun.
    ~message_dispatcher() override;

    message_id post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                    const void* cookie) override;
    std::int32_t cancel(message_id id) noexcept override;
    void cancel_target(const void* target) noexcept override;
    void cancel_cookie(const void* cookie) noexcept override;
    void cancel_target_cookie(const void* target, const void* cookie) noexcept override;
    zel::shared_ptr<multi_thread_context> get_multi_thread_context() override;
    void post_background_work(zel::auto_ptr<message> work, zel::auto_ptr<message> completion) override;

    // Moves what other threads posted into the immediate queue, in order.
    void take_posted();
    // One dispatch step: runs at most one message (immediate messages and due timers take turns) and
    // returns how long the thread may wait before the next step: 0 while immediate messages wait, else
    // until the earliest timer, at most 1000 ms.
    std::int32_t dispatch();
    // The descriptor other threads' posts signal.
    int wake_fd() const noexcept { return context_->wake().fd(); }

private:
    bool run_immediate();
    std::int32_t wait_ms(std::int64_t now) const;
    std::int64_t now() const noexcept;

    clock_function clock_;
    mutable std::int64_t loop_clock_offset_ = 0;
    mutable std::int64_t loop_clock_floor_ = 0;
    std::int64_t last_time_ = 0;
    message_id next_id_ = 1;
    std::int64_t generation_ = 0;
    bool prefer_timers_ = false;
    zel::shared_ptr<zel::hidden::posting_context> context_;
    zel::hidden::ring<zel::hidden::queued_message> immediate_;
    zel::hidden::ring<zel::hidden::queued_message> incoming_;
    zel::hidden::timer_heap<zel::hidden::timed_message> timers_;
    std::unique_ptr<zel::posix::thread_pool> pool_;
};

}  // namespace zel::network::low_latency::platform
