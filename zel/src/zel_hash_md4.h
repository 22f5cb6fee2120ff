#pragma once
// MD4 (RFC 1320), a plain computer that takes its input one byte at a time. Only for protocols that still
// require it; broken as a cryptographic hash. Same put / finish / reset shape as the other computers.

#include <array>
#include <cstdint>

#include "zel_array.h"

namespace zel::hash::md4 {

class computer {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t digest_bytes = 16;
    using digest = std::array<unsigned char, 16>;

    computer() { reset(); }
    computer(const computer&) = default;
    computer& operator=(const computer&) = default;
    // Returns to the initial state and wipes the block buffer.
    ~computer();

    void reset();
    computer& put(const unsigned char* data, int32_t size);
    computer& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    digest& finish(digest& out);

private:
    void put_byte(unsigned char byte);
    void compress();

    uint32_t state_[4];
    uint32_t bits_low_;
    uint32_t bits_high_;
    unsigned char buffer_[64];
};

}  // namespace zel::hash::md4
