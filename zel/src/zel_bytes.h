#pragma once
// Unsigned integers of 1 to 8 bytes read from and written into byte views in either byte order, counters of
// any width, left shifts of bit strings, and the constant-time comparison of secrets. Positions and counts are int32; a
// count outside the supported range, or a range that does not lie inside the view, reads 0 or writes nothing.

#include <cstdint>

#include "zel_array.h"

namespace zel {
class byte_block;
}

namespace zel::bytes {

uint32_t load_be(array_const_ref<unsigned char> view, int32_t position, int32_t count);           // count 1-4
uint64_t load_le64(array_const_ref<unsigned char> view, int32_t position, int32_t count);         // count 1-8
void store_be(array_ref<unsigned char> view, int32_t position, uint32_t value, int32_t count);    // count 1-4
void store_le(array_ref<unsigned char> view, int32_t position, uint32_t value, int32_t count);    // count 1-4
void store_be64(array_ref<unsigned char> view, int32_t position, uint64_t value, int32_t count);  // count 1-8
void store_le64(array_ref<unsigned char> view, int32_t position, uint64_t value, int32_t count);  // count 1-8

// Adds 1 to the view taken as a big-endian (little-endian) number; returns 1 when the carry ran out of the
// most significant byte, so that the view wrapped to zero, else 0.
int increment_be(array_ref<unsigned char> view);
int increment_le(array_ref<unsigned char> view);

// Shifts the block left as one big-endian bit string; vacated bits become 0. A shift of at least the block's
// bit length zeroes it.
void shift_left_bits(byte_block& block, int32_t bits);

// Appends `count` (1 to 8) bytes holding the low bytes of value, big-endian.
void append_be(array<unsigned char>& out, uint64_t value, int32_t count);

// Whether both views hold the same bytes, in a time that depends only on their lengths (never on where they
// differ): for comparing authentication tags, MACs and other secrets with received values. Views of different
// lengths are unequal.
bool constant_time_equals(array_const_ref<unsigned char> a, array_const_ref<unsigned char> b) noexcept;

}  // namespace zel::bytes
