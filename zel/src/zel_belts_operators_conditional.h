#pragma once
// take_while: passes values while the predicate holds and completes (releasing the input)
// at the first value for which it does not; that value is not delivered.
// default_if_empty: passes the input through and, when the input completes without a
// value, delivers the given value before the completion.
// Both pass the input's error through; an exception of the predicate becomes the error.

#include <cstdint>
#include <tuple>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_sources.h"

namespace zel::belts {

namespace hidden::conditional {

template <typename T>
class taking_adapter final : public sources::multi_source_adapter<T, taking_adapter<T>> {
    using base = sources::multi_source_adapter<T, taking_adapter<T>>;

public:
    taking_adapter(weak_ptr<consumer_base<T>> downstream, const callback<bool(const T&)>& predicate)
        : base(std::move(downstream)), predicate_(predicate) {}

    void on_next(int32_t, const T& value) {
        bool pass = false;
        try {
            pass = predicate_(value);
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
            return;
        }
        if (pass) {
            this->forward_downstream(value, location::current());
        } else {
            this->complete(location::current());
        }
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) { this->complete(location::current()); }

private:
    callback<bool(const T&)> predicate_;
};

template <typename T>
class default_adapter final : public sources::multi_source_adapter<T, default_adapter<T>> {
    using base = sources::multi_source_adapter<T, default_adapter<T>>;

public:
    default_adapter(weak_ptr<consumer_base<T>> downstream, const T& fallback)
        : base(std::move(downstream)), fallback_(fallback) {}

    void on_next(int32_t, const T& value) {
        seen_value_ = true;
        this->forward_downstream(value, location::current());
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) {
        if (!seen_value_) this->forward_downstream(fallback_, location::current());
        this->complete(location::current());
    }

private:
    T fallback_;
    bool seen_value_ = false;
};

}  // namespace hidden::conditional

template <typename T, typename B>
auto exposes_belt<T, B>::take_while(callback<bool(const T&)> predicate) const {
    return hidden::sources::new_adapter<hidden::conditional::taking_adapter<T>>(std::make_tuple(self().get_belt()),
                                                                                std::move(predicate));
}

template <typename T, typename B>
auto exposes_belt<T, B>::default_if_empty(T value) const {
    return hidden::sources::new_adapter<hidden::conditional::default_adapter<T>>(std::make_tuple(self().get_belt()),
                                                                                 std::move(value));
}

}  // namespace zel::belts
