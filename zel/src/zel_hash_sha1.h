#pragma once
// SHA-1 (FIPS 180-4). Same shape as the other hash computers: put bytes, finish into a 20-byte digest, which
// also returns the computer to its initial state. No allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_block_buffer.h"

namespace zel::hash {

namespace sha1_detail {
void compress(uint32_t state[5], const unsigned char* blocks, size_t count);
void compress_portable(uint32_t state[5], const unsigned char* blocks, size_t count);
}  // namespace sha1_detail

namespace sha1 {

class computer_optimized {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t digest_bytes = 20;
    using digest = std::array<unsigned char, 20>;

    computer_optimized() { reset(); }
    computer_optimized(const computer_optimized&) = default;
    computer_optimized& operator=(const computer_optimized&) = default;
    // Wipes the chaining values and the block buffer.
    ~computer_optimized();

    void reset();
    computer_optimized& put(const unsigned char* data, int32_t size);
    computer_optimized& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    computer_optimized& put(unsigned char byte);
    digest& finish(digest& out);

private:
    detail::block_buffer<64> buffer_;
    uint32_t state_[5];
};

}  // namespace sha1
}  // namespace zel::hash
