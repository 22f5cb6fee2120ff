#include "zel_password_based_encryption.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "zel_aead_gcm.h"
#include "zel_format.h"
#include "zel_key_derivation_function_argon2.h"
#include "zel_random_fortuna.h"

namespace zel::password_based_encryption {

namespace {

using gcm = block_cipher_mode_of_operation::aead::gcm_optimized1<aes_optimized2>;

constexpr int32_t tag_size = 16;
constexpr int32_t key_size = 16;

void append_line(string& text, const char* key, array_const_ref<char> value) {
    format::format(text, "%{}: %{}\n", array_const_ref<char>(key), value);
}

void append_line(string& text, const char* key, int32_t value) {
    format::format(text, "%{}: %{d}\n", array_const_ref<char>(key), value);
}

}  // namespace

bool encrypt(string& out, array_const_ref<unsigned char> data, array_const_ref<unsigned char> secret, parameters&& p) {
    parameters taken(std::move(p));
    const password_parameters* password = taken.get_if<password_parameters>();
    const key_parameters* key_mode = taken.get_if<key_parameters>();
    if (password == nullptr && key_mode == nullptr) return false;

    const int32_t data_salt = password ? password->data_salt_size : key_mode->data_salt_size;
    const int32_t password_salt = password ? password->password_salt_size : 0;
    if (data_salt < 12) return false;
    if (password) {
        const int32_t lanes = password->degree_of_parallelism;
        if (lanes < 1 || password->memory_size_kib / 8 < lanes || password->iteration_count < 1 || password_salt < 8) {
            return false;
        }
    } else if (secret.size() != key_size) {
        return false;
    }

    const int32_t n = data.size();
    const int32_t padding = 256 - (n + 1) % 256;
    const int64_t padded = int64_t{n} + 1 + padding;
    const int32_t start = out.size();
    unsigned char derived[key_size] = {};
    try {
        {
            string header;
            append_line(header, "Version", 1);
            if (password) {
                key_derivation_function::argon2 names;
                names.type = password->key_derivation_type;
                append_line(header, "Pbkdf", array_const_ref<char>(names.type_name()));
                append_line(header, "DegreeOfParallelism", password->degree_of_parallelism);
                append_line(header, "MemorySizeInKBytes", password->memory_size_kib);
                append_line(header, "IterationCount", password->iteration_count);
                append_line(header, "PasswordSaltSizeInBytes", password_salt);
            }
            append_line(header, "Cipher", "AES_128_GCM");
            append_line(header, "DataSaltSizeInBytes", data_salt);
            append_line(header, "AuthTagSizeInBytes", tag_size);
            header.push_back('\n');
            out.append(header.view());
            explicit_bzero(header.data(), static_cast<size_t>(header.size()));
        }
        const int64_t body = int64_t{password_salt} + data_salt + padded + tag_size;
        if (body > INT32_MAX - out.size()) throw_capacity_too_large(location::current());
        const int32_t body_start = out.size();
        out.resize(out.size() + static_cast<int32_t>(body));
        auto* salts = reinterpret_cast<unsigned char*>(out.data() + body_start);
        unsigned char* data_salt_bytes = salts + password_salt;
        unsigned char* text = data_salt_bytes + data_salt;
        // Password salt, data salt and the padding bytes lie next to each other: one draw fills them.
        random::fill_secure({salts, password_salt + data_salt + padding});

        const unsigned char* aes_key = secret.data();
        if (password) {
            key_derivation_function::argon2 kdf;
            kdf.type = password->key_derivation_type;
            kdf.lanes = password->degree_of_parallelism;
            kdf.memory_kib = std::max(password->memory_size_kib, 8 * password->degree_of_parallelism);
            kdf.passes = password->iteration_count;
            kdf.version = 0x13;
            kdf.derive({derived, key_size}, secret, {salts, password_salt}, {}, {});
            kdf.wipe_address_block();
            aes_key = derived;
        }
        if (n > 0) std::memcpy(text + padding, data.data(), static_cast<size_t>(n));
        text[padding + n] = static_cast<unsigned char>(padding % 256);

        auto cipher = std::make_unique<gcm>(array_const_ref<unsigned char>(aes_key, key_size));
        cipher->encrypt({data_salt_bytes, data_salt}, {text, static_cast<int32_t>(padded)}, {text + padded, tag_size},
                        nullptr, 0);
        explicit_bzero(derived, sizeof derived);
        return true;
    } catch (...) {
        explicit_bzero(derived, sizeof derived);
        if (out.size() > start) {
            explicit_bzero(out.data() + start, static_cast<size_t>(out.size() - start));
            out.resize(start);
        }
        throw;
    }
}

}  // namespace zel::password_based_encryption
