#pragma once
// The constants and small lookups every part of the TLS and DTLS client and server shares: protocol versions
// and their wire forms, the cipher-suite table, named curves, alerts with their texts and the "TLS-ALERT"
// error domain, signature, hash, certificate-type, point-format and extension identifiers and the hello random.
//
// Everything here is stateless, runs on any thread and allocates only when it appends to a caller's text or
// byte array. Lookups of unknown ids never fail loudly: they answer zero ids, empty names, "bug" or false.

#include <compare>
#include <cstdint>

#include "zel_array.h"

namespace zel {
class error_domain;
}

namespace zel::protocol::tls {

// A version as two bytes {major, minor}: {3, 1} TLS 1.0, {3, 2} TLS 1.1, {3, 3} TLS 1.2. DTLS is held as its
// TLS equivalent ({3, 2} for DTLS 1.0, {3, 3} for DTLS 1.2); only the wire form differs. Versions compare
// major first, then minor, both unsigned.
struct protocol_version {
    uint8_t major = 0;
    uint8_t minor = 0;

    friend constexpr auto operator<=>(const protocol_version&, const protocol_version&) = default;
};

inline constexpr protocol_version tls_1_0{3, 1};
inline constexpr protocol_version tls_1_1{3, 2};
inline constexpr protocol_version tls_1_2{3, 3};

// Appends the wire form: the two bytes as held in stream mode; in datagram mode {3,2} as FE FF, {3,3} as
// FE FD and any other version as 00 00.
void write_protocol_version(protocol_version version, bool datagram, byte_array& out);
// Needs two bytes: stores the internal form (in datagram mode FE FF becomes {3,2}, FE FD {3,3}, any other pair
// stays as read) and points `rest` behind them; false with both outputs untouched on fewer bytes.
bool read_protocol_version(protocol_version& version, bool datagram, array_const_ref<unsigned char> in,
                           array_const_ref<unsigned char>& rest) noexcept;
// Writes the wire form into the first two bytes of `out` (at least two long) and returns the byte behind
// them; in datagram mode a version without a DTLS form leaves the two bytes untouched.
unsigned char* store_protocol_version(protocol_version version, bool datagram, array_ref<unsigned char> out) noexcept;

// A cipher suite in wire order: `high` is the high byte of the IANA number.
struct cipher_suite {
    uint8_t high = 0;
    uint8_t low = 0;

    static constexpr cipher_suite of(uint16_t number) noexcept {
        return {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
    }
    constexpr uint16_t number() const noexcept { return static_cast<uint16_t>(high << 8 | low); }

    friend constexpr bool operator==(const cipher_suite&, const cipher_suite&) = default;
};

// Signalling value that asks for secure renegotiation; it is offered, never chosen, and not in the table.
inline constexpr cipher_suite empty_renegotiation_info_scsv = cipher_suite::of(0x00FF);

namespace key_exchange {
enum : uint32_t { null = 1, rsa = 2, dhe_rsa = 3, ecdhe_rsa = 4, ecdhe_ecdsa = 5 };
}
namespace bulk_cipher {
enum : uint32_t {
    null = 1,
    rc4_128 = 2,
    des3_ede_cbc = 3,
    aes_128_cbc = 4,
    aes_128_gcm = 5,
    aes_256_cbc = 6,
    aes_256_gcm = 7
};
}
namespace mac_algorithm {
enum : uint32_t { none = 1, hmac_md5 = 2, hmac_sha1 = 3, hmac_sha256 = 4, hmac_sha384 = 5 };
}
namespace prf_algorithm {
// legacy: the MD5 and SHA-1 PRF of TLS 1.0 and 1.1.
enum : uint32_t { legacy = 1, sha256 = 2, sha384 = 3 };
}  // namespace prf_algorithm

// The algorithm ids of a suite, in the order key exchange, bulk cipher, MAC, PRF; all 0 for an unknown suite.
struct cipher_suite_parameters {
    uint32_t key_exchange = 0;
    uint32_t bulk_cipher = 0;
    uint32_t mac = 0;
    uint32_t prf = 0;

    friend constexpr bool operator==(const cipher_suite_parameters&, const cipher_suite_parameters&) = default;
};

struct cipher_suite_entry {
    cipher_suite id;
    const char* name;
    cipher_suite_parameters parameters;
};

// The 33 suites the system knows, ids and names unique.
inline constexpr int32_t cipher_suite_count = 33;
extern const cipher_suite_entry cipher_suite_table[cipher_suite_count];

// The suite's ids; a legacy PRF becomes the SHA-256 PRF at {3,3} and above.
cipher_suite_parameters cipher_suite_parameters_for(cipher_suite suite, protocol_version version) noexcept;
// The whole text against the whole names, ASCII case ignored; `suite` is untouched when nothing matches.
bool cipher_suite_from_name(array_const_ref<char> name, cipher_suite& suite) noexcept;
// The name, or the empty text for a suite outside the table.
array_const_ref<char> cipher_suite_name(cipher_suite suite) noexcept;
bool is_known_cipher_suite(cipher_suite suite) noexcept;

// A named elliptic curve by its TLS id: 15-25 the SEC 2 curves secp160k1 to secp521r1, 26-28 brainpoolP256r1,
// brainpoolP384r1 and brainpoolP512r1.
using named_curve = uint16_t;

// Tries ids 15 to 28 in order, whole name against whole text, ASCII case ignored.
bool named_curve_from_name(array_const_ref<char> name, named_curve& id) noexcept;
// The curve's name, or "bug" for any other id.
array_const_ref<char> named_curve_name(named_curve id) noexcept;
// The mapping to and from the identifiers of the curve catalogue; false or 0 where there is none.
bool named_curve_from_ecc_curve(uint32_t ecc_curve, named_curve& id) noexcept;
uint32_t ecc_curve_from_named_curve(named_curve id) noexcept;

namespace alert_level {
enum : uint8_t { warning = 1, fatal = 2 };
}

namespace alert_description {
enum code : uint8_t {
    close_notify = 0,
    unexpected_message = 10,
    bad_record_mac = 20,
    decryption_failed = 21,
    record_overflow = 22,
    decompression_failure = 30,
    handshake_failure = 40,
    no_certificate = 41,
    bad_certificate = 42,
    unsupported_certificate = 43,
    certificate_revoked = 44,
    certificate_expired = 45,
    certificate_unknown = 46,
    illegal_parameter = 47,
    unknown_ca = 48,
    access_denied = 49,
    decode_error = 50,
    decrypt_error = 51,
    export_restriction = 60,
    protocol_version = 70,
    insufficient_security = 71,
    internal_error = 80,
    inappropriate_fallback = 86,
    user_canceled = 90,
    no_renegotiation = 100,
    missing_extension = 109,
    unsupported_extension = 110,
    unrecognized_name = 112,
    bad_certificate_status_response = 113,
    unknown_psk_identity = 115,
    certificate_required = 116,
    no_application_protocol = 120,
};

// Appends the name text (ending in one space) and then "(", the code in decimal and ")": Close Notify (0);
// a code without a name gives only the parenthesised number.
void to_text(string& out, uint8_t code);
string to_text(uint8_t code);

// The process-wide domain "TLS-ALERT": codes are alert descriptions, texts those of to_text. Failures caused
// by an alert are reported in this domain with the description as the code.
const error_domain& domain() noexcept;
}  // namespace alert_description

// An alert {level, description}; {255, 255} means there is none.
struct alert {
    uint8_t level = 255;
    uint8_t description = 255;

    static constexpr alert none() noexcept { return {255, 255}; }
    static constexpr alert fatal(uint8_t description) noexcept { return {alert_level::fatal, description}; }
    constexpr bool is_none() const noexcept { return level == 255 && description == 255; }

    // Succeeds only on exactly two bytes; `out` is untouched otherwise.
    static bool read(array_const_ref<unsigned char> in, alert& out) noexcept;

    friend constexpr bool operator==(const alert&, const alert&) = default;
};

namespace signature_algorithm {
enum : uint8_t { anonymous = 0, rsa = 1, dsa = 2, ecdsa = 3 };
}
// "Anonymous (0)", "RSA (1)", "DSA (2)", "ECDSA (3)"; any other id gives only the parenthesised number.
string signature_algorithm_text(uint8_t id);

// Hash ids of signature_and_hash_algorithm (RFC 5246 numbers); none is the pair {0,0} read below {3,3}.
namespace hash_algorithm {
enum : uint8_t { none = 0, sha1 = 2, sha224 = 3, sha256 = 4, sha384 = 5, sha512 = 6 };
}

// {hash, signature}, in this order on the wire and in memory.
struct signature_and_hash_algorithm {
    uint8_t hash = 0;
    uint8_t signature = 0;

    friend constexpr bool operator==(const signature_and_hash_algorithm&,
                                     const signature_and_hash_algorithm&) = default;
};

// The pairs the system offers and accepts, in order of preference: ECDSA then RSA, each with SHA-512, SHA-384,
// SHA-256, SHA-224 and SHA-1.
inline constexpr signature_and_hash_algorithm supported_signature_algorithms[10] = {
    {6, 3}, {5, 3}, {4, 3}, {3, 3}, {2, 3}, {6, 1}, {5, 1}, {4, 1}, {3, 1}, {2, 1},
};

namespace client_certificate_type {
enum : uint8_t { rsa_sign = 1, ecdsa_sign = 64 };
}
inline constexpr uint8_t supported_certificate_types[2] = {client_certificate_type::ecdsa_sign,
                                                           client_certificate_type::rsa_sign};

namespace ec_point_format {
enum : uint8_t { uncompressed = 0, ansiX962_compressed_prime = 1 };
}

namespace compression_method {
enum : uint8_t { null = 0 };
}

namespace ec_curve_type {
enum : uint8_t { explicit_prime = 1, explicit_char2 = 2, named_curve = 3 };
}
namespace ec_basis_type {
enum : uint8_t { trinomial = 1, pentanomial = 2 };
}

namespace handshake_type {
enum : uint8_t {
    client_hello = 1,
    server_hello = 2,
    hello_verify_request = 3,
    certificate = 11,
    server_key_exchange = 12,
    certificate_request = 13,
    server_hello_done = 14,
    certificate_verify = 15,
    client_key_exchange = 16,
    finished = 20,
};
}

// Record content types.
namespace content_type {
enum : uint8_t { change_cipher_spec = 20, alert = 21, handshake = 22, application_data = 23 };
}

namespace extension_type {
enum : uint16_t {
    server_name = 0,
    elliptic_curves = 10,
    ec_point_formats = 11,
    signature_algorithms = 13,
    use_srtp = 14,
    application_layer_protocol_negotiation = 16,
    extended_master_secret = 23,
    renegotiation_info = 0xFF01,
};
}

// A hello random: bytes 0-3 the wall-clock time as unsigned 32-bit seconds since 1970, big-endian; bytes 4-31
// from the secure random generator.
struct random {
    unsigned char bytes[32] = {};

    array_const_ref<unsigned char> view() const noexcept { return {bytes, 32}; }
    friend bool operator==(const random&, const random&) = default;
};

void generate_random(random& out);

}  // namespace zel::protocol::tls
