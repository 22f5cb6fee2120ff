#pragma once
// HMAC (RFC 2104) over MD5, SHA-1, SHA-256 and SHA-384. An object is keyed once at construction and then
// authenticates any number of messages in turn: finish (and reset) leave it keyed with an empty message.
// It keeps no copy of the key, only the two padded key blocks, and wipes them when destroyed. No allocation.

#include <array>
#include <cstdint>
#include <cstring>

#include "zel_hash_md5.h"
#include "zel_hash_sha1.h"
#include "zel_hash_sha256.h"
#include "zel_hash_sha512.h"

namespace zel::hash {

template <class Computer>
class hmac {
public:
    static constexpr int32_t block_bytes = Computer::block_bytes;
    static constexpr int32_t digest_bytes = Computer::digest_bytes;
    using digest = typename Computer::digest;

    // Any key length, zero included; a key longer than the block is replaced by its digest.
    hmac(const unsigned char* key, int32_t key_size);
    explicit hmac(array_const_ref<unsigned char> key) : hmac(key.data(), key.size()) {}
    hmac(const hmac&) = default;
    hmac& operator=(const hmac&) = delete;
    ~hmac();

    hmac& put(const unsigned char* data, int32_t size) {
        inner_.put(data, size);
        return *this;
    }
    hmac& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    hmac& put(unsigned char byte) requires requires(Computer c) { c.put(byte); }
    {
        inner_.put(byte);
        return *this;
    }
    // The HMAC of everything put since construction or the last finish or reset.
    digest& finish(digest& out);
    // Drops the message absorbed so far; the key stays.
    void reset();

private:
    Computer inner_;
    unsigned char inner_block_[block_bytes];
    unsigned char outer_block_[block_bytes];
};

extern template class hmac<md5::computer_optimized>;
extern template class hmac<sha1::computer_optimized>;
extern template class hmac<sha256::computer_optimized>;
extern template class hmac<sha384::computer_optimized>;

using hmac_md5 = hmac<md5::computer_optimized>;
using hmac_sha1 = hmac<sha1::computer_optimized>;
using hmac_sha256 = hmac<sha256::computer_optimized>;
using hmac_sha384 = hmac<sha384::computer_optimized>;

}  // namespace zel::hash
