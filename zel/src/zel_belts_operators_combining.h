#pragma once
// Operators that join belts.
// - combine_latest (belts..., f) and combine_latest (array of belts[, f]): once every
//   input has delivered, each value of any input gives f(latest values, in input order);
//   equal results are not suppressed. An input error, or an exception of f, ends the
//   result with that error; an input that completes without ever delivering ends it
//   with the completion; otherwise it completes when every input has completed. The
//   array form over no belts completes at once.
// - start_with (values): each subscriber first receives the values, then the input's.
// - switch_on_next: on a belt of belts, follows the latest inner belt; the previous
//   inner subscription is released before the next is made. The result completes when
//   the outer belt and the current inner belt have both completed, and fails at the first
//   error of either.

#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_operators_creating.h"
#include "zel_belts_sources.h"
#include "zel_optional.h"

namespace zel::belts {

namespace hidden::combine_latest {

template <typename R, typename... Ts>
class combining_adapter final : public sources::multi_source_adapter<R, combining_adapter<R, Ts...>> {
    using base = sources::multi_source_adapter<R, combining_adapter<R, Ts...>>;

public:
    combining_adapter(weak_ptr<consumer_base<R>> downstream, const callback<R(Ts...)>& combiner)
        : base(std::move(downstream)), combiner_(combiner) {}

    template <typename X>
    void on_next(int32_t index, const X& value) {
        store(index, value, std::index_sequence_for<Ts...>());
        if (!all_filled(std::index_sequence_for<Ts...>())) return;
        try {
            R result = call(std::index_sequence_for<Ts...>());
            this->forward_downstream(result, location::current());
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
        }
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t index) {
        if (all_inputs_done()) {
            this->complete(location::current());
        } else if (slot_empty(index, std::index_sequence_for<Ts...>())) {
            this->complete(location::current());
        }
    }

private:
    template <typename X, std::size_t... I>
    void store(int32_t index, const X& value, std::index_sequence<I...>) {
        bool stored = false;
        (store_at<I>(index, value, stored), ...);
        throw_general_exception_if(!stored, "element is null");
    }
    template <std::size_t I, typename X>
    void store_at(int32_t index, const X& value, bool& stored) {
        if constexpr (std::is_same_v<X, std::tuple_element_t<I, std::tuple<Ts...>>>) {
            if (static_cast<std::size_t>(index) == I) {
                std::get<I>(latest_) = value;
                stored = true;
            }
        }
    }
    template <std::size_t... I>
    bool all_filled(std::index_sequence<I...>) const noexcept {
        return (std::get<I>(latest_).has_value() && ...);
    }
    template <std::size_t... I>
    bool slot_empty(int32_t index, std::index_sequence<I...>) const noexcept {
        return ((static_cast<std::size_t>(index) == I && !std::get<I>(latest_).has_value()) || ...);
    }
    template <std::size_t... I>
    R call(std::index_sequence<I...>) {
        // The combiner takes copies, so values stored while it runs do not change its arguments.
        return combiner_(Ts(*std::get<I>(latest_))...);
    }
    bool all_inputs_done() const noexcept {
        for (int32_t i = this->input_count() - 1; i >= 0; --i) {
            if (!this->input_done(i)) return false;
        }
        return true;
    }

    callback<R(Ts...)> combiner_;
    std::tuple<optional<Ts>...> latest_;
};

template <typename R, typename T>
class array_combining_adapter final : public sources::multi_source_adapter<R, array_combining_adapter<R, T>> {
    using base = sources::multi_source_adapter<R, array_combining_adapter<R, T>>;

public:
    array_combining_adapter(weak_ptr<consumer_base<R>> downstream, const callback<R(array<T>)>& combiner, int32_t count)
        : base(std::move(downstream)), combiner_(combiner) {
        latest_.reserve(count);
        for (int32_t i = 0; i < count; ++i) latest_.emplace_back();
    }

    void on_next(int32_t index, const T& value) {
        latest_[index] = value;
        for (const optional<T>& slot : latest_) {
            if (!slot) return;
        }
        try {
            array<T> values;
            values.reserve(latest_.size());
            for (const optional<T>& slot : latest_) values.push_back(*slot);
            R result = combiner_(std::move(values));
            this->forward_downstream(result, location::current());
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
        }
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t index) {
        bool all_done = true;
        for (int32_t i = this->input_count() - 1; i >= 0; --i) {
            if (!this->input_done(i)) {
                all_done = false;
                break;
            }
        }
        if (all_done || !latest_[index]) this->complete(location::current());
    }

private:
    callback<R(array<T>)> combiner_;
    array<optional<T>> latest_;
};

template <typename F, typename... Ts>
auto make(const F& f, const belt<Ts>&... inputs) {
    using R = std::remove_cvref_t<std::invoke_result_t<const F&, const Ts&...>>;
    callback<R(Ts...)> combiner(f);
    return sources::new_adapter<combining_adapter<R, Ts...>>(std::make_tuple(inputs...), std::move(combiner));
}

}  // namespace hidden::combine_latest

// combine_latest (belt<T0>, belt<T1>, ..., f): f takes the latest values in input order.
template <typename... Args>
requires(sizeof...(Args) >= 3) auto combine_latest(Args&&... args) {
    constexpr std::size_t n = sizeof...(Args) - 1;
    auto all = std::forward_as_tuple(std::forward<Args>(args)...);
    return [&all]<std::size_t... I>(std::index_sequence<I...>) {
        return hidden::combine_latest::make(std::get<n>(all), std::get<I>(all)...);
    }
    (std::make_index_sequence<n>());
}

// combine_latest over a run-time list of belts; f takes the array of latest values.
template <typename T, typename F>
auto combine_latest(const array<belt<T>>& inputs, F&& f) {
    using R = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&, array<T>>>;
    if (inputs.empty()) return empty<R>();
    callback<R(array<T>)> combiner(std::forward<F>(f));
    return hidden::sources::new_adapter<hidden::combine_latest::array_combining_adapter<R, T>>(
        array<belt<T>>(inputs), std::move(combiner), inputs.size());
}

// The array of latest values itself.
template <typename T>
belt<array<T>> combine_latest(const array<belt<T>>& inputs) {
    return combine_latest(inputs, conversion_functor<array<T>>());
}

namespace hidden::combining {

template <typename T>
class start_with_adapter final : public sources::multi_source_adapter<T, start_with_adapter<T>> {
    using base = sources::multi_source_adapter<T, start_with_adapter<T>>;

public:
    // The start values reach the consumer here, before it is attached and the input is
    // subscribed.
    start_with_adapter(weak_ptr<consumer_base<T>> downstream, const array<T>& values) : base(downstream) {
        for (const T& v : values) {
            if (shared_ptr<consumer_base<T>> c = downstream.lock()) c->push_next(v, location::current());
        }
    }

    void on_next(int32_t, const T& value) { this->forward_downstream(value, location::current()); }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) { this->complete(location::current()); }
};

}  // namespace hidden::combining

template <typename T, typename B>
auto exposes_belt<T, B>::start_with(array<T> values) const {
    return hidden::sources::new_adapter<hidden::combining::start_with_adapter<T>>(std::make_tuple(self().get_belt()),
                                                                                  std::move(values));
}

template <typename T, typename B>
auto exposes_belt<T, B>::start_with(std::initializer_list<T> values) const {
    return start_with(array<T>(values));
}

namespace hidden::switch_on_next {

template <typename T>
class switch_on_next_adapter final : public sources::multi_source_adapter<T, switch_on_next_adapter<T>> {
    using base = sources::multi_source_adapter<T, switch_on_next_adapter<T>>;

public:
    explicit switch_on_next_adapter(weak_ptr<consumer_base<T>> downstream) : base(std::move(downstream)) {}
    ~switch_on_next_adapter() { release_inner(); }

    // A new inner belt: the previous one is released before it is subscribed.
    void on_next(int32_t, const belt<T>& inner_belt) {
        belt<T> next(inner_belt);
        if (inner_active_) release_inner();
        inner_active_ = true;
        auto child = zel::make_shared<child_consumer>(weak_ptr<switch_on_next_adapter>(this->shared_from_this()));
        active_child_ = child.get();
        handle2 h = next.subscribe(consumer<T>(child));
        // The inner belt ended, or was replaced by a newer one, during its subscription.
        if (active_child_ != child.get()) return;
        handle2 previous(std::move(inner_));
        inner_ = std::move(h);
    }
    void on_error(int32_t, exception_ptr error) {
        release_inner();
        this->fail(std::move(error), location::current());
    }
    void on_completed(int32_t) {
        if (!inner_active_) this->complete(location::current());
        outer_completed_ = true;
    }

private:
    // The consumer of one inner belt; it acts only while it is the adapter's current one.
    class child_consumer final : public consumer_base<T> {
    public:
        explicit child_consumer(weak_ptr<switch_on_next_adapter> adapter) noexcept : adapter_(std::move(adapter)) {}

    protected:
        void on_next(const T& value) override {
            if (shared_ptr<switch_on_next_adapter> a = current()) a->forward_downstream(value, location::current());
        }
        void on_error(exception_ptr error) override {
            if (shared_ptr<switch_on_next_adapter> a = current()) {
                a->release_inner();
                a->fail(std::move(error), location::current());
            }
        }
        void on_completed() override {
            if (shared_ptr<switch_on_next_adapter> a = current()) {
                a->release_inner();
                if (a->outer_completed_) a->complete(location::current());
            }
        }

    private:
        shared_ptr<switch_on_next_adapter> current() const noexcept {
            shared_ptr<switch_on_next_adapter> a = adapter_.lock();
            if (!a || !a->inner_active_ || a->active_child_ != this) return nullptr;
            return a;
        }

        weak_ptr<switch_on_next_adapter> adapter_;
    };

    void release_inner() noexcept {
        inner_active_ = false;
        active_child_ = nullptr;
        handle2 taken(std::move(inner_));
    }

    handle2 inner_;
    bool inner_active_ = false;
    bool outer_completed_ = false;
    const child_consumer* active_child_ = nullptr;
};

}  // namespace hidden::switch_on_next

template <typename T, typename B>
template <typename U>
requires is_belt_v<U>
auto exposes_belt<T, B>::switch_on_next() const {
    using V = typename U::value_type;
    return hidden::sources::new_adapter<hidden::switch_on_next::switch_on_next_adapter<V>>(
        std::make_tuple(self().get_belt()));
}

}  // namespace zel::belts
