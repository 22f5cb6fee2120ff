#include "zel_asn1_text.h"

#include "zel_charset.h"
#include "zel_format.h"
#include "zel_hex.h"
#include "zel_stable_array.h"
#include "zel_unicode.h"
#include "zel_xml_tree.h"

namespace zel::asn1 {

namespace {

bool printable_member(unsigned char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ':
        case '\'':
        case '(':
        case ')':
        case '+':
        case ',':
        case '-':
        case '.':
        case '/':
        case ':':
        case '=':
        case '?':
            return true;
        default:
            return false;
    }
}

bool t61_differs_from_ascii(unsigned char c) noexcept {
    return (c >= 0x1C && c <= 0x1F) || c == 0x40 || (c >= 0x5B && c <= 0x5E) || c == 0x60 || (c >= 0x7B && c <= 0x7E) ||
           c >= 0x80;
}

bool starts_with(bytes_view bytes, std::initializer_list<unsigned char> prefix) noexcept {
    if (bytes.size() < static_cast<int32_t>(prefix.size())) return false;
    int32_t i = 0;
    for (unsigned char b : prefix)
        if (bytes[i++] != b) return false;
    return true;
}

bytes_view skip(bytes_view bytes, int32_t n) noexcept { return bytes_view(bytes.data() + n, bytes.size() - n); }

}  // namespace

bool enter_optional(uint32_t identifier, bytes_view* der, bytes_view* out) noexcept {
    if (der->empty()) return true;
    uint32_t found;
    if (!consume_identifier(found, *der)) return false;
    if (found != identifier) return true;
    int32_t length;
    if (!consume_length(length, *der)) return false;
    if (out) *out = *der;
    return true;
}

void bit_string_to_xml(const bit_string& bits, xml::tree& node) {
    node.attributes.find_or_insert("PaddingBitCount").set_value_int(bits.unused_bits);
    string text;
    text.reserve(bits.bytes.size() * 2);
    hex::append_encoded(text, bytes_view(bits.bytes.data(), bits.bytes.size()), false);
    node.data = stable_array<char>::intern(text);
}

string& append_oid_text(string& out, array_const_ref<uint32_t> arcs) {
    for (int32_t i = 0; i < arcs.size(); ++i) {
        if (i != 0) out.push_back('.');
        format::format(out, "%{}", arcs[i]);
    }
    return out;
}

int32_t append_printable_string(string& out, bytes_view bytes, uint32_t replacement) {
    out.reserve(out.size() + bytes.size());
    int32_t errors = 0;
    for (unsigned char c : bytes) {
        if (printable_member(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            utf8::append_code_point(out, replacement);
            ++errors;
        }
    }
    return errors;
}

int32_t append_bmp_string(string& out, bytes_view bytes, uint32_t replacement) {
    if (bytes.empty()) return 0;
    if (bytes.size() == 1) return undecodable;
    if (starts_with(bytes, {0xFF, 0xFE}))
        return charset::convert(out, charset::utf_8, skip(bytes, 2), charset::utf_16le, replacement);
    if (starts_with(bytes, {0xFE, 0xFF})) bytes = skip(bytes, 2);
    return charset::convert(out, charset::utf_8, bytes, charset::utf_16be, replacement);
}

int32_t append_universal_string(string& out, bytes_view bytes) {
    if (bytes.empty()) return 0;
    if (bytes.size() < 4) return undecodable;
    if (starts_with(bytes, {0xFF, 0xFE, 0x00, 0x00}))
        return charset::convert(out, charset::utf_8, skip(bytes, 4), charset::utf_32le, 0xFFFD);
    if (starts_with(bytes, {0x00, 0x00, 0xFE, 0xFF})) bytes = skip(bytes, 4);
    return charset::convert(out, charset::utf_8, bytes, charset::utf_32be, 0xFFFD);
}

int32_t append_teletex_string(string& out, bytes_view bytes, uint32_t replacement) {
    return decode_t61(out, bytes, replacement);
}

int32_t decode_t61(string& out, bytes_view bytes, uint32_t replacement) {
    out.reserve(out.size() + bytes.size() + bytes.size() / 2);
    int32_t errors = 0;
    for (unsigned char c : bytes) {
        if (c == 0x0E || c == 0x0F || c == 0x1B) return undecodable;
        if (t61_differs_from_ascii(c)) {
            utf8::append_code_point(out, replacement);
            ++errors;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return errors;
}

}  // namespace zel::asn1
