#pragma once
// map: a belt of the function's results, one per input value, in order. The input's error
// and completion pass through; an exception the function throws becomes the stream's
// error and releases the input. Each subscriber has its own copy of the function.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_sources.h"

namespace zel::belts {

namespace hidden::transforming {

template <typename U, typename T>
class mapping_adapter final : public sources::multi_source_adapter<U, mapping_adapter<U, T>> {
    using base = sources::multi_source_adapter<U, mapping_adapter<U, T>>;

public:
    mapping_adapter(weak_ptr<consumer_base<U>> downstream, const callback<U(const T&)>& f)
        : base(std::move(downstream)), f_(f) {}

    void on_next(int32_t, const T& value) {
        try {
            U result = f_(value);
            this->forward_downstream(result, location::current());
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
        }
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) { this->complete(location::current()); }

private:
    callback<U(const T&)> f_;
};

template <typename T>
struct is_callback : std::false_type {};
template <typename Sig>
struct is_callback<callback<Sig>> : std::true_type {};

// The callback map keeps: a function (reference or pointer; a null pointer gives an empty
// callback), a function object, or a callback as it is.
template <typename U, typename T, typename F>
callback<U(const T&)> make_map_callback(F&& f) {
    using fn = std::decay_t<F>;
    if constexpr (std::is_same_v<fn, callback<U(const T&)>>) {
        return callback<U(const T&)>(std::forward<F>(f));
    } else if constexpr (is_callback<fn>::value) {
        if (!f) return callback<U(const T&)>();
        return callback<U(const T&)>(fn(std::forward<F>(f)));
    } else if constexpr (std::is_pointer_v<std::remove_reference_t<F>>) {
        if (f == nullptr) return callback<U(const T&)>();
        return callback<U(const T&)>(fn(f));
    } else {
        return callback<U(const T&)>(fn(std::forward<F>(f)));
    }
}

}  // namespace hidden::transforming

template <typename T, typename B>
template <typename F>
auto exposes_belt<T, B>::map(F&& f) const {
    using U = std::remove_cvref_t<std::invoke_result_t<std::decay_t<F>&, const T&>>;
    callback<U(const T&)> cb = hidden::transforming::make_map_callback<U, T>(std::forward<F>(f));
    throw_general_exception_if(cb.empty(), "callback is null");
    return hidden::sources::new_adapter<hidden::transforming::mapping_adapter<U, T>>(std::make_tuple(self().get_belt()),
                                                                                     std::move(cb));
}

}  // namespace zel::belts
