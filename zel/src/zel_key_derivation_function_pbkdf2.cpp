#include "zel_key_derivation_function_pbkdf2.h"

#include <cstring>

#include "zel_crypto_endian.h"
#include "zel_exception.h"

namespace zel::key_derivation_function {

pbkdf2::pbkdf2(random_key key, array_const_ref<unsigned char> salt, int32_t iteration_count)
    : pbkdf2(key.bytes, salt, iteration_count, 0) {}

pbkdf2::pbkdf2(human_password password, array_const_ref<unsigned char> salt, int32_t iteration_count)
    : pbkdf2(password.text, salt,
             (throw_general_exception_if(iteration_count > 0 && iteration_count < minimum_password_iteration_count,
                                         "PBKDF2 iteration count too low for a password"),
              iteration_count),
             0) {}

pbkdf2::pbkdf2(array_const_ref<unsigned char> secret, array_const_ref<unsigned char> salt, int32_t iteration_count, int)
    : _iteration_count(iteration_count), block_{}, unread_(block_), unread_size_(0), next_index_(1) {
    throw_general_exception_if(iteration_count <= 0, "_iteration_count <= 0");
    unsigned char inner_block[128] = {}, outer_block[128] = {};
    if (secret.size() > 128) {
        hash::sha512::computer_optimized::digest d;
        hash::sha512::computer_optimized().put(secret).finish(d);
        std::memcpy(inner_block, d.data(), d.size());
        explicit_bzero(d.data(), d.size());
    } else if (secret.size() > 0) {
        std::memcpy(inner_block, secret.data(), static_cast<size_t>(secret.size()));
    }
    std::memcpy(outer_block, inner_block, sizeof outer_block);
    for (int i = 0; i < 128; ++i) {
        inner_block[i] ^= 0x36;
        outer_block[i] ^= 0x5c;
    }
    inner_.put(inner_block, 128);
    outer_.put(outer_block, 128);
    salted_inner_ = inner_;
    salted_inner_.put(salt);
    explicit_bzero(inner_block, sizeof inner_block);
    explicit_bzero(outer_block, sizeof outer_block);
}

pbkdf2::~pbkdf2() { explicit_bzero(block_, sizeof block_); }

void pbkdf2::next_block() {
    using sha512 = hash::sha512::computer_optimized;
    sha512::digest u, t;
    unsigned char index[4];
    crypto_detail::store_be32(index, static_cast<uint32_t>(next_index_));
    {
        sha512 inner = salted_inner_, outer = outer_;
        inner.put(index, 4).finish(u);
        outer.put(u.data(), 64).finish(u);
    }
    t = u;
    for (int32_t k = 1; k < _iteration_count; ++k) {
        sha512 inner = inner_, outer = outer_;
        inner.put(u.data(), 64).finish(u);
        outer.put(u.data(), 64).finish(u);
        for (int i = 0; i < 64; ++i) t[i] ^= u[i];
    }
    std::memcpy(block_, t.data(), 64);
    explicit_bzero(u.data(), u.size());
    explicit_bzero(t.data(), t.size());
    unread_ = block_;
    unread_size_ = block_bytes;
    ++next_index_;
}

void pbkdf2::consume(int32_t n) {
    if (n > unread_size_) n = unread_size_;
    if (n <= 0) return;
    unread_ += n;
    unread_size_ -= n;
}

void pbkdf2::read(array_ref<unsigned char> out) {
    unsigned char* p = out.data();
    int32_t wanted = out.size();
    while (wanted > 0) {
        if (unread_size_ == 0) next_block();
        const int32_t n = wanted < unread_size_ ? wanted : unread_size_;
        std::memcpy(p, unread_, static_cast<size_t>(n));
        consume(n);
        p += n;
        wanted -= n;
    }
}

}  // namespace zel::key_derivation_function
