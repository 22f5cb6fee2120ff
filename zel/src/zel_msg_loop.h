#pragma once
// The main message loop: the queue of zel messages of the thread that created it, and the default queue of
// every message source without a dispatcher. One loop per process, reference-counted through `instance`.
//
// Guarantees: immediate messages run in posting order; timers run when due, earlier due time first and, at
// equal due time, in posting order; a repeating message keeps its id for all its runs; cancelled messages
// are deleted without running; messages from other threads enter through the multi-thread context, keep
// their order among themselves and run after what was queued before they were moved in. A handler that
// throws never unwinds through the loop: the loop reports a Bug with the poster's location and goes on. A
// handler that runs 150 ms or longer is reported as "Busy Code".
//
// Every function here runs on the loop thread only and, except `exists` and `instance`, needs the loop to
// exist; only the multi-thread context may be used from other threads.

#include <cstdint>
#include <type_traits>

#include "zel_message.h"

namespace zel::message_loop {

// Keeps the loop alive: the first instance creates it on the calling thread (the loop thread), the last one
// destroys it. Destroying the loop deletes every queued message, timer and unstarted background work unrun.
class instance {
public:
    instance() { acquire(); }
    instance(const instance&) { acquire(); }
    instance& operator=(const instance&) { return *this; }
    ~instance() { release(); }

    static void acquire();
    static void release() noexcept;
};

bool exists() noexcept;

// Queues the message (mode 0 immediate, 2 repeating every delay, any other one-shot after the delay) and
// returns its id; ids start at 1 for a new loop and grow by one per post. The loop owns the message from
// the call on. The location is stored in the message while it has none.
message_id post(zel::auto_ptr<message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                const void* cookie, const zel::location& where = zel::location::current());

// Removes the immediate message with that id or, when there is none, the timed one; returns the number
// removed. A message that is running is no longer queued (except a repeating one).
std::int32_t cancel(message_id id) noexcept;

// Test seam: the next post gets `next` as its id and ids grow by one from there, so tests reach ids past
// 2^32 without posting billions of messages. A `next` below the next id the loop would give is ignored.
// Does nothing when no loop exists.
void set_next_id_for_testing(message_id next) noexcept;

// Removes every immediate and timed message with that target; a null target removes nothing. Does nothing
// when no loop exists.
void cancel_all(const void* target) noexcept;

zel::shared_ptr<message::dispatcher::multi_thread_context> multi_thread_context();

// Runs the work message on a pool thread, then the completion message on the loop thread; both get the
// caller's location while they have none. Work that throws is reported as a Bug and its completion still
// runs. Completions are not cancellable; they run after what is queued when they arrive.
void run_in_background(zel::auto_ptr<message> work, zel::auto_ptr<message> completion,
                       const zel::location& where = zel::location::current());

// Pumping. A host event loop watches `native_handle` (readable while the loop has something to do) and calls
// `run_slice` when it is; programs without one call `run_until`.

// A descriptor that polls readable while messages are ready or a timer is due.
int native_handle();

// Runs one bounded slice: moves in what other threads posted, runs the timers due at its start, then at most
// the immediate messages queued at its start. Returns whether it ran anything.
bool run_slice();

// Runs slices, waiting for work in between, until `predicate` returns true (true) or `timeout_ms` of real time
// have passed (false). The predicate is asked after every slice, so it should depend on what messages do;
// a change another thread makes without posting is seen at the next wake-up only. A negative timeout waits
// without limit.
template <class Predicate>
bool run_until(Predicate&& predicate, std::int32_t timeout_ms);

// The monotonic clock of the loop's timers and handler timing, in microseconds. Tests replace it to drive
// time; null restores the system clock.
using clock_function = std::int64_t (*)() noexcept;
void set_clock(clock_function clock) noexcept;
std::int64_t now_us() noexcept;

namespace hidden {
bool run_until(bool (*predicate)(void*), void* context, std::int32_t timeout_ms);
}

template <class Predicate>
bool run_until(Predicate&& predicate, std::int32_t timeout_ms) {
    using P = std::remove_reference_t<Predicate>;
    return hidden::run_until([](void* p) -> bool { return (*static_cast<P*>(p))(); },
                             const_cast<void*>(static_cast<const void*>(&predicate)), timeout_ms);
}

}  // namespace zel::message_loop
