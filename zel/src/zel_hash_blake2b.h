#pragma once
// BLAKE2b (RFC 7693), sequential, with a digest of 1 to 64 bytes and an optional key of up to 64 bytes.
// finish returns the object to its state right after construction (same key and digest length).
// The destructor wipes every field, the key block included. No allocation.

#include <cstdint>

#include "zel_array.h"
#include "zel_fixed_byte_array.h"

namespace zel::hash {

class blake2b {
public:
    // The caller keeps digest_size within 1..64 and key_size within 0..64.
    blake2b(int32_t digest_size, const unsigned char* key, int32_t key_size);
    blake2b(int32_t digest_size, array_const_ref<unsigned char> key) : blake2b(digest_size, key.data(), key.size()) {}
    blake2b(const blake2b&) = default;
    blake2b& operator=(const blake2b&) = delete;
    ~blake2b();

    void reset();
    blake2b& put(const unsigned char* data, int32_t size);
    blake2b& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    // Writes digest_size() bytes (at most 64) to out, then resets.
    void finish(unsigned char* out);
    // Appends the digest to `out` (cleared first); a digest size above 64 raises the array's capacity error
    // when the 65th byte is appended.
    fixed_byte_array<64>& finish(fixed_byte_array<64>& out);

    int32_t digest_size() const { return digest_size_; }

private:
    void compress(bool last);

    uint64_t counter_;
    uint64_t buffer_[16];
    uint64_t h_[8];
    uint64_t initial_counter_;
    uint64_t parameter_;
    uint64_t key_block_[16];
    int32_t digest_size_;
};

}  // namespace zel::hash
