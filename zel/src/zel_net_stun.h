#pragma once
// STUN and TURN messages (RFC 5389 framing, the TURN methods of RFC 5766, the ICE attributes of RFC 8445 and
// the address attributes of RFC 3489): a plain value holding the header fields and the raw attribute area,
// its decoder and encoder with MESSAGE-INTEGRITY and FINGERPRINT, the integrity checks with short-term and
// long-term credentials, an in-place editor and value codecs for the attribute area, and the one-line log text.
//
// Guarantees: the decoder never throws on any input and reads only inside the datagram; a failed decode leaves
// both outputs untouched; a datagram that carries a FINGERPRINT decodes only when the FINGERPRINT is the last
// attribute and matches, so a caller telling STUN from other traffic on one port can rely on it. MACs are
// compared in constant time. Key material prepared here is wiped before it is released. Messages are values
// used by one thread at a time; nothing here keeps shared state.

#include <array>
#include <cstdint>

#include "zel_array.h"
#include "zel_hash_hmac.h"
#include "zel_net_address.h"

namespace zel::network::stun {

// The two class bits of the type word read as a number.
enum class message_class : uint32_t { request = 0, indication = 1, success = 2, error = 3 };

// A 12-bit method number; other numbers than the named ones are kept as they are.
enum class method : uint32_t {
    binding = 1,
    allocate = 3,
    refresh = 4,
    send = 6,
    data = 7,
    create_permission = 8,
    channel_bind = 9,
};

namespace attribute_type {
inline constexpr uint16_t mapped_address = 0x0001;
inline constexpr uint16_t response_address = 0x0002;
inline constexpr uint16_t source_address = 0x0004;
inline constexpr uint16_t changed_address = 0x0005;
inline constexpr uint16_t username = 0x0006;
inline constexpr uint16_t message_integrity = 0x0008;
inline constexpr uint16_t error_code = 0x0009;
inline constexpr uint16_t channel_number = 0x000C;
inline constexpr uint16_t lifetime = 0x000D;
inline constexpr uint16_t xor_peer_address = 0x0012;
inline constexpr uint16_t data = 0x0013;
inline constexpr uint16_t realm = 0x0014;
inline constexpr uint16_t nonce = 0x0015;
inline constexpr uint16_t xor_relayed_address = 0x0016;
inline constexpr uint16_t even_port = 0x0018;
inline constexpr uint16_t requested_transport = 0x0019;
inline constexpr uint16_t dont_fragment = 0x001A;
inline constexpr uint16_t xor_mapped_address = 0x0020;
inline constexpr uint16_t priority = 0x0024;
inline constexpr uint16_t use_candidate = 0x0025;
inline constexpr uint16_t xor_mapped_address_obsolete = 0x8020;
inline constexpr uint16_t software = 0x8022;
inline constexpr uint16_t alternate_server = 0x8023;
inline constexpr uint16_t fingerprint = 0x8028;
inline constexpr uint16_t ice_controlled = 0x8029;
inline constexpr uint16_t ice_controlling = 0x802A;
}  // namespace attribute_type

// The cookie of RFC 5389 messages, as on the wire.
inline constexpr std::array<unsigned char, 4> standard_magic_cookie = {0x21, 0x12, 0xA4, 0x42};

using transaction_id_bytes = std::array<unsigned char, 12>;
// The 4 cookie bytes followed by the 12 transaction id bytes: what the XOR address values are combined with.
using cookie_and_transaction_id = std::array<unsigned char, 16>;

// An ERROR-CODE value: the hundreds digit, the rest (0-99 when sent; up to 255 read back) and the reason.
struct error_code {
    int32_t error_class = 0;
    int32_t number = 0;
    string reason;
};

// Where an attribute lies in an area: the offset of its 4-byte header and its value length. A lookup that finds
// nothing gives the area's length and 0.
struct attribute_slot {
    int32_t offset = 0;
    int32_t length = 0;

    int32_t value_offset() const noexcept { return offset + 4; }
    friend bool operator==(const attribute_slot&, const attribute_slot&) = default;
};

enum class integrity_check : uint32_t { matches = 0, matches_long_term = 1, absent = 2, mismatch = 3 };

// The key state that signs messages: an HMAC-SHA-1 keyed once, re-armed after each message, wiped when
// destroyed.
using key_state = hash::hmac_sha1;

struct message {
    stun::message_class message_class = stun::message_class::request;
    stun::method method = stun::method::binding;
    std::array<unsigned char, 4> magic_cookie = standard_magic_cookie;
    transaction_id_bytes transaction_id = {};
    // The attribute area, byte for byte as on the wire: whole attributes with their padding.
    byte_array attributes;

    // Decodes a datagram. On success replaces `out` and sets `integrity_input` to the bytes the
    // MESSAGE-INTEGRITY was computed over (the 20-byte header with length 0 when there is none). Fails for
    // a datagram shorter than 20 bytes or than its length field says, a set top bit in byte 0, a length field
    // that is not a multiple of 4, an attribute running past the area, and a FINGERPRINT that is not the last
    // attribute, not 4 bytes long or not the CRC-32 of the datagram before it XOR 0x5354554E. Attributes after
    // MESSAGE-INTEGRITY other than FINGERPRINT are dropped; the magic cookie is not checked.
    static bool parse(message& out, byte_array& integrity_input, const unsigned char* bytes, int32_t length);

    // Appends the encoded message to `out` (its earlier content stays in front). With a key state it adds
    // MESSAGE-INTEGRITY, with `fingerprint` a FINGERPRINT after it. The key state is left ready for the next
    // message.
    static void serialize(const message& m, key_state* key, bool fingerprint, byte_array& out);
    static void serialize_plain(const message& m, byte_array& out, bool fingerprint);
    // Keyed by the password bytes as given.
    static void serialize_short_term(const message& m, byte_array& out, array_const_ref<char> password,
                                     bool fingerprint);
    // Keyed by MD5(username ":" realm ":" password), the three texts byte for byte.
    static void serialize_long_term(const message& m, byte_array& out, array_const_ref<char> realm,
                                    array_const_ref<char> username, array_const_ref<char> password, bool fingerprint);

    // `absent` unless the message has a MESSAGE-INTEGRITY of exactly 20 bytes; then `matches` or `mismatch`.
    static integrity_check check_integrity_short_term(const message& m, array_const_ref<unsigned char> integrity_input,
                                                      array_const_ref<char> password);
    // Tries the password as given first (`matches`), then the long-term key (`matches_long_term`).
    static integrity_check check_integrity_long_term(const message& m, array_const_ref<unsigned char> integrity_input,
                                                     array_const_ref<char> realm, array_const_ref<char> username,
                                                     array_const_ref<char> password);

    // One log line: class, method, transaction id and the attributes.
    string to_string() const;

    cookie_and_transaction_id cookie_and_id() const noexcept;
};

// The quick test that tells STUN from media on one port: at least 20 bytes, the two top bits of byte 0 clear,
// a length field that is a multiple of 4 and fits the datagram, a method in 1..4 or 6..12. Never allocates.
bool looks_like_message(const unsigned char* bytes, int32_t length) noexcept;

// ---- the attribute area ------------------------------------------------------------------------------------
// The walkers and the editor assume a well-formed area (one produced by parse or by the editor); they never
// step outside the area.

attribute_slot find_attribute(const byte_array& area, uint16_t type) noexcept;
// Appends a header with value length 0.
attribute_slot append_attribute(byte_array& area, uint16_t type);
attribute_slot find_or_append_attribute(byte_array& area, uint16_t type);

// Value writers replace the slot's value bytes in place (the area grows or shrinks); every write is the
// sequence find_or_append_attribute, a writer, finish_attribute.
void write_uint32(byte_array& area, attribute_slot slot, uint32_t value);
void write_uint64(byte_array& area, attribute_slot slot, uint64_t value);
void write_protocol(byte_array& area, attribute_slot slot, uint8_t protocol);
void write_uint16_word(byte_array& area, attribute_slot slot, uint16_t value);
void write_bytes(byte_array& area, attribute_slot slot, array_const_ref<unsigned char> bytes);
void write_bytes(byte_array& area, attribute_slot slot, array_const_ref<char> text);
void write_error_code(byte_array& area, attribute_slot slot, const error_code& value);
// 8 bytes for an endpoint without IPv6 address, else 20.
void write_address_attribute(byte_array& area, attribute_slot slot, const address& endpoint);

// The padding a value length needs.
constexpr int32_t padding_for(int32_t length) noexcept { return 3 - ((length + 3) & 3); }
// After a writer: stores the new value length in the header and sets the padding behind the value to what the
// new length needs. `length_before` and `padding_before` are the area's length and the slot's padding before
// the writer ran. Returns the slot with its new length.
attribute_slot finish_attribute(byte_array& area, attribute_slot slot, int32_t length_before, int32_t padding_before);

// The editor's sequence for one attribute: find or append it, let `write` replace the value of the slot it is
// given, then finish it. Returns the finished slot.
template <class Writer>
attribute_slot set_attribute(byte_array& area, uint16_t type, Writer&& write) {
    const attribute_slot slot = find_or_append_attribute(area, type);
    const int32_t length_before = area.size();
    write(slot);
    return finish_attribute(area, slot, length_before, padding_for(slot.length));
}

void set_message_integrity(byte_array& area, const std::array<unsigned char, 20>& value);
void set_fingerprint(byte_array& area, uint32_t value);

// Value readers; false for a wrong length (or family).
bool read_uint32(const byte_array& area, attribute_slot slot, uint32_t& out) noexcept;
bool read_uint64(const byte_array& area, attribute_slot slot, uint64_t& out) noexcept;
bool read_error_code(const byte_array& area, attribute_slot slot, error_code& out);
void read_bytes(const byte_array& area, attribute_slot slot, byte_array& out);
void read_bytes(const byte_array& area, attribute_slot slot, string& out);
// Family 1 with 8 bytes or family 2 with 20 bytes; sets the port and that family's address only (callers
// hand it an empty endpoint), else false with the endpoint untouched. No XOR is undone.
bool parse_address_attribute(address& out, const byte_array& area, int32_t value_offset, int32_t length) noexcept;
// The value of the first MESSAGE-INTEGRITY attribute when it has exactly 20 bytes; the buffer is written only
// then.
bool find_message_integrity(const byte_array& area, std::array<unsigned char, 20>& out) noexcept;

// XORs the port with 0x2112 and the address with the cookie (IPv4) or with cookie and transaction id (IPv6).
// The same call encodes and decodes. Always true.
bool xor_address(address& endpoint, const cookie_and_transaction_id& key) noexcept;

// ---- log text ---------------------------------------------------------------------------------------------

string message_class_name(message_class c);
string method_name(method m);
// Upper-case hex: the cookie only when it differs from the standard one, then the transaction id.
string transaction_id_text(const cookie_and_transaction_id& key);
void append_transaction_id_text(string& out, const std::array<unsigned char, 4>& cookie,
                                const transaction_id_bytes& transaction_id);
string attributes_to_string(const byte_array& area, const cookie_and_transaction_id& key);

// The printers of single attributes: each appends the name, ": " and the value text; a value that does not
// decode is printed in upper-case hex.
void append_address_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                              const cookie_and_transaction_id& key);
void append_text_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                           const cookie_and_transaction_id& key);
void append_message_integrity_attribute(const byte_array& area, string& out, array_const_ref<char> name,
                                        attribute_slot slot, const cookie_and_transaction_id& key);
void append_error_code_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                                 const cookie_and_transaction_id& key);
// class x 100 + number, ":", the reason.
void append_error_code_text(string& out, const error_code& value);

}  // namespace zel::network::stun
