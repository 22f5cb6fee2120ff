#pragma once
// Belts made from nothing but their arguments. Each subscription gets its own source.
// - just(v): v, then the completion, both inside subscribe, before it returns.
// - empty(): the completion inside subscribe.
// - never(): nothing, ever.
// - interval(period, dispatcher): 0, 1, 2, ... one per period, from a repeating timer on
//   the dispatcher (the main loop when none is given); it never ends by itself, and
//   releasing the subscription cancels the timer.

#include <cstdint>
#include <utility>

#include "zel_auto_ptr.h"
#include "zel_belts.h"
#include "zel_belts_sources.h"
#include "zel_message.h"
#include "zel_time.h"

namespace zel::belts {

namespace hidden::creating {

template <typename T>
class just_source final : public sources::source<T> {
public:
    just_source(weak_ptr<consumer_base<T>> c, const T& value) : sources::source<T>(std::move(c)), value_(value) {}

    // A consumer that goes away while handling the value gets no completion.
    void start() override {
        if (shared_ptr<consumer_base<T>> c = this->lock_consumer()) c->push_next(value_, location::current());
        if (shared_ptr<consumer_base<T>> c = this->lock_consumer()) c->complete(location::current());
    }

private:
    T value_;
};

template <typename T>
class empty_source final : public sources::source<T> {
public:
    explicit empty_source(weak_ptr<consumer_base<T>> c) noexcept : sources::source<T>(std::move(c)) {}

    void start() override {
        if (shared_ptr<consumer_base<T>> c = this->lock_consumer()) c->complete(location::current());
    }
};

template <typename T>
class never_source final : public sources::source<T> {
public:
    explicit never_source(weak_ptr<consumer_base<T>> c) noexcept : sources::source<T>(std::move(c)) {}

    void start() override {}
};

// The source of one interval subscription. Its message source owns the repeating timer,
// so the ticks stop when the source goes with the subscription.
class looper_source final : public sources::source<int> {
public:
    looper_source(weak_ptr<consumer_base<int>> c, const time::duration& period,
                  const shared_ptr<message::dispatcher>& dispatcher)
        : sources::source<int>(std::move(c)), period_(period), poster_(dispatcher) {}

    void start() override {
        weak_ptr<looper_source> self(zel::static_pointer_cast<looper_source>(this->shared_from_this()));
        poster_.post_delayed_mode2_us(auto_ptr<message>(new tick(std::move(self))), period_.microseconds,
                                      location::current());
    }

private:
    class tick final : public message {
    public:
        explicit tick(weak_ptr<looper_source> looper) noexcept : looper_(std::move(looper)) {}
        // The consumer may release the subscription here, which deletes this message; nothing
        // of it is touched afterwards.
        void handle() override {
            if (shared_ptr<looper_source> looper = looper_.lock()) looper->deliver();
        }

    private:
        weak_ptr<looper_source> looper_;
    };

    void deliver() {
        const int32_t value = counter_++;
        if (shared_ptr<consumer_base<int>> c = this->lock_consumer()) c->push_next(value, location::current());
    }

    int32_t counter_ = 0;
    time::duration period_;
    message::source poster_;
};

}  // namespace hidden::creating

template <typename T>
belt<T> just(const T& value) {
    return hidden::sources::new_source<hidden::creating::just_source<T>>(value);
}

template <typename T>
belt<T> empty() {
    return hidden::sources::new_source<hidden::creating::empty_source<T>>();
}

template <typename T>
belt<T> never() {
    return hidden::sources::new_source<hidden::creating::never_source<T>>();
}

// The period in milliseconds is the duration's microseconds / 1000, truncated toward zero.
inline belt<int> interval(time::duration period, shared_ptr<message::dispatcher> dispatcher = nullptr) {
    return hidden::sources::new_source<hidden::creating::looper_source>(period, std::move(dispatcher));
}

}  // namespace zel::belts
