#pragma once
// MD5 (RFC 1321). Kept for the protocols that still name it (TLS 1.0/1.1 PRF and signatures, SIP and STUN
// digest keys); not for new designs. Same shape as the other hash computers. No allocation.

#include <array>
#include <cstddef>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_block_buffer.h"

namespace zel::hash::md5 {

class computer_optimized {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t digest_bytes = 16;
    using digest = std::array<unsigned char, 16>;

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
    uint32_t state_[4];
};

}  // namespace zel::hash::md5
