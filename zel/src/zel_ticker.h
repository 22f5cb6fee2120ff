#pragma once
// The shared slow clock of the loop thread: one repeating 100 ms message drives every periodic task that
// needs no timer of its own. A subscriber is called on the loop thread with the number of its periods
// that passed since its last call, so a late loop catches up in one call instead of losing periods. One
// ticker per thread, kept in the thread's registry under "zel::ticker"; it lives while it has holders
// (subscriptions, a running tick, direct acquisitions). Everything here belongs to the loop thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_msg_loop.h"
#include "zel_shared_ptr.h"

namespace zel {

class ticker {
public:
    static constexpr std::int32_t tick_ms = 100;
    static constexpr const char* registry_key = "zel::ticker";

    // One subscription; it lasts while a shared reference to it lives.
    class entry {
    public:
        entry(const zel::location& where, zel::callback<void(std::int32_t)> callback, std::int32_t phase,
              std::int32_t period);
        // Releases its hold on the ticker (which may end the ticker), then drops the callback.
        ~entry();
        entry(const entry&) = delete;
        entry& operator=(const entry&) = delete;

        zel::location location;
        zel::callback<void(std::int32_t)> callback;
        std::int32_t phase;   // the subscription's id modulo its period
        std::int32_t period;  // in ticks, at least 1
    };

    // Takes one hold on the calling thread's ticker, creating it (and the thread's registry) when needed.
    static ticker& acquire_shared();
    // Gives back one hold on the calling thread's ticker; the last one destroys it.
    static void release_thread_registration() noexcept;

    // Subscribes: `callback` gets the number of periods of `period_ms` (rounded up to whole ticks, at
    // least one) that passed since its last call. Subscriptions with equal periods are spread over
    // different ticks. A callback that throws is reported as a Bug at `where`; the tick goes on.
    zel::shared_ptr<entry> add(zel::callback<void(std::int32_t)> callback, std::int32_t period_ms,
                               const zel::location& where = zel::location::current());

    // The handler of the repeating message.
    void tick();

    ticker(const ticker&) = delete;
    ticker& operator=(const ticker&) = delete;

private:
    struct registration;
    static registration* find_registration();

    ticker();
    ~ticker();

    void compact();

    zel::message_loop::instance loop_;
    zel::message::source source_;
    std::int64_t start_;
    zel::array<zel::weak_ptr<entry>> entries_;
    std::int32_t next_id_ = 0;
    std::int32_t last_tick_ = 0;
};

}  // namespace zel
