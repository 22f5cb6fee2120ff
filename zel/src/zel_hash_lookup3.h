// The lookup3 hash (little-endian byte form, "hashlittle"): a fast non-cryptographic 32-bit hash for
// spreading texts over hash-table buckets. Its values are the published lookup3 values.
#pragma once

#include <cstdint>

#include "zel_array.h"

namespace zel::hash {

// Pure and re-entrant; reads exactly the bytes of the view, whatever their alignment, and never allocates.
// The empty text hashes to 0xDEADBEEF + seed.
std::uint32_t lookup3(array_const_ref<unsigned char> bytes, std::uint32_t seed) noexcept;

}  // namespace zel::hash
