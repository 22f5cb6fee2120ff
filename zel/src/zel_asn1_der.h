#pragma once
// ASN.1 DER primitives from which the certificate, key and signature codecs are built: identifiers, definite
// lengths, INTEGER, BOOLEAN, BIT STRING, OBJECT IDENTIFIER and UTF8String. Writers append to a byte array;
// readers take a read-only view, never throw, return false on malformed input and give the bytes behind
// what they read through an optional "rest" view.
//
// A tag is one 32-bit value: bits 31-30 the class and bit 29 the constructed flag (the top three bits of the
// first identifier octet), bits 28-0 the number.

#include <cstdint>

#include "zel_array.h"
#include "zel_byte_block.h"

namespace zel {
class protected_memory;
}

namespace zel::asn1 {

constexpr uint32_t tag_boolean = 1;
constexpr uint32_t tag_integer = 2;
constexpr uint32_t tag_bit_string = 3;
constexpr uint32_t tag_octet_string = 4;
constexpr uint32_t tag_object_identifier = 6;
constexpr uint32_t tag_utf8_string = 12;
constexpr uint32_t tag_sequence = 0x20000010;
constexpr uint32_t tag_set = 0x20000011;
constexpr uint32_t context_constructed(uint32_t n) { return 0xA0000000u + n; }

struct bit_string {
    int32_t unused_bits = 0;  // 0 to 7
    byte_block bytes;
};

using bytes_view = array_const_ref<unsigned char>;

// ---- writers ---------------------------------------------------------------------------------------------

void append_identifier(array<unsigned char>& out, uint32_t tag);
// The writing pattern: append the identifier, append two zero bytes, remember the size behind them, append
// the content, then insert_length with that position: the placeholder becomes the shortest definite length
// of the content (out.size() - content_start), moving the content as needed.
void insert_length(array<unsigned char>& out, int32_t content_start);
void append_boolean(array<unsigned char>& out, uint32_t tag, bool value);
// The unused-bit count as one octet, then the bytes; nothing for a count above 7.
void append_bit_string_content(array<unsigned char>& out, const bit_string& bits);
// Nothing for fewer than two arcs.
void append_oid(array<unsigned char>& out, array_const_ref<uint32_t> arcs);
// The shortest two's-complement content of a non-negative value (0 gives 00).
void append_uint_content(array<unsigned char>& out, uint32_t value);
// Leading zero octets skipped, a zero octet in front when the first remaining one has bit 7 set; an empty or
// all-zero magnitude gives 00.
void append_integer_bytes(array<unsigned char>& out, bytes_view magnitude);
// A whole UTF8String element (identifier, length, the text's bytes); the working array is wiped.
byte_block encode_utf8_string(array_const_ref<char> text);

// ---- readers ---------------------------------------------------------------------------------------------

bool read_identifier(uint32_t& tag, bytes_view in, bytes_view* rest = nullptr);
// The same, consuming what it read from `in`.
bool consume_identifier(uint32_t& tag, bytes_view& in);
bool read_length(int32_t& length, bytes_view in, bytes_view* rest = nullptr);
bool consume_length(int32_t& length, bytes_view& in);
// An element with the expected tag and a readable length: content is its content octets, rest what follows it.
// content and rest are set only on success.
bool read_element(uint32_t tag, bytes_view in, bytes_view& content, bytes_view& rest);
// The same, consuming the element from `in`.
bool consume_element(uint32_t tag, bytes_view& in, bytes_view& content);
// An element with the expected tag and 1 to 4 content octets, read big-endian.
bool read_uint(uint32_t& value, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);
// An element with the expected tag; its content is assigned to out.
bool read_bytes(byte_block& out, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);
// The same into a block whose bytes `guard` keeps scrambled: the guard is unprotected around the assignment
// and protected again afterwards, also when the assignment raises. Malformed input leaves block and guard
// untouched.
bool read_secret(byte_block& out, protected_memory& guard, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);
// An empty view or another identifier means absent: true, with out and rest untouched.
bool read_optional_uint(uint32_t& value, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);
bool read_optional_bytes(byte_block& out, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);
// Present: a BOOLEAN with exactly one content octet (any non-zero octet is true).
bool read_optional_boolean(bool& value, uint32_t tag, bytes_view in, bytes_view* rest = nullptr);

bool uint_from_content(uint32_t& value, bytes_view content);
bool read_bit_string_content(bit_string& out, bytes_view content);
// Arcs as X.690 8.19.4 gives them; out is replaced only on success.
bool read_oid_content(array<uint32_t>& arcs, bytes_view content);

}  // namespace zel::asn1
