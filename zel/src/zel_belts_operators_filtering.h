#pragma once
// filter: passes the values for which the predicate holds. distinct_until_changed: drops a
// value equal to the last one passed on (the first value always passes; the last value
// is per subscriber). Both pass the input's error and completion through; an exception
// of the predicate or the comparator becomes the stream's error.

#include <cstdint>
#include <tuple>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_sources.h"
#include "zel_optional.h"

namespace zel::belts {

namespace hidden::filtering {

template <typename T>
class filter_adapter final : public sources::multi_source_adapter<T, filter_adapter<T>> {
    using base = sources::multi_source_adapter<T, filter_adapter<T>>;

public:
    filter_adapter(weak_ptr<consumer_base<T>> downstream, const callback<bool(const T&)>& predicate)
        : base(std::move(downstream)), predicate_(predicate) {}

    void on_next(int32_t, const T& value) {
        bool pass = false;
        try {
            pass = predicate_(value);
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
            return;
        }
        if (pass) this->forward_downstream(value, location::current());
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) { this->complete(location::current()); }

private:
    callback<bool(const T&)> predicate_;
};

template <typename T, typename Compare>
class duc_adapter final : public sources::multi_source_adapter<T, duc_adapter<T, Compare>> {
    using base = sources::multi_source_adapter<T, duc_adapter<T, Compare>>;

public:
    duc_adapter(weak_ptr<consumer_base<T>> downstream, const Compare& compare)
        : base(std::move(downstream)), compare_(compare) {}

    // The last value is updated before the delivery, so a value fed back from the
    // downstream consumer is compared with the new one.
    void on_next(int32_t, const T& value) {
        try {
            if (last_ && compare_(value, *last_)) return;
            last_ = value;
        } catch (...) {
            this->fail(exception_ptr::current(), location::current());
            return;
        }
        this->forward_downstream(value, location::current());
    }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    void on_completed(int32_t) { this->complete(location::current()); }

private:
    optional<T> last_;
    Compare compare_;
};

}  // namespace hidden::filtering

template <typename T, typename B>
auto exposes_belt<T, B>::filter(callback<bool(const T&)> predicate) const {
    throw_general_exception_if(predicate.empty(), "callback is null");
    return hidden::sources::new_adapter<hidden::filtering::filter_adapter<T>>(std::make_tuple(self().get_belt()),
                                                                              std::move(predicate));
}

template <typename T, typename B>
template <typename Compare>
auto exposes_belt<T, B>::distinct_until_changed(Compare compare) const {
    return hidden::sources::new_adapter<hidden::filtering::duc_adapter<T, Compare>>(std::make_tuple(self().get_belt()),
                                                                                    std::move(compare));
}

}  // namespace zel::belts
