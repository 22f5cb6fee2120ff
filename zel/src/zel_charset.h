#pragma once
// Conversion of text between UTF-8, UTF-16, UTF-32, six single-byte code pages and the GSM 03.38
// default alphabet. A conversion never fails on bad input: invalid or unmappable characters are
// replaced and counted, and the count is the result. Stateless; any thread may convert at any time.

#include <cstdint>

#include "zel_array.h"

namespace zel::charset {

enum id : int32_t {
    none = 0,
    utf_8 = 1,
    utf_16be = 2,
    utf_16le = 3,
    utf_32be = 4,
    utf_32le = 5,
    windows_1250 = 6,
    windows_1252 = 7,
    iso_8859_1 = 8,
    iso_8859_2 = 9,
    ibm850 = 10,
    ibm852 = 11,
    gsm0338 = 12,
};

// The name of ids 0..12 ("" for none, "utf-8", ..., "gsm0338"); "!!!" for any other id. Static text.
array_const_ref<char> name(id charset) noexcept;

// Identifies a charset by its name, ignoring ASCII letter case. "utf-16" and "utf-32" pick the byte
// order from a byte-order mark at the front of data (little-endian only when the mark says so); the
// data is not stripped. The empty name gives none. False, out unchanged, for an unknown name.
bool from_name(id& out, array_const_ref<char> charset_name, array_const_ref<unsigned char> data) noexcept;

// Appends the source bytes, read in source_charset, converted into target, to out (never cleared
// first) and returns the number of errors: one for each invalid source character (decoded as the
// replacement code point) and one for each code point the target cannot hold (written as its
// fallback: U+FFFD for the Unicode forms, '?' for the single-byte pages and GSM 03.38). Returns
// 0x7FFFFFFF and appends nothing when either id is outside 1..12.
int32_t convert(string& out, id target, array_const_ref<unsigned char> source, id source_charset, uint32_t replacement);

// A cursor decoding one character at a time from a byte view in a given charset (1..12).
struct decoder {
    decoder(array_const_ref<unsigned char> source, id source_charset, uint32_t replacement) noexcept;

    // True when no source bytes remain; code_point and used are then meaningless.
    bool at_end() const noexcept { return remaining == 0; }
    // Moves past the current character (at least one code unit, never past the end) and decodes
    // the next one.
    void advance() noexcept;

    id charset;
    uint32_t replacement;
    uint32_t code_point;  // the character at the cursor; the replacement when used is 0
    int32_t used;         // bytes of the character at the cursor; 0 when they are invalid
    const unsigned char* rest;
    int32_t remaining;

private:
    void decode() noexcept;
};

}  // namespace zel::charset

namespace zel::gsm0338 {

// GSM 03.38 bytes of one code point: 1 or 2 bytes written to out, 0 when nothing is to be written
// (combining marks), -1 when the code point is unmappable.
int32_t encode_one(uint32_t code_point, unsigned char out[2]) noexcept;

// Appends the bytes of one code point, or '?' for an unmappable one; returns the error count (0 or 1).
int32_t append(string& out, uint32_t code_point);

}  // namespace zel::gsm0338

namespace zel::utf8 {

// Appends as UTF-8 the UTF-16 text given as little-endian unit bytes; bad units become U+FFFD.
string& append_from_utf16(string& out, array_const_ref<unsigned char> utf16le_bytes);

}  // namespace zel::utf8

namespace zel::utf16 {

// Writes bytes into a wide string, each pair of bytes forming one unit (low byte first).
class wide_byte_sink {
public:
    explicit wide_byte_sink(wstring& target) noexcept : target_(target), count_(target.size() * 2) {}

    void put(unsigned char byte);
    void put_unit(char16_t unit) {
        put(static_cast<unsigned char>(unit & 0xFF));
        put(static_cast<unsigned char>(unit >> 8));
    }
    wstring& target() noexcept { return target_; }
    int32_t count() const noexcept { return count_; }

private:
    wstring& target_;
    int32_t count_;  // bytes written, counting the target's units from before
};

// Appends the UTF-16 units of the rest of the decoder's text to the sink's wide string and returns
// the error count (invalid source characters and code points of 0x110000 or above, which become
// U+FFFD). The decoder ends at the end of its text.
int32_t append_from_decoder(wide_byte_sink& sink, charset::decoder& source);

// Appends UTF-16LE bytes (two per unit) for a UTF-8 text; bad input becomes U+FFFD.
string& append_bytes_from_utf8(string& out, array_const_ref<char> text);

}  // namespace zel::utf16
