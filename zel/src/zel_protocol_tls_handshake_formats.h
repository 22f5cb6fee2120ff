#pragma once
// The byte layout of the handshake messages both sides write and read, and the entries and flights in which
// whole messages travel between a handshake and its transport.
//
// Readers return false on malformed input and nothing else; they fill their record only on success (a
// failed read leaves it unchanged) and never read past their view. Writers do not fail: a vector whose body
// is outside its bounds is left out, so callers validate what they write.

#include <cstdint>

#include "zel_array.h"
#include "zel_protocol_tls_hello_extensions.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls {

using byte_view = array_const_ref<unsigned char>;

struct client_hello {
    int32_t datagram = 0;  // 1 for DTLS; set by the owner, never sent
    protocol_version client_version;
    tls::random random;
    int32_t session_id_length = 0;
    unsigned char session_id[32] = {};
    zel::byte_array cookie;  // DTLS only
    zel::array<cipher_suite> cipher_suites;
    zel::byte_array compression_methods;
    hello_extensions extensions;

    void write(zel::byte_array& out) const;
    // Reads a whole body; the extension block is read from all bytes behind compression_methods.
    bool read(byte_view body);
};

struct server_hello {
    int32_t datagram = 0;
    protocol_version server_version;
    tls::random random;
    int32_t session_id_length = 0;
    unsigned char session_id[32] = {};
    cipher_suite suite;
    uint8_t compression_method = 0;
    hello_extensions extensions;

    void write(zel::byte_array& out) const;
    bool read(byte_view body);
};

// DTLS. The version is kept exactly as received.
struct hello_verify_request {
    protocol_version server_version;
    zel::byte_array cookie;

    // Nothing may follow the cookie.
    bool read(byte_view body);
};

// Unsigned big-endian integers as on the wire. `signed_params` is set by `read`: the exact bytes read, which
// the ServerKeyExchange signature covers.
struct server_dh_params {
    zel::byte_array dh_p, dh_g, dh_Ys;
    zel::byte_array signed_params;

    void write(zel::byte_array& out) const;
    bool read(byte_view in, byte_view& rest);
};

struct ec_parameters {
    uint8_t curve_type = 255;
    zel::byte_array prime_p;
    uint16_t m = 0;
    uint8_t basis = 255;
    zel::byte_array k, k2, k3;  // k is k1 for a pentanomial
    zel::byte_array a, b, base, order, cofactor;
    tls::named_curve named_curve = 0;

    void write(zel::byte_array& out) const;
    bool read(byte_view in, byte_view& rest);
};

struct server_ecdh_params {
    ec_parameters curve_params;
    zel::byte_array public_point;
    zel::byte_array signed_params;

    void write(zel::byte_array& out) const;
    bool read(byte_view in, byte_view& rest);
};

// The algorithm pair is on the wire only when `version` is at least {3,3}; below it reads {0,0}.
struct digitally_signed {
    protocol_version version;
    signature_and_hash_algorithm algorithm;
    zel::byte_array signature;

    void write(zel::byte_array& out) const;
    // The caller checks what follows.
    bool read(byte_view in, byte_view& rest);
};

struct certificate_verify {
    digitally_signed element;

    // `element.version` selects the layout; nothing may follow the element.
    bool read(byte_view body);
};

struct certificate_request {
    protocol_version version;
    zel::byte_array certificate_types;
    zel::array<signature_and_hash_algorithm> supported_signature_algorithms;  // {3,3} and later
    zel::array<zel::byte_array> certificate_authorities;                      // DER distinguished names

    void write(zel::byte_array& out) const;
    bool read(byte_view body);
};

// Certificate body: DER certificates, leaf first. An empty list is written as 00 00 00.
void write_certificate_list(const zel::array<zel::byte_array>& certificates, zel::byte_array& out);
bool read_certificate_list(byte_view body, zel::array<zel::byte_array>& certificates, byte_view& rest);

// One vector ⟨1, 0, 255⟩ or ⟨2, 0, 65535⟩; a longer value writes nothing.
void write_opaque8(byte_view value, zel::byte_array& out);
void write_opaque16(byte_view value, zel::byte_array& out);
// A ClientKeyExchange value: an empty body is an empty value; otherwise one vector ⟨1, 1, 255⟩ or
// ⟨2, 1, 65535⟩, and the caller checks what follows.
bool read_optional_opaque8(byte_view body, zel::byte_array& value, byte_view& rest);
bool read_optional_opaque16(byte_view body, zel::byte_array& value, byte_view& rest);

// Handshake message header: type (1 byte) and body length (3 bytes). `begin_handshake_message` appends the
// header with a placeholder length and returns where the body starts; `end_handshake_message` patches it.
int32_t begin_handshake_message(zel::byte_array& out, uint8_t type);
void end_handshake_message(zel::byte_array& out, int32_t body_start);
// The body of a whole received message of `type`: fails on another type, a short header, or a length that
// does not end exactly at the end of the view.
bool read_handshake_message(byte_view message, uint8_t type, byte_view& body);

// One handshake message (4-byte header and body) or the one byte of a change_cipher_spec, as a handshake and
// its transport exchange them.
struct handshake_message_entry {
    int32_t epoch = 0;
    uint16_t message_seq = 0;   // DTLS only
    uint8_t content_type = 22;  // 22 handshake, 20 change_cipher_spec
    zel::byte_array bytes;
};

// A flight, or a group of received messages handed up at once: at most five entries.
struct flight {
    static constexpr int32_t capacity = 5;
    int32_t size = 0;
    handshake_message_entry entries[capacity];

    bool empty() const noexcept { return size == 0; }
    bool full() const noexcept { return size == capacity; }
    // Appends the entry; false (and nothing appended) when the flight is full.
    bool push_back(handshake_message_entry entry);
    void clear() noexcept;
};

// The content type of entry `index`, or 255 outside the flight.
uint8_t flight_entry_type(const flight& f, int32_t index) noexcept;
// The handshake type (first byte) of entry `index` when it is a non-empty handshake entry, else 255.
uint8_t flight_message_type(const flight& f, int32_t index) noexcept;

}  // namespace zel::protocol::tls
