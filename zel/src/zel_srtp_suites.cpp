// The SRTP suite table and the names of its ciphers and authentication transforms.
#include "zel_srtp_suites.h"

#include "zel_text.h"

namespace zel::srtp {

namespace {

struct row {
    array_const_ref<char> name;
    cipher c;
    authentication a;
    int32_t key, salt;
    uint32_t auth_key, session_salt;
};

const row suites[] = {
    {"AES_CM_128_HMAC_SHA1_80", cipher::aes_128_cm, authentication::hmac_sha1_80, 16, 14, 20, 14},
    {"AES_CM_128_HMAC_SHA1_32", cipher::aes_128_cm, authentication::hmac_sha1_32, 16, 14, 20, 14},
    {"AES_192_CM_HMAC_SHA1_80", cipher::aes_192_cm, authentication::hmac_sha1_80, 24, 14, 20, 14},
    {"AES_192_CM_HMAC_SHA1_32", cipher::aes_192_cm, authentication::hmac_sha1_32, 24, 14, 20, 14},
    {"AES_256_CM_HMAC_SHA1_80", cipher::aes_256_cm, authentication::hmac_sha1_80, 32, 14, 20, 14},
    {"AES_256_CM_HMAC_SHA1_32", cipher::aes_256_cm, authentication::hmac_sha1_32, 32, 14, 20, 14},
    {"AEAD_AES_128_GCM", cipher::aes_128_gcm, authentication::gcm_128, 16, 12, 0, 12},
    {"AEAD_AES_256_GCM", cipher::aes_256_gcm, authentication::gcm_128, 32, 12, 0, 12},
};

const array_const_ref<char> cipher_names[] = {"AES_128_CM", "AES_192_CM", "AES_256_CM", "AES_128_GCM", "AES_256_GCM"};
const array_const_ref<char> authentication_names[] = {"HMAC_SHA1_32", "HMAC_SHA1_80", "GCM_128"};

template <typename Enum, int32_t N>
array_const_ref<char> name_of(const array_const_ref<char> (&names)[N], Enum value) noexcept {
    const auto v = static_cast<int32_t>(value);
    return v >= 1 && v <= N ? names[v - 1] : array_const_ref<char>();
}

template <typename Enum, int32_t N>
bool parse_name(const array_const_ref<char> (&names)[N], Enum& out, array_const_ref<char> name) noexcept {
    for (int32_t i = 0; i < N; ++i) {
        if (text::equals_ascii_ignore_case(names[i], name)) {
            out = static_cast<Enum>(i + 1);
            return true;
        }
    }
    return false;
}

bool in_table(crypto_suite suite) noexcept {
    const auto v = static_cast<int32_t>(suite);
    return v >= 1 && v <= 8;
}

}  // namespace

array_const_ref<char> crypto_suite_name(crypto_suite suite) noexcept {
    return in_table(suite) ? suites[static_cast<int32_t>(suite) - 1].name : array_const_ref<char>();
}

bool parse_crypto_suite(crypto_suite& out, array_const_ref<char> name) noexcept {
    for (int32_t i = 0; i < 8; ++i) {
        if (text::equals_ascii_ignore_case(suites[i].name, name)) {
            out = static_cast<crypto_suite>(i + 1);
            return true;
        }
    }
    return false;
}

suite_parameters crypto_suite_parameters(crypto_suite suite) noexcept {
    suite_parameters p{};
    if (!in_table(suite)) return p;
    const row& r = suites[static_cast<int32_t>(suite) - 1];
    p.cipher = static_cast<uint32_t>(r.c);
    p.authentication = static_cast<uint32_t>(r.a);
    p.master_key_length = r.key;
    p.master_salt_length = r.salt;
    p.srtp_key_lifetime = uint64_t{1} << 48;
    p.srtcp_key_lifetime = uint64_t{1} << 31;
    p.authentication_key_length = r.auth_key;
    p.session_salt_length = r.session_salt;
    return p;
}

array_const_ref<char> cipher_name(cipher value) noexcept { return name_of(cipher_names, value); }
bool parse_cipher(cipher& out, array_const_ref<char> name) noexcept { return parse_name(cipher_names, out, name); }
array_const_ref<char> authentication_name(authentication value) noexcept {
    return name_of(authentication_names, value);
}
bool parse_authentication(authentication& out, array_const_ref<char> name) noexcept {
    return parse_name(authentication_names, out, name);
}

int32_t cipher_key_length(cipher value) noexcept {
    switch (value) {
        case cipher::aes_128_cm:
        case cipher::aes_128_gcm:
            return 16;
        case cipher::aes_192_cm:
            return 24;
        case cipher::aes_256_cm:
        case cipher::aes_256_gcm:
            return 32;
        default:
            return 0;
    }
}

int32_t authentication_tag_length(authentication value) noexcept {
    switch (value) {
        case authentication::hmac_sha1_32:
            return 4;
        case authentication::hmac_sha1_80:
            return 10;
        case authentication::gcm_128:
            return 16;
        default:
            return 0;
    }
}

}  // namespace zel::srtp
