// The main message loop on Linux: an epoll set holding two eventfds (one readable while immediate messages
// are queued, one signalled by other threads' posts) and a timerfd armed to the earliest timer of a
// min-heap; background work on a fixed thread pool. The loop keeps track of what the descriptors say, so a
// post made on the loop's thread while messages are queued, a slice that leaves the earliest timer as it
// was, and a slice with nothing from other threads make no system call.

#include "zel_msg_loop.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Posix/zel_msg_dispatch.h"
#include "Posix/zel_posix_fd.h"
#include "Posix/zel_thread_pool.h"
#include "zel_exception.h"
#include "zel_msg_queue.h"
#include "zel_time_platform.h"

namespace zel::message_loop {
namespace {

constexpr int background_threads = 4;

std::int64_t real_now_us() noexcept { return zel::time::performance_counter_value() / 1000; }
std::int64_t system_clock() noexcept { return real_now_us(); }
std::atomic<clock_function> loop_clock{&system_clock};

// The real time at which the loop's clock read `loop_now`: the same reading when the loop runs on the
// system clock, a fresh one otherwise.
std::int64_t real_time_of(std::int64_t loop_now) noexcept {
    return loop_clock.load(std::memory_order_relaxed) == &system_clock ? loop_now : real_now_us();
}

using queued = zel::hidden::queued_message;
using timed = zel::hidden::timed_message;
using context = zel::hidden::posting_context;

std::int64_t timed_run(message& m, const zel::location& where, std::int64_t start) noexcept {
    return zel::hidden::run_handler(m, where, start, &now_us);
}

class loop {
public:
    loop() : context_(zel::make_shared<context>()) {
        epoll_.add(ready_.fd());
        epoll_.add(context_->wake().fd());
        epoll_.add(timer_.fd());
    }

    ~loop() {
        // Running background work finishes; work not started is deleted unrun. Completions that still arrive
        // stay in the context and go with it.
        pool_.reset();
        // A message's destructor may post or cancel: empty the queues until they stay empty.
        for (;;) {
            std::vector<timed> t = timers_.take_all();
            zel::hidden::ring<queued> q = std::move(queue_);
            queue_ = zel::hidden::ring<queued>();
            zel::hidden::ring<queued> in = std::move(incoming_);
            incoming_ = zel::hidden::ring<queued>();
            if (t.empty() && q.empty() && in.empty()) break;
        }
    }

    int users = 1;
    bool destroy_pending = false;
    int running = 0;

    bool on_loop_thread() const { return pthread_equal(thread_, pthread_self()) != 0; }

    message_id post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                    const void* cookie, const zel::location& where) {
        m->fill_location(where);
        const message_id id = next_id_++;
        if (mode == message::immediate) {
            queue_.push_back({id, std::move(m), target, cookie});
            if (!ready_signalled_) {
                ready_.signal();
                ready_signalled_ = true;
            }
        } else {
            timed e = zel::hidden::make_timed_message(id, std::move(m), now_us(), 1000, delay_ms, mode, generation_,
                                                      target, cookie);
            const std::int64_t due = e.due;
            timers_.push(std::move(e));
            // The descriptor must fire no later than the earliest timer; firing earlier only costs a slice.
            if (!armed_ || due < armed_due_) arm_timer(due);
        }
        return id;
    }

    void set_next_id(message_id next) noexcept {
        if (next >= next_id_) next_id_ = next;
    }

    std::int32_t cancel(message_id id) noexcept {
        // An id names one message, queued or timed: the timer index answers without a scan.
        if (timers_.remove(id) != 0) return 1;
        return static_cast<std::int32_t>(queue_.remove_if([id](const queued& e) { return e.id == id; }));
    }

    void cancel_all(const void* target) noexcept {
        if (!target) return;
        queue_.remove_if([target](const queued& e) { return e.target == target; });
        timers_.remove_target(target);
    }

    zel::shared_ptr<context> get_context() const { return context_; }

    void run_in_background(zel::auto_ptr<message> work, zel::auto_ptr<message> completion, const zel::location& where) {
        work->fill_location(where);
        completion->fill_location(where);
        if (!pool_) pool_ = std::make_unique<zel::posix::thread_pool>(background_threads);
        if (pool_->try_start()) {
            pool_->submit(
                std::make_unique<zel::hidden::background_job>(std::move(work), std::move(completion), context_));
            return;
        }
        // No thread could be started: both run on the loop thread, the work first.
        post(std::move(work), 0, message::immediate, nullptr, nullptr, where);
        post(std::move(completion), 0, message::immediate, nullptr, nullptr, where);
    }

    int native_handle() const { return epoll_.fd(); }

    bool run_slice() {
        const std::int64_t generation = ++generation_;
        bool ran = false;
        move_in();
        const std::uint32_t ready = queue_.size();
        const std::int64_t start = now_us();
        std::int64_t clock = start;  // the latest reading of the loop's clock
        for (std::uint32_t k = 0; k < ready && !queue_.empty(); ++k) {
            if (ran) clock = now_us();
            ran = true;
            queued q = queue_.pop_front();
            clock = timed_run(*q.msg, q.msg->location, clock);
        }
        timed e;
        while (timers_.pop_expired(start, generation, e)) {
            ran = true;
            const zel::location where = e.msg->location;
            const std::int64_t began = now_us();
            if (e.mode == message::repeating) {
                // Stays queued while it runs: cancelling it from its own handler deletes it there.
                message& lent = *e.msg;
                e.due = began + std::int64_t{e.period_ms} * 1000;
                e.generation = generation_;
                timers_.push(std::move(e));
                clock = timed_run(lent, where, began);
            } else {
                zel::auto_ptr<message> taken = std::move(e.msg);
                e = timed{};
                clock = timed_run(*taken, where, began);
            }
        }
        sync_timer(clock);
        // The ready descriptor stays signalled while messages are left, so a host loop comes back for them.
        if (queue_.empty() && ready_signalled_) {
            ready_.drain();
            ready_signalled_ = false;
        }
        return ran;
    }

    bool run_until(bool (*predicate)(void*), void* ctx, std::int32_t timeout_ms) {
        const std::int64_t deadline =
            timeout_ms < 0 ? std::numeric_limits<std::int64_t>::max() : real_now_us() + std::int64_t{timeout_ms} * 1000;
        for (;;) {
            if (predicate(ctx)) return true;
            run_slice();
            if (predicate(ctx)) return true;
            std::int64_t wait_us = std::numeric_limits<std::int64_t>::max();
            if (!queue_.empty())
                wait_us = 0;
            else if (const timed* t = timers_.top())
                wait_us = std::max<std::int64_t>(0, t->due - now_us());
            if (timeout_ms >= 0) {
                const std::int64_t real_now = real_now_us();
                if (real_now >= deadline) return false;
                wait_us = std::min(wait_us, deadline - real_now);
            }
            if (wait_us > 0) {
                const std::int64_t ms = (wait_us + 999) / 1000;
                epoll_.wait(ms > std::numeric_limits<int>::max() ? -1 : static_cast<int>(ms));
            }
        }
    }

private:
    void move_in() {
        // What is left here was taken before a post failed: it goes first.
        if (incoming_.empty()) context_->take_incoming(incoming_);
        if (incoming_.empty()) return;
        const zel::location here = zel::location::current();
        while (!incoming_.empty()) {
            queued q = incoming_.pop_front();
            post(std::move(q.msg), 0, message::immediate, context_.get(), nullptr, here);
        }
    }

    void arm_timer(std::int64_t due) {
        const std::int64_t loop_now = now_us();
        const std::int64_t real_now = real_time_of(loop_now);
        const std::int64_t after = due - loop_now;
        timer_.arm_after_us(after);
        armed_ = true;
        armed_due_ = due;
        armed_real_deadline_ = real_now + std::max<std::int64_t>(after, 0);
    }

    // Brings the timer descriptor in line with the earliest timer: armed to its due time, disarmed when
    // there is none. A descriptor that has fired, or may have by the time `loop_now` (a recent reading of the
    // loop's clock), is always set again, which clears it; one that fires after that reading stays
    // readable and is set again at the end of the slice it causes.
    void sync_timer(std::int64_t loop_now) {
        const timed* t = timers_.top();
        if (!armed_) {
            if (t) arm_timer(t->due);
            return;
        }
        if (!t) {
            timer_.disarm();
            armed_ = false;
            return;
        }
        // The kernel fires no earlier than the recorded deadline, so before it the descriptor is not readable.
        if (t->due != armed_due_ || real_time_of(loop_now) >= armed_real_deadline_) arm_timer(t->due);
    }

    const pthread_t thread_ = pthread_self();
    zel::posix::epoll_set epoll_;
    zel::posix::event_fd ready_;
    bool ready_signalled_ = false;
    zel::posix::timer_fd timer_;
    bool armed_ = false;
    std::int64_t armed_due_ = 0;            // loop time of the timer the descriptor is armed for
    std::int64_t armed_real_deadline_ = 0;  // real time before which the kernel cannot have fired
    zel::shared_ptr<context> context_;
    std::unique_ptr<zel::posix::thread_pool> pool_;
    message_id next_id_ = 1;
    std::int64_t generation_ = 0;
    zel::hidden::ring<queued> queue_;
    zel::hidden::ring<queued> incoming_;  // what other threads posted, while it is moved into the queue
    zel::hidden::timer_heap<timed> timers_;
};

loop* the_loop = nullptr;

loop& require_loop() {
    if (!the_loop) zel::throw_general_exception("The message loop does not exist");
    assert(the_loop->on_loop_thread());
    return *the_loop;
}

// Keeps the loop while a slice runs, so a handler that releases the last instance does not pull the loop
// from under its own slice; the loop goes when the outermost slice ends.
class running_scope {
public:
    explicit running_scope(loop& l) : loop_(l) { ++loop_.running; }
    ~running_scope() {
        if (--loop_.running == 0 && loop_.destroy_pending) {
            the_loop = nullptr;
            delete &loop_;
        }
    }

private:
    loop& loop_;
};

}  // namespace

void instance::acquire() {
    if (the_loop) {
        assert(the_loop->on_loop_thread());
        ++the_loop->users;
        the_loop->destroy_pending = false;
        return;
    }
    the_loop = new loop();
}

void instance::release() noexcept {
    loop* l = the_loop;
    if (!l || --l->users > 0) return;
    if (l->running > 0) {
        l->destroy_pending = true;
        return;
    }
    delete l;
    the_loop = nullptr;
}

bool exists() noexcept { return the_loop != nullptr; }

message_id post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                const void* cookie, const zel::location& where) {
    return require_loop().post(std::move(m), delay_ms, mode, target, cookie, where);
}

std::int32_t cancel(message_id id) noexcept { return the_loop ? the_loop->cancel(id) : 0; }

void set_next_id_for_testing(message_id next) noexcept {
    if (the_loop) the_loop->set_next_id(next);
}

void cancel_all(const void* target) noexcept {
    if (the_loop) the_loop->cancel_all(target);
}

zel::shared_ptr<message::dispatcher::multi_thread_context> multi_thread_context() {
    return require_loop().get_context();
}

void run_in_background(zel::auto_ptr<message> work, zel::auto_ptr<message> completion, const zel::location& where) {
    require_loop().run_in_background(std::move(work), std::move(completion), where);
}

int native_handle() { return require_loop().native_handle(); }

bool run_slice() {
    loop& l = require_loop();
    running_scope keep(l);
    return l.run_slice();
}

bool hidden::run_until(bool (*predicate)(void*), void* context, std::int32_t timeout_ms) {
    loop& l = require_loop();
    running_scope keep(l);
    return l.run_until(predicate, context, timeout_ms);
}

void set_clock(clock_function clock) noexcept { loop_clock.store(clock ? clock : &system_clock); }

std::int64_t now_us() noexcept { return loop_clock.load()(); }

}  // namespace zel::message_loop
