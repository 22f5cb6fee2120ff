#pragma once
// Small stateless function objects passed where a comparison or a conversion is expected.

#include <utility>

namespace zel {

// Equality through the values' own operator== (arrays element by element, optionals equal
// when both are empty or both hold equal values).
struct default_equals_compare_functor {
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return a == b;
    }
};

// Builds an R from its argument with R's converting constructor.
template <typename R>
struct conversion_functor {
    template <typename A>
    R operator()(A&& a) const {
        return R(std::forward<A>(a));
    }
};

}  // namespace zel
