#pragma once
// The SRTP crypto suites with their ciphers, authentication transforms and key lengths, shared by
// the media session, SRTP, ZRTP and the settings. Names compare whole and ignoring ASCII case.

#include <cstdint>

#include "zel_array.h"

namespace zel::srtp {

// 1..8 in the order of the table; 0 and values above 8 are no suite.
enum class crypto_suite : int32_t {
    none = 0,
    aes_cm_128_hmac_sha1_80 = 1,
    aes_cm_128_hmac_sha1_32 = 2,
    aes_192_cm_hmac_sha1_80 = 3,
    aes_192_cm_hmac_sha1_32 = 4,
    aes_256_cm_hmac_sha1_80 = 5,
    aes_256_cm_hmac_sha1_32 = 6,
    aead_aes_128_gcm = 7,
    aead_aes_256_gcm = 8,
};

enum class cipher : int32_t {
    none = 0,
    aes_128_cm = 1,
    aes_192_cm = 2,
    aes_256_cm = 3,
    aes_128_gcm = 4,
    aes_256_gcm = 5
};
enum class authentication : int32_t { none = 0, hmac_sha1_32 = 1, hmac_sha1_80 = 2, gcm_128 = 3 };

struct suite_parameters {
    uint32_t cipher;
    uint32_t authentication;
    int32_t master_key_length;   // bytes
    int32_t master_salt_length;  // bytes
    int32_t reserved1;
    uint64_t srtp_key_lifetime;   // packets
    uint64_t srtcp_key_lifetime;  // packets
    uint64_t reserved2;
    uint32_t authentication_key_length;  // bytes
    uint32_t session_salt_length;        // bytes
    int32_t reserved3;
};

// The empty text for an id not in the table.
array_const_ref<char> crypto_suite_name(crypto_suite suite) noexcept;
bool parse_crypto_suite(crypto_suite& out, array_const_ref<char> name) noexcept;
// All zeros for an id not in the table.
suite_parameters crypto_suite_parameters(crypto_suite suite) noexcept;

array_const_ref<char> cipher_name(cipher value) noexcept;
bool parse_cipher(cipher& out, array_const_ref<char> name) noexcept;
array_const_ref<char> authentication_name(authentication value) noexcept;
bool parse_authentication(authentication& out, array_const_ref<char> name) noexcept;

int32_t cipher_key_length(cipher value) noexcept;
int32_t authentication_tag_length(authentication value) noexcept;

}  // namespace zel::srtp
