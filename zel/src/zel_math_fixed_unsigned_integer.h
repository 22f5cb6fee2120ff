#pragma once
// An unsigned number of exactly W 32-bit words, most significant first (the word order of
// unbounded_unsigned_integer, whose view operations work on it), living where it is declared and zero-filled
// when it goes, also when an exception leaves its scope.

#include <string.h>

#include <cstdint>

#include "zel_array.h"

namespace zel::math {

template <int W>
struct fixed_unsigned_integer {
    static_assert(W > 0);
    uint32_t words[W] = {};

    fixed_unsigned_integer() noexcept = default;
    fixed_unsigned_integer(const fixed_unsigned_integer&) noexcept = default;
    fixed_unsigned_integer& operator=(const fixed_unsigned_integer&) noexcept = default;
    ~fixed_unsigned_integer() { explicit_bzero(words, sizeof words); }

    array_ref<uint32_t> view() noexcept { return array_ref<uint32_t>(words, W); }
    array_const_ref<uint32_t> view() const noexcept { return array_const_ref<uint32_t>(words, W); }
};

}  // namespace zel::math
