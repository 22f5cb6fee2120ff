#include "zel_aes_xts.h"

#include <strings.h>

#include <cstring>

#include "zel_cpu_features.h"

namespace zel {

namespace aes_detail {
#if defined(__x86_64__) || defined(__i386__)
void xts_ni(const uint32_t* round_keys, int32_t rounds, bool decrypt, unsigned char* tweak, unsigned char* data,
            int64_t blocks);
#endif
}  // namespace aes_detail

namespace block_cipher_mode_of_operation {

namespace {

// Multiplies the tweak by x in GF(2^128), byte 0 being the least significant (IEEE 1619).
void multiply_by_x(unsigned char* t) {
    const unsigned carry = t[15] >> 7;
    for (int i = 15; i > 0; --i) t[i] = static_cast<unsigned char>((t[i] << 1) | (t[i - 1] >> 7));
    t[0] = static_cast<unsigned char>((t[0] << 1) ^ (carry != 0 ? 0x87 : 0));
}

void xor_block(unsigned char* out, const unsigned char* t) {
    for (int i = 0; i < 16; ++i) out[i] ^= t[i];
}

}  // namespace

bool xts_aes::set_key(direction d, array_const_ref<unsigned char> key) {
    clear();
    if (key.size() != 32 && key.size() != 64) return false;
    const int32_t half = key.size() / 2;
    const bool data_ok = d == direction::encrypt ? data_cipher_.set_key_reversed(key.data(), half)
                                                 : data_cipher_.set_decrypt_key(key.data(), half);
    const bool tweak_ok = tweak_cipher_.set_key_reversed(key.data() + half, half);
    if (!data_ok || !tweak_ok) {
        clear();
        return false;
    }
    direction_ = d;
    keyed_ = true;
    return true;
}

void xts_aes::clear() {
    data_cipher_.clear();
    tweak_cipher_.clear();
    keyed_ = false;
}

void xts_aes::tweak_of_unit(uint64_t n, unsigned char* tweak) {
    std::memset(tweak, 0, 8);
    for (int i = 15; i >= 8; --i) {
        tweak[i] = static_cast<unsigned char>(n);
        n >>= 8;
    }
}

void xts_aes::block(unsigned char* data, const unsigned char* t) const {
    xor_block(data, t);
    if (direction_ == direction::encrypt) {
        data_cipher_.encrypt_block(data);
    } else {
        data_cipher_.decrypt_block(data);
    }
    xor_block(data, t);
}

void xts_aes::blocks(unsigned char* t, unsigned char* p, int32_t count) const {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::aes_pclmul)) {
        uint32_t words[60];
        for (int32_t i = 0; i < 4 * (data_cipher_.rounds() + 1); ++i) words[i] = data_cipher_.round_key_word(i);
        aes_detail::xts_ni(words, data_cipher_.rounds(), direction_ == direction::decrypt, t, p, count);
        explicit_bzero(words, sizeof words);
        return;
    }
#endif
    for (int32_t j = 0; j < count; ++j, p += block_bytes) {
        block(p, t);
        multiply_by_x(t);
    }
}

bool xts_aes::process(const unsigned char* tweak, array_ref<unsigned char> unit) const {
    if (!keyed_ || unit.size() < block_bytes) return false;
    unsigned char t[16];
    std::memcpy(t, tweak, 16);
    tweak_cipher_.encrypt_block(t);

    unsigned char* p = unit.data();
    const int32_t full = unit.size() / block_bytes;
    const int32_t tail = unit.size() % block_bytes;
    // Every full block but the last one with stealing goes straight through.
    const int32_t plain_blocks = tail == 0 ? full : full - 1;
    blocks(t, p, plain_blocks);
    p += plain_blocks * block_bytes;
    if (tail != 0) {
        // p: the last full block; p + 16: the partial block of `tail` bytes.
        unsigned char* last = p + block_bytes;
        unsigned char scratch[16];
        if (direction_ == direction::encrypt) {
            block(p, t);  // CC
            multiply_by_x(t);
            std::memcpy(scratch, p, 16);
            std::memcpy(p, last, static_cast<size_t>(tail));  // PP = P_m || CC[tail..16]
            std::memcpy(last, scratch, static_cast<size_t>(tail));
            block(p, t);
        } else {
            // The last full ciphertext block was made with the next tweak.
            unsigned char next[16];
            std::memcpy(next, t, 16);
            multiply_by_x(next);
            block(p, next);  // PP
            std::memcpy(scratch, p, 16);
            std::memcpy(p, last, static_cast<size_t>(tail));  // CC = C_m || PP[tail..16]
            std::memcpy(last, scratch, static_cast<size_t>(tail));
            block(p, t);
            explicit_bzero(next, sizeof next);
        }
        explicit_bzero(scratch, sizeof scratch);
    }
    explicit_bzero(t, sizeof t);
    return true;
}

bool xts_aes::process_unit(uint64_t n, array_ref<unsigned char> unit) const {
    unsigned char tweak[16];
    tweak_of_unit(n, tweak);
    return process(tweak, unit);
}

bool xts_aes::process_units(uint64_t first, array_ref<unsigned char> units, int32_t unit_bytes) const {
    if (!keyed_ || unit_bytes < block_bytes || units.size() % unit_bytes != 0) return false;
    for (int32_t at = 0; at < units.size(); at += unit_bytes, ++first)
        process_unit(first, array_ref<unsigned char>(units.data() + at, unit_bytes));
    return true;
}

}  // namespace block_cipher_mode_of_operation

}  // namespace zel
