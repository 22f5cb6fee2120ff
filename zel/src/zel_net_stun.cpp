#include "zel_net_stun.h"

#include <cstring>

#include "zel_bytes.h"
#include "zel_hash_crc32.h"
#include "zel_hash_md5.h"

namespace zel::network::stun {

namespace {

constexpr int32_t header_bytes = 20;
constexpr int32_t message_integrity_bytes = 24;  // header and 20-byte HMAC-SHA-1
constexpr int32_t fingerprint_bytes = 8;
constexpr uint32_t fingerprint_xor = 0x5354554E;

using mac = std::array<unsigned char, 20>;

uint16_t load16(const unsigned char* p) noexcept { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void store16(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void store32(unsigned char* p, uint32_t v) noexcept {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t load32(const unsigned char* p) noexcept {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

int32_t padded(int32_t length) noexcept { return (length + 3) & ~3; }

uint16_t encode_type(message_class c, method m) noexcept {
    const uint32_t mv = static_cast<uint32_t>(m) & 0xFFF;
    const uint32_t cv = static_cast<uint32_t>(c) & 3;
    return static_cast<uint16_t>((mv & 0xF) | (mv & 0x70) << 1 | (mv & 0xF80) << 2 | (cv & 1) << 4 | (cv & 2) << 7);
}

uint32_t decode_method(uint16_t type) noexcept { return (type & 0xF) | (type >> 1 & 0x70) | (type >> 2 & 0xF80); }

uint32_t decode_class(uint16_t type) noexcept { return (type >> 4 & 1) | (type >> 7 & 2); }

// The length field of a datagram that passes the framing checks shared by parse and looks_like_message, or -1.
int32_t framed_length(const unsigned char* bytes, int32_t length) noexcept {
    if (bytes == nullptr || length < header_bytes || (bytes[0] & 0xC0) != 0) return -1;
    const int32_t field = load16(bytes + 2);
    if ((field & 3) != 0 || header_bytes + field > length) return -1;
    return field;
}

integrity_check compare_keyed(const mac& received, array_const_ref<unsigned char> integrity_input,
                              const unsigned char* key, int32_t key_size) {
    key_state state(key, key_size);
    mac computed;
    state.put(integrity_input).finish(computed);
    const bool equal = bytes::constant_time_equals(array_const_ref<unsigned char>(computed.data(), 20),
                                                   array_const_ref<unsigned char>(received.data(), 20));
    explicit_bzero(computed.data(), computed.size());
    return equal ? integrity_check::matches : integrity_check::mismatch;
}

// MD5(username ":" realm ":" password).
void long_term_key(std::array<unsigned char, 16>& key, array_const_ref<char> realm, array_const_ref<char> username,
                   array_const_ref<char> password) {
    const auto bytes_of = [](array_const_ref<char> text) {
        return array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    hash::md5::computer_optimized md5;
    md5.put(bytes_of(username)).put(':').put(bytes_of(realm)).put(':').put(bytes_of(password)).finish(key);
}

const unsigned char* bytes_of(array_const_ref<char> text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

cookie_and_transaction_id message::cookie_and_id() const noexcept {
    cookie_and_transaction_id key;
    std::memcpy(key.data(), magic_cookie.data(), 4);
    std::memcpy(key.data() + 4, transaction_id.data(), 12);
    return key;
}

bool looks_like_message(const unsigned char* bytes, int32_t length) noexcept {
    if (framed_length(bytes, length) < 0) return false;
    const uint32_t m = decode_method(load16(bytes));
    return (m >= 1 && m <= 4) || (m >= 6 && m <= 12);
}

bool message::parse(message& out, byte_array& integrity_input, const unsigned char* bytes, int32_t length) {
    const int32_t area_length = framed_length(bytes, length);
    if (area_length < 0) return false;
    const unsigned char* area = bytes + header_bytes;

    // Walk and check everything before any output changes.
    int32_t integrity_start = -1;
    int32_t integrity_end = 0;
    int32_t fingerprint_start = -1;
    for (int32_t position = 0; area_length - position >= 4;) {
        const uint16_t type = load16(area + position);
        const int32_t value_length = load16(area + position + 2);
        const int32_t end = position + 4 + padded(value_length);
        if (end > area_length) return false;
        if (type == attribute_type::fingerprint) {
            // RFC 5389 15.5: the last attribute, the CRC-32 of the message before it.
            if (end != area_length || value_length != 4) return false;
            hash::crc32 crc;
            crc.put(bytes, header_bytes + position);
            if ((crc.finish() ^ fingerprint_xor) != load32(area + position + 4)) return false;
            fingerprint_start = position;
        } else if (type == attribute_type::message_integrity && integrity_start < 0) {
            integrity_start = position;
            integrity_end = end;
        }
        position = end;
    }

    if (integrity_start < 0) {
        out.attributes.assign(array_const_ref<unsigned char>(area, area_length));
        integrity_input.assign(array_const_ref<unsigned char>(bytes, header_bytes));
        store16(integrity_input.data() + 2, 0);
    } else {
        // Only a FINGERPRINT survives behind MESSAGE-INTEGRITY.
        out.attributes.assign(array_const_ref<unsigned char>(area, integrity_end));
        if (fingerprint_start >= integrity_end)
            out.attributes.append(array_const_ref<unsigned char>(area + fingerprint_start, fingerprint_bytes));
        integrity_input.assign(array_const_ref<unsigned char>(bytes, header_bytes + integrity_start));
        store16(integrity_input.data() + 2, static_cast<uint32_t>(integrity_end));
    }
    const uint16_t type = load16(bytes);
    out.message_class = static_cast<stun::message_class>(decode_class(type));
    out.method = static_cast<stun::method>(decode_method(type));
    std::memcpy(out.magic_cookie.data(), bytes + 4, 4);
    std::memcpy(out.transaction_id.data(), bytes + 8, 12);
    return true;
}

void message::serialize(const message& m, key_state* key, bool fingerprint, byte_array& out) {
    const int32_t start = out.size();
    const int32_t area_length = m.attributes.size();
    const int32_t integrity_size = key != nullptr ? message_integrity_bytes : 0;
    const int32_t fingerprint_size = fingerprint ? fingerprint_bytes : 0;
    out.resize(start + header_bytes + area_length + integrity_size + fingerprint_size);

    unsigned char* p = out.data() + start;
    store16(p, encode_type(m.message_class, m.method));
    store16(p + 2, static_cast<uint32_t>(area_length + integrity_size));
    std::memcpy(p + 4, m.magic_cookie.data(), 4);
    std::memcpy(p + 8, m.transaction_id.data(), 12);
    if (area_length > 0) std::memcpy(p + header_bytes, m.attributes.data(), static_cast<size_t>(area_length));
    int32_t end = header_bytes + area_length;

    if (key != nullptr) {
        key->put(p, end);
        mac digest;
        key->finish(digest);
        store16(p + end, attribute_type::message_integrity);
        store16(p + end + 2, 20);
        std::memcpy(p + end + 4, digest.data(), 20);
        explicit_bzero(digest.data(), digest.size());
        end += message_integrity_bytes;
    }
    store16(p + 2, static_cast<uint32_t>(area_length + integrity_size + fingerprint_size));
    if (fingerprint) {
        hash::crc32 crc;
        crc.put(p, end);
        store16(p + end, attribute_type::fingerprint);
        store16(p + end + 2, 4);
        store32(p + end + 4, crc.finish() ^ fingerprint_xor);
    }
}

void message::serialize_plain(const message& m, byte_array& out, bool fingerprint) {
    serialize(m, nullptr, fingerprint, out);
}

void message::serialize_short_term(const message& m, byte_array& out, array_const_ref<char> password,
                                   bool fingerprint) {
    key_state key(bytes_of(password), password.size());
    serialize(m, &key, fingerprint, out);
}

void message::serialize_long_term(const message& m, byte_array& out, array_const_ref<char> realm,
                                  array_const_ref<char> username, array_const_ref<char> password, bool fingerprint) {
    std::array<unsigned char, 16> digest;
    long_term_key(digest, realm, username, password);
    key_state key(digest.data(), 16);
    explicit_bzero(digest.data(), digest.size());
    serialize(m, &key, fingerprint, out);
}

integrity_check message::check_integrity_short_term(const message& m, array_const_ref<unsigned char> integrity_input,
                                                    array_const_ref<char> password) {
    mac received;
    if (!find_message_integrity(m.attributes, received)) return integrity_check::absent;
    return compare_keyed(received, integrity_input, bytes_of(password), password.size());
}

integrity_check message::check_integrity_long_term(const message& m, array_const_ref<unsigned char> integrity_input,
                                                   array_const_ref<char> realm, array_const_ref<char> username,
                                                   array_const_ref<char> password) {
    mac received;
    if (!find_message_integrity(m.attributes, received)) return integrity_check::absent;
    if (compare_keyed(received, integrity_input, bytes_of(password), password.size()) == integrity_check::matches)
        return integrity_check::matches;
    std::array<unsigned char, 16> key;
    long_term_key(key, realm, username, password);
    const integrity_check result = compare_keyed(received, integrity_input, key.data(), 16);
    explicit_bzero(key.data(), key.size());
    return result == integrity_check::matches ? integrity_check::matches_long_term : integrity_check::mismatch;
}

// ---- the attribute area ------------------------------------------------------------------------------------

attribute_slot find_attribute(const byte_array& area, uint16_t type) noexcept {
    const int32_t size = area.size();
    const unsigned char* p = area.data();
    for (int32_t position = 0; size - position >= 4;) {
        const int32_t length = load16(p + position + 2);
        if (load16(p + position) == type) return {position, length};
        position += 4 + padded(length);
    }
    return {size, 0};
}

attribute_slot append_attribute(byte_array& area, uint16_t type) {
    const int32_t offset = area.size();
    unsigned char header[4];
    store16(header, type);
    store16(header + 2, 0);
    area.append(header, 4);
    return {offset, 0};
}

attribute_slot find_or_append_attribute(byte_array& area, uint16_t type) {
    const attribute_slot found = find_attribute(area, type);
    if (found.offset < area.size()) return found;
    return append_attribute(area, type);
}

namespace {
void replace_value(byte_array& area, attribute_slot slot, const unsigned char* bytes, int32_t size) {
    area.replace(slot.value_offset(), slot.length, array_const_ref<unsigned char>(bytes, size));
}
}  // namespace

void write_uint32(byte_array& area, attribute_slot slot, uint32_t value) {
    unsigned char v[4];
    store32(v, value);
    replace_value(area, slot, v, 4);
}

void write_uint64(byte_array& area, attribute_slot slot, uint64_t value) {
    unsigned char v[8];
    store32(v, static_cast<uint32_t>(value >> 32));
    store32(v + 4, static_cast<uint32_t>(value));
    replace_value(area, slot, v, 8);
}

void write_protocol(byte_array& area, attribute_slot slot, uint8_t protocol) {
    const unsigned char v[4] = {protocol, 0, 0, 0};
    replace_value(area, slot, v, 4);
}

void write_uint16_word(byte_array& area, attribute_slot slot, uint16_t value) {
    unsigned char v[4] = {};
    store16(v, value);
    replace_value(area, slot, v, 4);
}

void write_bytes(byte_array& area, attribute_slot slot, array_const_ref<unsigned char> bytes) {
    replace_value(area, slot, bytes.data(), bytes.size());
}

void write_bytes(byte_array& area, attribute_slot slot, array_const_ref<char> text) {
    replace_value(area, slot, bytes_of(text), text.size());
}

void write_error_code(byte_array& area, attribute_slot slot, const error_code& value) {
    byte_array v;
    v.resize(4 + value.reason.size());
    store32(v.data(), static_cast<uint32_t>(value.error_class) << 8 | static_cast<uint32_t>(value.number));
    if (!value.reason.empty()) std::memcpy(v.data() + 4, value.reason.data(), static_cast<size_t>(value.reason.size()));
    replace_value(area, slot, v.data(), v.size());
}

void write_address_attribute(byte_array& area, attribute_slot slot, const address& endpoint) {
    unsigned char v[20] = {};
    store16(v + 2, endpoint.port);
    if (endpoint.ipv6.is_unspecified()) {
        v[1] = 1;
        store32(v + 4, endpoint.ipv4.value);
        replace_value(area, slot, v, 8);
    } else {
        v[1] = 2;
        for (int i = 0; i < 8; ++i) store16(v + 4 + 2 * i, endpoint.ipv6.words[i]);
        replace_value(area, slot, v, 20);
    }
}

attribute_slot finish_attribute(byte_array& area, attribute_slot slot, int32_t length_before, int32_t padding_before) {
    const int32_t length = slot.length + (area.size() - length_before);
    const int32_t padding = padding_for(length);
    const unsigned char zeros[3] = {};
    area.replace(slot.value_offset() + length, padding_before, array_const_ref<unsigned char>(zeros, padding));
    store16(area.data() + slot.offset + 2, static_cast<uint32_t>(length));
    return {slot.offset, length};
}

void set_message_integrity(byte_array& area, const std::array<unsigned char, 20>& value) {
    set_attribute(area, attribute_type::message_integrity, [&](attribute_slot slot) {
        write_bytes(area, slot, array_const_ref<unsigned char>(value.data(), 20));
    });
}

void set_fingerprint(byte_array& area, uint32_t value) {
    set_attribute(area, attribute_type::fingerprint, [&](attribute_slot slot) { write_uint32(area, slot, value); });
}

namespace {
bool inside(const byte_array& area, int32_t value_offset, int32_t length) noexcept {
    return value_offset >= 0 && length >= 0 && value_offset <= area.size() && length <= area.size() - value_offset;
}
}  // namespace

bool read_uint32(const byte_array& area, attribute_slot slot, uint32_t& out) noexcept {
    if (slot.length != 4 || !inside(area, slot.value_offset(), 4)) return false;
    out = load32(area.data() + slot.value_offset());
    return true;
}

bool read_uint64(const byte_array& area, attribute_slot slot, uint64_t& out) noexcept {
    if (slot.length != 8 || !inside(area, slot.value_offset(), 8)) return false;
    const unsigned char* p = area.data() + slot.value_offset();
    out = static_cast<uint64_t>(load32(p)) << 32 | load32(p + 4);
    return true;
}

bool read_error_code(const byte_array& area, attribute_slot slot, error_code& out) {
    if (slot.length < 4 || !inside(area, slot.value_offset(), slot.length)) return false;
    const unsigned char* p = area.data() + slot.value_offset();
    out.error_class = p[2] & 7;
    out.number = p[3];
    out.reason.assign(array_const_ref<char>(reinterpret_cast<const char*>(p + 4), slot.length - 4));
    return true;
}

void read_bytes(const byte_array& area, attribute_slot slot, byte_array& out) {
    if (!inside(area, slot.value_offset(), slot.length)) return out.clear();
    out.assign(array_const_ref<unsigned char>(area.data() + slot.value_offset(), slot.length));
}

void read_bytes(const byte_array& area, attribute_slot slot, string& out) {
    if (!inside(area, slot.value_offset(), slot.length)) return out.clear();
    out.assign(array_const_ref<char>(reinterpret_cast<const char*>(area.data() + slot.value_offset()), slot.length));
}

bool parse_address_attribute(address& out, const byte_array& area, int32_t value_offset, int32_t length) noexcept {
    if (!inside(area, value_offset, length)) return false;
    const unsigned char* p = area.data() + value_offset;
    if (length == 8 && p[1] == 1) {
        out.port = load16(p + 2);
        out.ipv4.value = load32(p + 4);
        return true;
    }
    if (length == 20 && p[1] == 2) {
        out.port = load16(p + 2);
        for (int i = 0; i < 8; ++i) out.ipv6.words[i] = load16(p + 4 + 2 * i);
        return true;
    }
    return false;
}

bool find_message_integrity(const byte_array& area, std::array<unsigned char, 20>& out) noexcept {
    const attribute_slot slot = find_attribute(area, attribute_type::message_integrity);
    if (slot.length != 20 || !inside(area, slot.value_offset(), 20)) return false;
    std::memcpy(out.data(), area.data() + slot.value_offset(), 20);
    return true;
}

bool xor_address(address& endpoint, const cookie_and_transaction_id& key) noexcept {
    endpoint.port ^= 0x2112;
    if (endpoint.ipv6.is_unspecified()) {
        endpoint.ipv4.value ^= 0x2112A442u;
    } else {
        for (int i = 0; i < 8; ++i) endpoint.ipv6.words[i] ^= load16(key.data() + 2 * i);
    }
    return true;
}

}  // namespace zel::network::stun
