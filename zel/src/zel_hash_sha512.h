#pragma once
// SHA-384 and SHA-512 (FIPS 180-4) on 128-byte blocks. Same shape as the other hash computers; finish
// returns the computer to its initial state. Messages are limited to 2^64 - 1 bits. No allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_block_buffer.h"

namespace zel::hash {

namespace sha512_detail {

void compress(uint64_t state[8], const unsigned char* blocks, size_t count);

template <int DigestBytes>
class family {
public:
    static constexpr int32_t block_bytes = 128;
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
    digest& finish(digest& out);

private:
    detail::block_buffer<128> buffer_;
    uint64_t state_[8];
};

extern template class family<48>;
extern template class family<64>;

}  // namespace sha512_detail

namespace sha512 {
using computer_optimized = sha512_detail::family<64>;
}
namespace sha384 {
using computer_optimized = sha512_detail::family<48>;
}

}  // namespace zel::hash
