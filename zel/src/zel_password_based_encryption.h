#pragma once
// A self-describing encrypted container for a byte string: a short text header naming the key derivation,
// the cipher and the sizes, then the salts, the AES-128-GCM ciphertext of the padded data and the tag.
// Password mode derives the key from a password with Argon2; key mode takes a ready 16-byte key. Only
// writing exists; the receiving side reads the same layout.

#include <cstdint>

#include "zel_array.h"
#include "zel_variant.h"

namespace zel::password_based_encryption {

struct key_parameters {
    int32_t data_salt_size = 12;
};

struct password_parameters {
    int32_t key_derivation_type = 1;  // 0 Argon2d, 1 Argon2i
    int32_t degree_of_parallelism = 1;
    int32_t memory_size_kib = 32768;
    int32_t iteration_count = 3;
    int32_t password_salt_size = 8;
    int32_t data_salt_size = 12;
};

using parameters = zel::variant<key_parameters, password_parameters>;

// Appends the container for `data` to `out` and returns true. In password mode the secret is the password
// (any length); in key mode the AES key, exactly 16 bytes. Returns false with `out` untouched for parameters
// outside the limits (password mode: parallelism >= 1, memory >= 8 x parallelism KiB, iterations >= 1,
// password salt >= 8 bytes, data salt >= 12; key mode: data salt >= 12). If the work throws, the bytes
// appended so far are zero-filled and cut off before the exception leaves. The parameters are consumed:
// afterwards the variant holds nothing.
bool encrypt(string& out, array_const_ref<unsigned char> data, array_const_ref<unsigned char> secret, parameters&& p);

}  // namespace zel::password_based_encryption
