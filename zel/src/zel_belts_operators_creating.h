#pragma once
// Belts made from nothing but their arguments. Each subscription gets its own source.
// - just(v): v, then the completion, both inside subscribe, before it returns.
// - empty(): the completion inside subscribe.
// - never(): nothing, ever.

#include <utility>

#include "zel_belts.h"
#include "zel_belts_sources.h"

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

}  // namespace zel::belts
