// The one-line log text of STUN messages and the printers of single attributes.

#include <cstring>

#include "zel_net_stun.h"
#include "zel_number.h"

namespace zel::network::stun {

namespace {

uint32_t load32(const unsigned char* p) noexcept {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

void append_decimal(string& out, uint64_t value) {
    fixed_string text;
    text.append_uint64(value);
    out.append(text.view());
}

array_const_ref<unsigned char> value_of(const byte_array& area, attribute_slot slot) noexcept {
    return {area.data() + slot.value_offset(), slot.length};
}

void append_label(string& out, array_const_ref<char> name) {
    out.append(name);
    out.append(": ", 2);
}

void append_hex_value(const byte_array& area, string& out, attribute_slot slot) {
    out.append_hex(value_of(area, slot), false);
}

// "stored=xor(decoded)", or hex when the value is no address value.
void append_xor_address_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                                  const cookie_and_transaction_id& key) {
    append_label(out, name);
    address endpoint;
    if (!parse_address_attribute(endpoint, area, slot.value_offset(), slot.length))
        return append_hex_value(area, out, slot);
    endpoint.to_string(out);
    out.append("=xor(", 5);
    xor_address(endpoint, key);
    endpoint.to_string(out);
    out.push_back(')');
}

// A fixed-size number in decimal, else hex.
void append_number_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                             int32_t size, uint64_t value) {
    append_label(out, name);
    if (slot.length == size)
        append_decimal(out, value);
    else
        append_hex_value(area, out, slot);
}

}  // namespace

string message_class_name(message_class c) {
    switch (c) {
        case message_class::request:
            return "Request";
        case message_class::indication:
            return "Indication";
        case message_class::success:
            return "Success";
        case message_class::error:
            return "Error";
    }
    string out("<Invalid Value> ");
    append_decimal(out, static_cast<uint32_t>(c));
    return out;
}

string method_name(method m) {
    switch (m) {
        case method::binding:
            return "Binding";
        case method::allocate:
            return "Allocate";
        case method::refresh:
            return "Refresh";
        case method::send:
            return "Send";
        case method::data:
            return "Data";
        case method::create_permission:
            return "Create Permission";
        case method::channel_bind:
            return "Channel Bind";
    }
    string out("<Uninterpreted Value> ");
    append_decimal(out, static_cast<uint32_t>(m));
    return out;
}

void append_transaction_id_text(string& out, const std::array<unsigned char, 4>& cookie,
                                const transaction_id_bytes& transaction_id) {
    if (cookie != standard_magic_cookie) out.append_hex(array_const_ref<unsigned char>(cookie.data(), 4), false);
    out.append_hex(array_const_ref<unsigned char>(transaction_id.data(), 12), false);
}

string transaction_id_text(const cookie_and_transaction_id& key) {
    std::array<unsigned char, 4> cookie;
    transaction_id_bytes id;
    std::memcpy(cookie.data(), key.data(), 4);
    std::memcpy(id.data(), key.data() + 4, 12);
    string out;
    append_transaction_id_text(out, cookie, id);
    return out;
}

void append_error_code_text(string& out, const error_code& value) {
    fixed_string number;
    number.append_int64(static_cast<int64_t>(value.error_class) * 100 + value.number);
    out.append(number.view());
    out.push_back(':');
    out.append(value.reason);
}

void append_address_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                              const cookie_and_transaction_id&) {
    address endpoint;
    const bool decoded = parse_address_attribute(endpoint, area, slot.value_offset(), slot.length);
    append_label(out, name);
    if (decoded)
        endpoint.to_string(out);
    else
        append_hex_value(area, out, slot);
}

void append_text_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                           const cookie_and_transaction_id&) {
    append_label(out, name);
    const array_const_ref<unsigned char> value = value_of(area, slot);
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(value.data()), value.size()));
}

void append_message_integrity_attribute(const byte_array& area, string& out, array_const_ref<char> name,
                                        attribute_slot slot, const cookie_and_transaction_id&) {
    append_label(out, name);
    append_hex_value(area, out, slot);
}

void append_error_code_attribute(const byte_array& area, string& out, array_const_ref<char> name, attribute_slot slot,
                                 const cookie_and_transaction_id&) {
    error_code value;
    const bool decoded = read_error_code(area, slot, value);
    append_label(out, name);
    if (decoded)
        append_error_code_text(out, value);
    else
        append_hex_value(area, out, slot);
}

string attributes_to_string(const byte_array& area, const cookie_and_transaction_id& key) {
    namespace type = attribute_type;
    string out;
    const unsigned char* p = area.data();
    const int32_t size = area.size();
    for (int32_t position = 0; size - position >= 4;) {
        const uint16_t code = static_cast<uint16_t>(p[position] << 8 | p[position + 1]);
        const attribute_slot slot{position, p[position + 2] << 8 | p[position + 3]};
        // A value running past the area ends the text (areas made by parse and the editor never do).
        if (slot.length > size - slot.value_offset()) break;
        if (position != 0) out.append("; ", 2);
        const unsigned char* value = p + slot.value_offset();
        switch (code) {
            case type::mapped_address:
                append_address_attribute(area, out, "mapped_address", slot, key);
                break;
            case type::response_address:
                append_address_attribute(area, out, "response_address", slot, key);
                break;
            case type::source_address:
                append_address_attribute(area, out, "source_address", slot, key);
                break;
            case type::changed_address:
                append_address_attribute(area, out, "changed_address", slot, key);
                break;
            case type::xor_mapped_address_obsolete:
                append_address_attribute(area, out, "xor_mapped_address_obsolete", slot, key);
                break;
            case type::alternate_server:
                append_address_attribute(area, out, "alternate_server", slot, key);
                break;
            case type::xor_mapped_address:
                append_xor_address_attribute(area, out, "xor_mapped_address", slot, key);
                break;
            case type::xor_peer_address:
                append_xor_address_attribute(area, out, "xor_peer_address", slot, key);
                break;
            case type::xor_relayed_address:
                append_xor_address_attribute(area, out, "xor_relayed_address", slot, key);
                break;
            case type::username:
                append_text_attribute(area, out, "username", slot, key);
                break;
            case type::realm:
                append_text_attribute(area, out, "realm", slot, key);
                break;
            case type::nonce:
                append_text_attribute(area, out, "nonce", slot, key);
                break;
            case type::software:
                append_text_attribute(area, out, "software", slot, key);
                break;
            case type::message_integrity:
                append_message_integrity_attribute(area, out, "message_integrity", slot, key);
                break;
            case type::data:
                append_message_integrity_attribute(area, out, "data", slot, key);
                break;
            case type::error_code:
                append_error_code_attribute(area, out, "error_info", slot, key);
                break;
            case type::lifetime:
                append_number_attribute(area, out, "lifetime", slot, 4, slot.length == 4 ? load32(value) : 0);
                break;
            case type::priority:
                append_number_attribute(area, out, "ice::priority", slot, 4, slot.length == 4 ? load32(value) : 0);
                break;
            case type::fingerprint:
                append_number_attribute(area, out, "fingerprint", slot, 4, slot.length == 4 ? load32(value) : 0);
                break;
            case type::ice_controlled:
            case type::ice_controlling: {
                const uint64_t number =
                    slot.length == 8 ? static_cast<uint64_t>(load32(value)) << 32 | load32(value + 4) : 0;
                append_number_attribute(
                    area, out, code == type::ice_controlled ? "ice::controlled" : "ice::controlling", slot, 8, number);
                break;
            }
            case type::channel_number:
                append_number_attribute(area, out, "channel_number", slot, 4,
                                        slot.length == 4 ? (value[0] << 8 | value[1]) : 0);
                break;
            case type::requested_transport:
                append_number_attribute(area, out, "requested_transport", slot, 4, slot.length == 4 ? value[0] : 0);
                break;
            case type::even_port:
                append_label(out, "even_port");
                if (slot.length == 1)
                    out.append((value[0] & 0x80) != 0 ? "yes" : "no");
                else
                    append_hex_value(area, out, slot);
                break;
            case type::dont_fragment:
                out.append("dont_fragment: yes");
                break;
            case type::use_candidate:
                out.append("ice::use_candidate: yes");
                break;
            default:
                break;
        }
        position = slot.value_offset() + ((slot.length + 3) & ~3);
    }
    return out;
}

string message::to_string() const {
    string out = message_class_name(message_class);
    out.push_back(' ');
    out.append(method_name(method));
    out.append("; Id: ");
    append_transaction_id_text(out, magic_cookie, transaction_id);
    out.append(" {", 2);
    out.append(attributes_to_string(attributes, cookie_and_id()));
    out.push_back('}');
    return out;
}

}  // namespace zel::network::stun
