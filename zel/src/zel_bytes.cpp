#include "zel_bytes.h"

#include "zel_byte_block.h"

namespace zel::bytes {

namespace {
bool inside(int32_t size, int32_t position, int32_t count, int32_t max_count) {
    return count >= 1 && count <= max_count && position >= 0 && position <= size - count;
}
}  // namespace

uint32_t load_be(array_const_ref<unsigned char> view, int32_t position, int32_t count) {
    if (!inside(view.size(), position, count, 4)) return 0;
    uint32_t v = 0;
    for (int32_t i = 0; i < count; ++i) v = v << 8 | view[position + i];
    return v;
}

uint64_t load_le64(array_const_ref<unsigned char> view, int32_t position, int32_t count) {
    if (!inside(view.size(), position, count, 8)) return 0;
    uint64_t v = 0;
    for (int32_t i = count - 1; i >= 0; --i) v = v << 8 | view[position + i];
    return v;
}

void store_be(array_ref<unsigned char> view, int32_t position, uint32_t value, int32_t count) {
    store_be64(view, position, value, count > 4 ? 0 : count);
}

void store_le(array_ref<unsigned char> view, int32_t position, uint32_t value, int32_t count) {
    store_le64(view, position, value, count > 4 ? 0 : count);
}

void store_be64(array_ref<unsigned char> view, int32_t position, uint64_t value, int32_t count) {
    if (!inside(view.size(), position, count, 8)) return;
    for (int32_t i = count - 1; i >= 0; --i, value >>= 8) view[position + i] = static_cast<unsigned char>(value);
}

void store_le64(array_ref<unsigned char> view, int32_t position, uint64_t value, int32_t count) {
    if (!inside(view.size(), position, count, 8)) return;
    for (int32_t i = 0; i < count; ++i, value >>= 8) view[position + i] = static_cast<unsigned char>(value);
}

int increment_be(array_ref<unsigned char> view) {
    for (int32_t i = view.size() - 1; i >= 0; --i) {
        if (++view[i] != 0) return 0;
    }
    return 1;
}

int increment_le(array_ref<unsigned char> view) {
    for (int32_t i = 0; i < view.size(); ++i) {
        if (++view[i] != 0) return 0;
    }
    return 1;
}

void shift_left_bits(byte_block& block, int32_t bits) {
    unsigned char* p = block.data();
    const int32_t n = block.size();
    if (bits <= 0 || n == 0) return;
    const int32_t byte_shift = bits / 8;
    const int bit_shift = bits % 8;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t from = i + byte_shift;
        unsigned v = 0;
        if (from < n) v = static_cast<unsigned>(p[from]) << bit_shift;
        if (bit_shift != 0 && from + 1 < n) v |= p[from + 1] >> (8 - bit_shift);
        p[i] = static_cast<unsigned char>(v);
    }
}

void append_be(array<unsigned char>& out, uint64_t value, int32_t count) {
    if (count < 1 || count > 8) return;
    for (int32_t i = count - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool constant_time_equals(array_const_ref<unsigned char> a, array_const_ref<unsigned char> b) noexcept {
    if (a.size() != b.size()) return false;
    // Every byte is visited; the volatile sum keeps the compiler from leaving the loop at the first difference.
    volatile unsigned char difference = 0;
    for (int32_t i = 0; i < a.size(); ++i) difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace zel::bytes
