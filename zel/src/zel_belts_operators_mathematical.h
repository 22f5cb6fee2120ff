#pragma once
// concat (first, second): everything the first belt delivers; once it completes, the
// second belt is subscribed and everything it delivers follows; the result completes with
// the second. An error of either ends the result (the second is then never subscribed
// after an error of the first). Only one input is subscribed at a time.

#include <cstdint>
#include <tuple>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_sources.h"

namespace zel::belts {

namespace hidden::concat {

template <typename T>
class concatenating_adapter final : public sources::multi_source_adapter<T, concatenating_adapter<T>> {
    using base = sources::multi_source_adapter<T, concatenating_adapter<T>>;

public:
    concatenating_adapter(weak_ptr<consumer_base<T>> downstream, const std::tuple<belt<T>, belt<T>>& inputs)
        : base(std::move(downstream)), inputs_(inputs) {}

    void on_next(int32_t, const T& value) { this->forward_downstream(value, location::current()); }
    void on_error(int32_t, exception_ptr error) { this->fail(std::move(error), location::current()); }
    // The first input's completion subscribes the second, inside this call.
    void on_completed(int32_t index) {
        if (index + 1 < 2) {
            this->add_sources(belt<T>(std::get<1>(inputs_)));
        } else {
            this->complete(location::current());
        }
    }

private:
    std::tuple<belt<T>, belt<T>> inputs_;
};

}  // namespace hidden::concat

template <typename T>
belt<T> concat(const belt<T>& first, const belt<T>& second) {
    return hidden::sources::new_adapter<hidden::concat::concatenating_adapter<T>>(std::make_tuple(first),
                                                                                  std::make_tuple(first, second));
}

}  // namespace zel::belts
