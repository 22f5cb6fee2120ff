#include "zel_block_cipher_mode_cbc.h"

#include "zel_cpu_features.h"

namespace zel {

namespace aes_detail {
#if defined(__x86_64__) || defined(__i386__)
void cbc_encrypt_ni(const uint32_t* round_keys, int32_t rounds, unsigned char* chaining, unsigned char* data,
                    int64_t blocks);
void cbc_decrypt_ni(const uint32_t* round_keys, int32_t rounds, unsigned char* chaining, unsigned char* data,
                    int64_t blocks);
#endif
}  // namespace aes_detail

namespace block_cipher_mode_of_operation {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// The schedule's words in the order the AES-NI functions read them.
struct schedule_words {
    uint32_t words[60];
    explicit schedule_words(const aes_optimized2& cipher) {
        for (int32_t i = 0; i < 4 * (cipher.rounds() + 1); ++i) words[i] = cipher.round_key_word(i);
    }
    ~schedule_words() { explicit_bzero(words, sizeof words); }
};
#endif

}  // namespace

void cbc_encrypt_aes(const aes_optimized2& cipher, unsigned char* chaining, unsigned char* data, int64_t blocks) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::aes_pclmul)) {
        const schedule_words s(cipher);
        aes_detail::cbc_encrypt_ni(s.words, cipher.rounds(), chaining, data, blocks);
        return;
    }
#endif
    for (; blocks > 0; --blocks, data += 16) {
        for (int32_t i = 0; i < 16; ++i) chaining[i] ^= data[i];
        cipher.encrypt_block(chaining);
        std::memcpy(data, chaining, 16);
    }
}

void cbc_decrypt_aes(const aes_optimized2& cipher, unsigned char* chaining, unsigned char* data, int64_t blocks) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::has(cpu::aes_pclmul)) {
        const schedule_words s(cipher);
        aes_detail::cbc_decrypt_ni(s.words, cipher.rounds(), chaining, data, blocks);
        return;
    }
#endif
    unsigned char kept[16];
    for (; blocks > 0; --blocks, data += 16) {
        std::memcpy(kept, data, 16);
        cipher.decrypt_block(data);
        for (int32_t i = 0; i < 16; ++i) data[i] ^= chaining[i];
        std::memcpy(chaining, kept, 16);
    }
}

}  // namespace block_cipher_mode_of_operation
}  // namespace zel
