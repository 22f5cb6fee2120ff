#pragma once
// RIPEMD-160 (ISO/IEC 10118-3), a plain computer that takes its input one byte at a time into little-endian
// block words. Same put / finish / reset shape as the other computers.

#include <array>
#include <cstdint>

#include "zel_array.h"

namespace zel::hash::ripemd160 {

class computer {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t digest_bytes = 20;
    using digest = std::array<unsigned char, 20>;

    computer() { reset(); }
    computer(const computer&) = default;
    computer& operator=(const computer&) = default;
    // Returns to the initial state, which clears the count and the block words.
    ~computer() { reset(); }

    void reset();
    computer& put(const unsigned char* data, int32_t size);
    computer& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    digest& finish(digest& out);

private:
    void put_byte(unsigned char byte);
    void compress();

    uint64_t bits_;
    uint32_t block_[16];
    uint32_t state_[5];
};

}  // namespace zel::hash::ripemd160
