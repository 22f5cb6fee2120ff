#include "zel_aead_gcm.h"

#include <cstring>

#include "zel_bytes.h"
#include "zel_cpu_features.h"
#include "zel_exception.h"

namespace zel {

namespace aes_detail {
#if defined(__x86_64__) || defined(__i386__)
void counter_mode_ni(const uint32_t* round_keys, int32_t rounds, unsigned char* counter, unsigned char* data,
                     int64_t size);
#endif
}  // namespace aes_detail

namespace {

void increment32(unsigned char* counter) {
    for (int i = 15; i >= 12; --i) {
        if (++counter[i] != 0) break;
    }
}

}  // namespace

namespace gcm {

void counter_mode(const aes_optimized2& cipher, unsigned char* counter, array_ref<unsigned char> data) {
    unsigned char* p = data.data();
    int32_t n = data.size();
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::aes_pclmul)) {
        uint32_t words[60];
        for (int32_t i = 0; i < 4 * (cipher.rounds() + 1); ++i) words[i] = cipher.round_key_word(i);
        aes_detail::counter_mode_ni(words, cipher.rounds(), counter, p, n);
        explicit_bzero(words, sizeof words);
        return;
    }
#endif
    unsigned char stream[16];
    for (; n >= 16; n -= 16, p += 16) {
        cipher.encrypt(stream, counter, 16);
        for (int i = 0; i < 16; ++i) p[i] ^= stream[i];
        increment32(counter);
    }
    if (n > 0) {
        cipher.encrypt(stream, counter, 16);
        for (int32_t i = 0; i < n; ++i) p[i] ^= stream[i];
    }
    explicit_bzero(stream, sizeof stream);
}

}  // namespace gcm

namespace block_cipher_mode_of_operation::aead {

using namespace zel::aead::gcm;

gcm_optimized1<aes_optimized2>::gcm_optimized1(array_const_ref<unsigned char> key) {
    std::memset(&ghash_, 0, sizeof ghash_);
    if (!aes_.set_key_reversed(key)) throw_general_exception("Unsupported AES key length");
    unsigned char h[16] = {};
    aes_.encrypt_block(h);
    init_hash_subkey(ghash_, h);
    explicit_bzero(h, sizeof h);
}

gcm_optimized1<aes_optimized2>::~gcm_optimized1() {
    ghash_wipe(ghash_);
    aes_.clear();
}

void gcm_optimized1<aes_optimized2>::pre_counter_block(array_const_ref<unsigned char> iv, unsigned char* j0) {
    if (iv.size() == 12) {
        std::memcpy(j0, iv.data(), 12);
        j0[12] = j0[13] = j0[14] = 0;
        j0[15] = 1;
        return;
    }
    ghash_start_text(ghash_);
    ghash_update(ghash_, iv);
    ghash_finish(ghash_, j0);
}

void gcm_optimized1<aes_optimized2>::tag_of(const unsigned char* j0, array_const_ref<unsigned char> text,
                                            const array_const_ref<unsigned char>* additional, int32_t additional_count,
                                            unsigned char* tag) {
    for (int32_t i = 0; i < additional_count; ++i) ghash_update(ghash_, additional[i]);
    ghash_start_text(ghash_);
    ghash_update(ghash_, text);
    unsigned char s[16];
    ghash_finish(ghash_, s);
    aes_.encrypt(tag, j0, 16);
    for (int i = 0; i < 16; ++i) tag[i] ^= s[i];
    explicit_bzero(s, sizeof s);
}

void gcm_optimized1<aes_optimized2>::encrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
                                             array_ref<unsigned char> tag,
                                             const array_const_ref<unsigned char>* additional,
                                             int32_t additional_count) {
    if (iv.empty()) throw_general_exception("GCM initialisation vector is empty");
    unsigned char j0[16], counter[16], full_tag[16];
    pre_counter_block(iv, j0);
    std::memcpy(counter, j0, 16);
    increment32(counter);
    gcm::counter_mode(aes_, counter, data);
    tag_of(j0, data, additional, additional_count, full_tag);
    const int32_t n = tag.size() < 16 ? tag.size() : 16;
    if (n > 0) std::memcpy(tag.data(), full_tag, static_cast<size_t>(n));
    explicit_bzero(full_tag, sizeof full_tag);
    explicit_bzero(counter, sizeof counter);
    explicit_bzero(j0, sizeof j0);
}

bool gcm_optimized1<aes_optimized2>::decrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
                                             array_const_ref<unsigned char> tag,
                                             const array_const_ref<unsigned char>* additional,
                                             int32_t additional_count) {
    const int32_t n = tag.size();
    if (!(n == 4 || n == 8 || (n >= 12 && n <= 16)) || iv.empty()) return false;
    unsigned char j0[16], full_tag[16];
    pre_counter_block(iv, j0);
    tag_of(j0, data, additional, additional_count, full_tag);
    const bool authentic = bytes::constant_time_equals(array_const_ref<unsigned char>(full_tag, n), tag);
    explicit_bzero(full_tag, sizeof full_tag);
    if (authentic) {
        unsigned char counter[16];
        std::memcpy(counter, j0, 16);
        increment32(counter);
        gcm::counter_mode(aes_, counter, data);
        explicit_bzero(counter, sizeof counter);
    }
    explicit_bzero(j0, sizeof j0);
    return authentic;
}

}  // namespace block_cipher_mode_of_operation::aead
}  // namespace zel
