#pragma once
// Belts: reactive value streams. A source (a producer, a connectable, an operator) hands
// each subscribed consumer zero or more values, then at most one terminal event, an error
// or the completion. This header holds the consumer side, the source interface and the
// belt value type; the sources live in zel_belts_producers.h and zel_belts_operators_*.h.
//
// Ownership: the handle that `subscribe` returns holds the consumer; a subscribed
// consumer holds its source; a source refers to its consumers only weakly. Releasing the
// handle detaches the consumer and lets the chain behind it go; a terminal event drops
// the consumer's link to its source.
//
// Threads: everything of one chain (subscribing, delivering, releasing handles) runs on
// one thread, the main loop's; nothing is locked, only the reference counts are atomic.
// Delivery is synchronous and re-entrant: a callback may subscribe, release handles (its
// own included) and feed producers; values may arrive inside `subscribe` before it
// returns. An exception thrown by a consumer's callback never reaches the source: it is
// logged with the location the source passed, and delivery goes on.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_exception.h"
#include "zel_exception_ptr.h"
#include "zel_functors.h"
#include "zel_handle2.h"
#include "zel_location.h"
#include "zel_shared_ptr.h"

namespace zel::belts {

template <typename T>
class belt_base;
template <typename T>
class consumer;
template <typename T>
class belt;

namespace hidden {

enum class consumer_operation { next, complete, error };

// Writes the Error log entry for an exception a consumer's operation threw, at the
// delivering statement's location. Call it only inside the catch block.
void report_consumer_exception(consumer_operation operation, const location& where) noexcept;

template <typename T>
struct is_belt : std::false_type {};
template <typename T>
struct is_belt<belt<T>> : std::true_type {};

}  // namespace hidden

template <typename T>
inline constexpr bool is_belt_v = hidden::is_belt<std::remove_cvref_t<T>>::value;

// The receiving end of a subscription. Sources reach it only through push_next, complete
// and fail, which keep the event protocol: after the first completion or error (`done`)
// everything is ignored. The consumer must be owned through zel::shared_ptr.
template <typename T>
class consumer_base : public noncopyable {
public:
    using value_type = T;

    virtual ~consumer_base() = default;

    // Delivers one value unless the consumer is done.
    void push_next(const T& value, const location& where = location::current()) {
        if (done_) return;
        try {
            on_next(value);
        } catch (...) {
            hidden::report_consumer_exception(hidden::consumer_operation::next, where);
        }
    }

    // Delivers the completion unless the consumer is done. The link to the source is
    // dropped first, so a source held by nothing else is gone before on_completed runs.
    void complete(const location& where = location::current()) {
        if (done_) return;
        done_ = true;
        drop_source();
        try {
            on_completed();
        } catch (...) {
            hidden::report_consumer_exception(hidden::consumer_operation::complete, where);
        }
    }

    // Delivers an error unless the consumer is done (then the error is dropped).
    void fail(exception_ptr error, const location& where = location::current()) {
        if (done_) return;
        done_ = true;
        drop_source();
        try {
            on_error(error);
        } catch (...) {
            hidden::report_consumer_exception(hidden::consumer_operation::error, where);
        }
    }

    // Records the source the consumer is attached to; a consumer that already has one
    // keeps it and s is released.
    void attach_source(shared_ptr<belt_base<T>> s) noexcept {
        if (source_) return;
        source_ = std::move(s);
    }

    // Drops the link to the source when it still refers to owner.
    void detach_source(const belt_base<T>* owner) noexcept {
        if (source_.get() == owner && source_) drop_source();
    }

    bool is_done() const noexcept { return done_; }
    const belt_base<T>* attached_source() const noexcept { return source_.get(); }

protected:
    consumer_base() noexcept = default;

    virtual void on_next(const T& value) = 0;
    virtual void on_error(exception_ptr error) = 0;
    virtual void on_completed() = 0;

private:
    void drop_source() noexcept { shared_ptr<belt_base<T>> taken(std::move(source_)); }

    shared_ptr<belt_base<T>> source_;
    bool done_ = false;
};

// A shared reference to a consumer: what a source's subscribe takes.
template <typename T>
class consumer {
public:
    class consumer_builder;

    consumer() noexcept = default;
    template <typename C>
    requires std::derived_from<C, consumer_base<T>> consumer(shared_ptr<C> c)
    noexcept : ptr_(std::move(c)) {}

    consumer_base<T>* get() const noexcept { return ptr_.get(); }
    consumer_base<T>* operator->() const noexcept { return ptr_.get(); }
    consumer_base<T>& operator*() const noexcept { return *ptr_; }
    const shared_ptr<consumer_base<T>>& shared() const noexcept { return ptr_; }
    explicit operator bool() const noexcept { return static_cast<bool>(ptr_); }

private:
    shared_ptr<consumer_base<T>> ptr_;
};

// Configures consumers made of up to three callbacks (value, error, completion); each
// may stay empty, and an event without a callback is ignored.
template <typename T>
class consumer<T>::consumer_builder {
public:
    class callback_consumer final : public consumer_base<T> {
    public:
        callback<void(const T&)> next;
        callback<void(exception_ptr)> error;
        callback<void()> completed;

    protected:
        void on_next(const T& value) override {
            if (next) next(value);
        }
        void on_error(exception_ptr e) override {
            if (error) error(std::move(e));
        }
        void on_completed() override {
            if (completed) completed();
        }
    };

    consumer_builder() : consumer_(zel::make_shared<callback_consumer>()) {}

    // Each setter moves the callback in (an empty one clears the member).
    consumer_builder& on_next(callback<void(const T&)>&& f) {
        consumer_->next = std::move(f);
        return *this;
    }
    consumer_builder& on_error(callback<void(exception_ptr)>&& f) {
        consumer_->error = std::move(f);
        return *this;
    }
    consumer_builder& on_completed(callback<void()>&& f) {
        consumer_->completed = std::move(f);
        return *this;
    }

    // Hands out the configured consumer; the builder starts over with an empty one.
    consumer<T> build() {
        consumer<T> built(std::move(consumer_));
        consumer_ = zel::make_shared<callback_consumer>();
        return built;
    }

private:
    shared_ptr<callback_consumer> consumer_;
};

// The source interface. subscribe attaches the consumer and returns the handle that
// keeps the subscription.
template <typename T>
class belt_base : public noncopyable {
public:
    using value_type = T;
    virtual ~belt_base() = default;
    virtual handle2 subscribe(consumer<T> c) = 0;

protected:
    belt_base() noexcept = default;
};

// The operator members shared by belts and producers. B provides belt_source(), a
// strong reference to the source. Every operator returns a new cold belt: nothing is
// subscribed until the result is, and every subscription builds its own chain. Each
// operator is defined in the header named after its family.
template <typename T, typename B>
class exposes_belt {
public:
    handle2 subscribe(consumer<T> c) const {
        shared_ptr<belt_base<T>> s = self().belt_source();
        throw_general_exception_if(!s, "belt is null");
        return s->subscribe(std::move(c));
    }
    // Subscribes a consumer made of the given callbacks (moved in; any may be empty).
    handle2 subscribe(callback<void(const T&)> next, callback<void(exception_ptr)> error = nullptr,
                      callback<void()> completed = nullptr) const {
        typename consumer<T>::consumer_builder builder;
        builder.on_next(std::move(next)).on_error(std::move(error)).on_completed(std::move(completed));
        return subscribe(builder.build());
    }

    // Each operator below is defined in the header named above it, which must be
    // included before the operator is used; every one returns a belt (of T unless said).

    // zel_belts_operators_transforming.h: a belt of f's result type.
    template <typename F>
    auto map(F&& f) const;

    // zel_belts_operators_filtering.h
    auto filter(callback<bool(const T&)> predicate) const;
    template <typename Compare = default_equals_compare_functor>
    auto distinct_until_changed(Compare compare = Compare()) const;

    // zel_belts_operators_combining.h; switch_on_next gives a belt of the inner belts' type.
    auto start_with(std::initializer_list<T> values) const;
    auto start_with(array<T> values) const;
    template <typename U = T>
    requires is_belt_v<U>
    auto switch_on_next() const;

    // zel_belts_operators_conditional.h
    auto take_while(callback<bool(const T&)> predicate) const;
    auto default_if_empty(T value) const;

protected:
    exposes_belt() noexcept = default;
    ~exposes_belt() = default;

private:
    const B& self() const noexcept { return static_cast<const B&>(*this); }
};

// A value handle on a source; copies share it. A default belt has no source and must not
// be subscribed.
template <typename T>
class belt : public exposes_belt<T, belt<T>> {
public:
    using value_type = T;

    belt() noexcept = default;
    explicit belt(shared_ptr<belt_base<T>> source) noexcept : source_(std::move(source)) {}

    shared_ptr<belt_base<T>> belt_source() const noexcept { return source_; }
    belt get_belt() const noexcept { return *this; }
    explicit operator bool() const noexcept { return static_cast<bool>(source_); }

private:
    shared_ptr<belt_base<T>> source_;
};

}  // namespace zel::belts
