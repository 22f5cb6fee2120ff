#pragma once
// The parts every message dispatcher of the Linux layer shares (the main loop and the socket group
// threads): the entries of its queues, the boundary around a handler, the door through which other threads
// post, and the background job that runs work on a pool thread and posts its completion back.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Posix/zel_posix_fd.h"
#include "Posix/zel_thread_pool.h"
#include "zel_message.h"
#include "zel_msg_queue.h"

namespace zel::hidden {

// An immediate message in a dispatcher's ring.
struct queued_message {
    message_id id = 0;
    zel::auto_ptr<message> msg;
    const void* target = nullptr;
    const void* cookie = nullptr;
};

// A timed message in a dispatcher's timer_heap; `due` in the dispatcher's clock unit.
struct timed_message {
    std::int64_t due = 0;
    message_id id = 0;
    std::int64_t generation = 0;
    zel::auto_ptr<message> msg;
    std::int32_t mode = 0;
    std::int32_t period_ms = 0;
    const void* target = nullptr;
    const void* cookie = nullptr;
};

// A timed entry due `delay_ms` (negative counts as 0) after `now`, where the clock counts `units_per_ms` per
// millisecond; the period is the delay, and every mode but repeating is one-shot.
timed_message make_timed_message(message_id id, zel::auto_ptr<message> m, std::int64_t now, std::int64_t units_per_ms,
                                 std::int32_t delay_ms, std::int32_t mode, std::int64_t generation, const void* target,
                                 const void* cookie);

// Runs a handler as a boundary: nothing it throws goes further (a Bug at `where`, the poster's location, with
// the message `what`), and a run of 150 ms or longer is reported as "Busy Code". `start_us` is the reading of
// `now_us` at which the handler starts; returns the reading at which it ended.
std::int64_t run_handler(message& m, const zel::location& where, std::int64_t start_us,
                         std::int64_t (*now_us)() noexcept, const char* what = "Message handler threw") noexcept;

// A dispatcher's door for other threads. It owns its wake-up eventfd, so a post after the dispatcher is gone
// only signals a descriptor nobody reads; such messages are deleted unrun with the context.
class posting_context final : public message::dispatcher::multi_thread_context {
public:
    void post(zel::auto_ptr<message> m) override;

    const zel::posix::event_fd& wake() const { return wake_; }

    // Swaps what other threads posted into `into`, which is empty. Takes neither the lock nor the descriptor
    // when nothing was posted since the last take.
    void take_incoming(ring<queued_message>& into);

private:
    zel::posix::event_fd wake_;
    std::mutex lock_;
    std::atomic<bool> pending_{false};
    ring<queued_message> incoming_;
};

// One background work item: the work runs on a pool thread (a Bug when it throws), then the completion is
// posted through the context.
class background_job final : public zel::posix::thread_pool::job {
public:
    background_job(zel::auto_ptr<message> work, zel::auto_ptr<message> completion,
                   zel::shared_ptr<message::dispatcher::multi_thread_context> context)
        : work_(std::move(work)), completion_(std::move(completion)), context_(std::move(context)) {}

    void run() noexcept override;

private:
    zel::auto_ptr<message> work_;
    zel::auto_ptr<message> completion_;
    zel::shared_ptr<message::dispatcher::multi_thread_context> context_;
};

}  // namespace zel::hidden
