#pragma once
// AES in Galois/Counter Mode (NIST SP 800-38D): authenticated encryption of messages in place, each with its
// own initialisation vector and any number of additional-data pieces. One object holds one key (AES
// schedule, GHASH table) for any number of messages; it is used by one thread at a time and wipes every
// key-derived byte when destroyed. Large (about 8.5 KB): keep it on the heap.

#include <cstdint>

#include "zel_aead_gcm_ghash.h"
#include "zel_aes.h"
#include "zel_array.h"

namespace zel {

namespace gcm {

// Counter mode in place: each full 16-byte block of data is XORed with the encryption of the counter block,
// after which its last four bytes grow by one (big-endian, modulo 2^32); a final partial block takes the
// leading bytes of one more keystream block, and the counter is not advanced after it.
void counter_mode(const aes_optimized2& cipher, unsigned char* counter, array_ref<unsigned char> data);

}  // namespace gcm

namespace block_cipher_mode_of_operation::aead {

template <class BlockCipher>
class gcm_optimized1;

template <>
class gcm_optimized1<aes_optimized2> {
public:
    // A 16-, 24- or 32-byte AES key; another length throws zel::general_exception with the schedule cleared.
    explicit gcm_optimized1(array_const_ref<unsigned char> key);
    gcm_optimized1(const gcm_optimized1&) = delete;
    gcm_optimized1& operator=(const gcm_optimized1&) = delete;
    ~gcm_optimized1();

    // Enciphers data in place and writes the first tag.size() bytes (1 to 16) of the tag. The additional data
    // is the concatenation of the `additional_count` pieces. An empty initialisation vector throws
    // zel::general_exception: GCM needs at least one byte.
    void encrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data, array_ref<unsigned char> tag,
                 const array_const_ref<unsigned char>* additional, int32_t additional_count);

    // Checks the tag (4, 8 or 12 to 16 bytes) and, only when it matches, deciphers data in place. Returns false,
    // with the data as received, for another tag size, an empty initialisation vector or a mismatch.
    [[nodiscard]] bool decrypt(array_const_ref<unsigned char> iv, array_ref<unsigned char> data,
                               array_const_ref<unsigned char> tag, const array_const_ref<unsigned char>* additional,
                               int32_t additional_count);

private:
    void pre_counter_block(array_const_ref<unsigned char> iv, unsigned char* j0);
    void tag_of(const unsigned char* j0, array_const_ref<unsigned char> text,
                const array_const_ref<unsigned char>* additional, int32_t additional_count, unsigned char* tag);

    aes_optimized2 aes_;
    zel::aead::gcm::ghash_state ghash_;
};

}  // namespace block_cipher_mode_of_operation::aead
}  // namespace zel
