#pragma once
// PBKDF2 (RFC 8018) with HMAC-SHA-512, as an endless stream of derived bytes read block by block.
//
// The caller says what the secret is. Machine-generated random key bytes may use any iteration count (the
// enciphered file and database headers use 1000). A password a person chose must come with a proper work
// factor: at least minimum_password_iteration_count iterations, or the constructor throws; there is no
// way to feed a human password through the low-count path.

#include <cstdint>

#include "zel_array.h"
#include "zel_hash_sha512.h"

namespace zel::key_derivation_function {

// Random key material made by a machine (never typed by a person).
struct random_key {
    array_const_ref<unsigned char> bytes;
};

// A password or passphrase a person chose.
struct human_password {
    array_const_ref<unsigned char> text;
};

class pbkdf2 {
public:
    static constexpr int32_t block_bytes = 64;
    static constexpr int32_t minimum_password_iteration_count = 210000;

    // An iteration count of 0 or less throws zel::general_exception "_iteration_count <= 0".
    pbkdf2(random_key key, array_const_ref<unsigned char> salt, int32_t iteration_count);
    // In addition, fewer than minimum_password_iteration_count iterations throw zel::general_exception.
    pbkdf2(human_password password, array_const_ref<unsigned char> salt, int32_t iteration_count);
    pbkdf2(const pbkdf2&) = delete;
    pbkdf2& operator=(const pbkdf2&) = delete;
    // Wipes the keyed hash states and the output block.
    ~pbkdf2();

    // Computes the block for the current index, makes all 64 of its bytes unread and moves to the next index.
    void next_block();
    // The unread part of the current block (empty before the first block and when used up).
    array_const_ref<unsigned char> unread() const { return {unread_, unread_size_}; }
    // Marks the first n unread bytes as read.
    void consume(int32_t n);
    // Fills out with the next out.size() bytes of the stream, computing blocks as needed.
    void read(array_ref<unsigned char> out);

private:
    pbkdf2(array_const_ref<unsigned char> secret, array_const_ref<unsigned char> salt, int32_t iteration_count, int);

    int32_t _iteration_count;
    hash::sha512::computer_optimized salted_inner_;  // ipad block and salt absorbed
    hash::sha512::computer_optimized inner_;         // ipad block absorbed
    hash::sha512::computer_optimized outer_;         // opad block absorbed
    unsigned char block_[block_bytes];
    const unsigned char* unread_;
    int32_t unread_size_;
    int32_t next_index_;
};

}  // namespace zel::key_derivation_function
