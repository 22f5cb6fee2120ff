#pragma once
// ASN.1 values of certificates as text: directory strings (PrintableString, BMPString, UniversalString,
// TeletexString) decoded to UTF-8, object identifiers as dotted numbers, bit strings as nodes of the
// certificate's XML dump, and the reading step of an optional explicitly tagged element.
//
// The string decoders append to the caller's string and return an error count: 0 for clean text, the
// number of replaced characters otherwise, and 0x7FFFFFFF for input that cannot be decoded at all. A caller
// that needs clean text rejects any result but 0 and keeps its own copy of the string.

#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"

namespace zel::xml {
struct tree;
}

namespace zel::asn1 {

// The result of a decoder for input it cannot decode at all.
inline constexpr int32_t undecodable = 0x7FFFFFFF;

// Reads an optional element with the expected identifier from the front of *der. An empty view: true,
// nothing read. The identifier octets are consumed; unreadable ones give false. Another identifier: true, out
// unchanged (the element is absent; the caller re-reads its own copy of the view). The expected one: the
// length octets are consumed too, and false when they are unreadable or announce more bytes than remain;
// otherwise out (when given) is the view behind them, the element's content and what follows, and true.
bool enter_optional(uint32_t identifier, bytes_view* der, bytes_view* out) noexcept;

// Sets the node's attribute "PaddingBitCount" to the number of padding bits and its data to the bytes as
// upper-case hexadecimal, two digits per byte, interned.
void bit_string_to_xml(const bit_string& bits, xml::tree& node);

// Appends the arcs as unsigned decimals joined by "."; nothing for no arcs.
string& append_oid_text(string& out, array_const_ref<uint32_t> arcs);

// A-Z, a-z, 0-9, space and ' ( ) + , - . / : = ? are appended as they are; every other byte is replaced by
// the replacement code point (U+FFFD when it cannot be encoded) and counted.
int32_t append_printable_string(string& out, bytes_view bytes, uint32_t replacement);
// UTF-16: little-endian after a leading FF FE (skipped), big-endian after FE FF (skipped) and otherwise.
// Invalid units become the replacement and are counted. Empty input: 0; a single byte: undecodable.
int32_t append_bmp_string(string& out, bytes_view bytes, uint32_t replacement);
// UTF-32 with the replacement U+FFFD: little-endian after FF FE 00 00 (skipped), big-endian after 00 00 FE
// FF (skipped) and otherwise. Empty input: 0; one to three bytes: undecodable.
int32_t append_universal_string(string& out, bytes_view bytes);
// TeletexString (T.61) through decode_t61.
int32_t append_teletex_string(string& out, bytes_view bytes, uint32_t replacement);

// T.61 text to UTF-8. The shift and escape bytes 0x0E, 0x0F and 0x1B stop the decoding with undecodable
// (what was appended before stays); the bytes 0x1C-0x1F, 0x40, 0x5B-0x5E, 0x60, 0x7B-0x7E and 0x80 and above,
// whose T.61 meaning differs from ASCII, become the replacement (U+FFFD when it cannot be encoded) and are
// counted; every other byte is the same ASCII character.
int32_t decode_t61(string& out, bytes_view bytes, uint32_t replacement);

}  // namespace zel::asn1
