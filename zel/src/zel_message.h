#pragma once
// Messages: deferred work run by the thread that owns the queue it was posted to. Objects that post embed a
// `message::source` (or a `message::holder`, which keeps one prepared message); destroying one cancels
// everything it still has queued, so no message naming a dead object as its target runs afterwards. Other
// threads reach a queue only through its `dispatcher::multi_thread_context`.

#include <cstdint>
#include <tuple>
#include <utility>

#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_location.h"
#include "zel_shared_ptr.h"

namespace zel {

// Identifies one posted message within its queue. 64 bits: ids never wrap, so a stale id can never cancel
// a later message.
using message_id = std::int64_t;

class message {
public:
    class dispatcher;
    class source;
    class holder;
    class from_callback;

    // Post modes.
    static constexpr std::int32_t immediate = 0;  // FIFO; the delay is ignored
    static constexpr std::int32_t one_shot = 1;   // once after the delay; every mode but 0 and 2 means this
    static constexpr std::int32_t repeating = 2;  // every period until cancelled

    message() = default;
    message(const message&) = delete;
    message& operator=(const message&) = delete;
    virtual ~message();

    // Runs the work on the owning thread (background work: on a pool thread).
    virtual void handle() = 0;

    // Where the message was posted from; a post fills it in only while it is empty.
    zel::location location;

    // Stores `where` unless a location is set already.
    void fill_location(const zel::location& where) noexcept;
};

// The queue of one thread. Posting, cancelling and `get_multi_thread_context` are called on that thread only.
class message::dispatcher {
public:
    // The one door through which other threads post to a dispatcher's thread. It may outlive its dispatcher:
    // posts after the dispatcher is gone are accepted and their messages deleted unrun with the context.
    class multi_thread_context {
    public:
        virtual ~multi_thread_context();
        // Appends the message to the owning thread as an immediate message; any thread.
        virtual void post(zel::auto_ptr<message> m) = 0;
    };

    virtual ~dispatcher();

    // Queues the message by mode (delay/period in ms) and returns its id. The dispatcher owns the message from
    // the call on, also when the call throws.
    virtual message_id post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                            const void* cookie) = 0;
    // Removes and deletes the queued or timed message with that id; returns the number removed.
    virtual std::int32_t cancel(message_id id) noexcept = 0;
    // Remove and delete every queued and timed message matching; null arguments remove nothing.
    virtual void cancel_target(const void* target) noexcept = 0;
    virtual void cancel_cookie(const void* cookie) noexcept = 0;
    virtual void cancel_target_cookie(const void* target, const void* cookie) noexcept = 0;
    virtual zel::shared_ptr<multi_thread_context> get_multi_thread_context() = 0;
    // Runs the work away from this thread when it can, then the completion on this thread. The default posts
    // both to this dispatcher as immediate messages, the work first.
    virtual void post_background_work(zel::auto_ptr<message> work, zel::auto_ptr<message> completion);

    // Fills the location, then posts immediately with the given target and cookie.
    message_id post(zel::auto_ptr<message> m, const void* target, const void* cookie,
                    const zel::location& where = zel::location::current());
};

// A posting identity: posts through its dispatcher or, without one, to the main message loop; its own
// address is the target of everything it posts. Copies are separate identities. Belongs to the thread of
// its queue.
class message::source {
public:
    // Without a dispatcher: the main loop, which must exist when posting.
    source() noexcept = default;
    explicit source(zel::shared_ptr<dispatcher> d) noexcept;
    // A copy uses the same dispatcher but has nothing queued.
    source(const source& other) noexcept;
    // Cancels what this source has queued before it takes the other's dispatcher.
    source& operator=(const source& other) noexcept;
    ~source();

    source& post(zel::auto_ptr<message> m, const zel::location& where = zel::location::current());
    source& post_with_cookie(zel::auto_ptr<message> m, const void* cookie,
                             const zel::location& where = zel::location::current());
    source& post_delayed(zel::auto_ptr<message> m, std::int32_t delay_ms,
                         const zel::location& where = zel::location::current());
    source& post_delayed_us(zel::auto_ptr<message> m, std::int64_t delay_us,
                            const zel::location& where = zel::location::current());
    source& post_delayed_mode2(zel::auto_ptr<message> m, std::int32_t period_ms,
                               const zel::location& where = zel::location::current());
    source& post_delayed_mode2_us(zel::auto_ptr<message> m, std::int64_t period_us,
                                  const zel::location& where = zel::location::current());

    // Cancels every message whose target is this source. Never throws.
    void cancel_all() noexcept;

    zel::shared_ptr<dispatcher::multi_thread_context> multi_thread_context() const;

protected:
    void post_routed(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* cookie,
                     const zel::location& where);

private:
    zel::shared_ptr<dispatcher> dispatcher_;
};

// A source that keeps at most one prepared message and posts it on demand; its address is the target of
// what it posts.
class message::holder : public message::source {
public:
    holder() noexcept = default;
    explicit holder(zel::shared_ptr<dispatcher> d) noexcept : source(static_cast<zel::shared_ptr<dispatcher>&&>(d)) {}
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    // Deletes the held message, then cancels what the holder has queued.
    ~holder();

    // Fills the message's location and holds it; the message held before is deleted.
    void set(zel::auto_ptr<message> m, const zel::location& where = zel::location::current());
    // Posts the held message (immediate, one-shot after ms, one-shot after µs / 1000); the holder is empty
    // afterwards. Nothing happens when no message is held.
    void post(const zel::location& where = zel::location::current());
    void post_delayed_ms(std::int32_t delay_ms, const zel::location& where = zel::location::current());
    void post_delayed_us(std::int64_t delay_us, const zel::location& where = zel::location::current());
    // Cancels what the holder has queued, then deletes the held message; the dispatcher stays.
    void reset() noexcept;
    // True while a message is held (set and not yet posted).
    bool has_message() const noexcept { return static_cast<bool>(message_); }

private:
    void post_held(std::int32_t delay_ms, std::int32_t mode, const zel::location& where);

    zel::auto_ptr<message> message_;
};

// A message that runs a moved-in one-shot callback once.
class message::from_callback : public message {
public:
    explicit from_callback(zel::one_shot_callback<void()> f) noexcept : f_(std::move(f)) {}
    void handle() override {
        if (f_) std::exchange(f_, nullptr)();
    }

private:
    zel::one_shot_callback<void()> f_;
};

// A message that, when handled, calls the callback with the stored arguments (as lvalues); callback and
// arguments are destroyed with the message.
template <typename... Args>
zel::auto_ptr<message> make_fun_message(zel::callback<void(Args&...)> f, Args... args) {
    class fun_message final : public message {
    public:
        fun_message(zel::callback<void(Args&...)> f, Args... args) : f_(std::move(f)), args_(std::move(args)...) {}
        void handle() override {
            std::apply([this](Args&... a) { f_(a...); }, args_);
        }

    private:
        zel::callback<void(Args&...)> f_;
        std::tuple<Args...> args_;
    };
    return zel::auto_ptr<message>(new fun_message(std::move(f), std::move(args)...));
}

// The millisecond delay of a microsecond delay: truncated toward zero, low 32 bits.
std::int32_t delay_ms_from_us(std::int64_t us) noexcept;

}  // namespace zel
