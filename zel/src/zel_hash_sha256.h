#pragma once
// SHA-224 and SHA-256 (FIPS 180-4). A computer absorbs bytes with put, and finish writes the digest and
// returns the computer to its initial state, ready for the next message. Whole blocks are compressed
// straight from the caller's memory; only a partial block is buffered. No allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_block_buffer.h"

namespace zel::hash {

namespace sha256_detail {

// Compresses `count` consecutive 64-byte blocks into the eight chaining words.
void compress(uint32_t state[8], const unsigned char* blocks, size_t count);
void compress_portable(uint32_t state[8], const unsigned char* blocks, size_t count);

// The SHA-256 computer with the initial values of one family member and a digest of DigestBytes (28 or 32).
template <int DigestBytes>
class family {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t digest_bytes = DigestBytes;
    using digest = std::array<unsigned char, DigestBytes>;

    family() { reset(); }
    family(const family&) = default;
    family& operator=(const family&) = default;
    // Wipes the chaining values and the block buffer.
    ~family();

    void reset();
    family& put(const unsigned char* data, int32_t size);
    family& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    family& put(unsigned char byte);
    // Writes the digest of everything put since the last initial state and returns to the initial state.
    digest& finish(digest& out);

private:
    detail::block_buffer<64> buffer_;
    uint32_t state_[8];
};

extern template class family<28>;
extern template class family<32>;

}  // namespace sha256_detail

namespace sha256 {
using computer_optimized = sha256_detail::family<32>;
}
namespace sha224 {
using computer_optimized = sha256_detail::family<28>;
}

}  // namespace zel::hash
