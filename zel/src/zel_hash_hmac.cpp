#include "zel_hash_hmac.h"

namespace zel::hash {

template <class Computer>
hmac<Computer>::hmac(const unsigned char* key, int32_t key_size) {
    std::memset(inner_block_, 0, sizeof inner_block_);
    std::memset(outer_block_, 0, sizeof outer_block_);
    if (key_size > block_bytes) {
        Computer key_hash;
        digest d;
        key_hash.put(key, key_size).finish(d);
        std::memcpy(inner_block_, d.data(), digest_bytes);
        std::memcpy(outer_block_, d.data(), digest_bytes);
        explicit_bzero(d.data(), d.size());
    } else if (key_size > 0) {
        std::memcpy(inner_block_, key, key_size);
        std::memcpy(outer_block_, key, key_size);
    }
    for (int32_t i = 0; i < block_bytes; ++i) {
        inner_block_[i] ^= 0x36;
        outer_block_[i] ^= 0x5c;
    }
    reset();
}

template <class Computer>
hmac<Computer>::~hmac() {
    explicit_bzero(outer_block_, sizeof outer_block_);
    explicit_bzero(inner_block_, sizeof inner_block_);
}

template <class Computer>
void hmac<Computer>::reset() {
    inner_.reset();
    inner_.put(inner_block_, block_bytes);
}

template <class Computer>
typename hmac<Computer>::digest& hmac<Computer>::finish(digest& out) {
    digest inner_digest;
    inner_.finish(inner_digest);
    inner_.put(inner_block_, block_bytes);
    Computer outer;
    outer.put(outer_block_, block_bytes).put(inner_digest.data(), digest_bytes).finish(out);
    explicit_bzero(inner_digest.data(), inner_digest.size());
    return out;
}

template class hmac<md5::computer_optimized>;
template class hmac<sha1::computer_optimized>;
template class hmac<sha256::computer_optimized>;
template class hmac<sha384::computer_optimized>;

}  // namespace zel::hash
