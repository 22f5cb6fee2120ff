// The default key order of the ordered containers (zel::array_map, zel::rb_tree_map): a three-way
// comparison returning -1, 0 or 1.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "zel_array.h"

namespace zel {

// Anything that reads as a character view: zel strings, views, shared strings, literals.
template <typename T>
concept text_key = std::convertible_to<const T&, array_const_ref<char>>;

struct default_compare_functor {
    // Texts in byte order (the shorter first after an equal common part); pointers by address; every other
    // key type by its operator<.
    template <typename A, typename B>
    int operator()(const A& a, const B& b) const noexcept(text_key<A>&& text_key<B>) {
        if constexpr (text_key<A> && text_key<B>) {
            return array_const_ref<char>::compare(a, b);
        } else if constexpr (std::is_pointer_v<A> && std::is_pointer_v<B>) {
            const auto x = reinterpret_cast<std::uintptr_t>(a);
            const auto y = reinterpret_cast<std::uintptr_t>(b);
            return x < y ? -1 : (y < x ? 1 : 0);
        } else {
            return a < b ? -1 : (b < a ? 1 : 0);
        }
    }
};

}  // namespace zel
