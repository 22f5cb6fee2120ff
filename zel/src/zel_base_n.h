#pragma once
// Base64 (RFC 4648: variant 0 the standard alphabet, variant 1 the URL-safe one) written and read,
// and Base32 (variant 0 the standard alphabet, variant 1 the extended-hex one) written. Encoders
// always pad with "="; they grow the output before writing. Inputs whose encoded length does not
// fit a signed 32-bit number are outside the supported range (they raise the capacity error).

#include <cstdint>

#include "zel_array.h"
#include "zel_stable_array.h"

namespace zel::base64 {

// Encoded length of n bytes: 4 x ceil(n / 3).
constexpr int64_t encoded_length(int64_t n) noexcept { return (n + 2) / 3 * 4; }

// Append the encoding of the bytes (the output grows by the encoded length first).
string& append_encoded(string& out, array_const_ref<unsigned char> bytes, int variant);
string& append_encoded_text(string& out, array_const_ref<char> text, int variant);
byte_array& append_encoded_bytes(byte_array& out, array_const_ref<unsigned char> bytes, int variant);
// Each output character as one UTF-16 unit.
wstring& append_encoded_wide(wstring& out, array_const_ref<unsigned char> bytes, int variant);
wstring& append_encoded_wide(wstring& out, const byte_array& bytes, int variant);

// Encodes into a new string and interns it: an equal pooled text is reused, otherwise the new
// string's block becomes the shared text. The result replaces out's old text.
stable_array<char>& encode_to_stable(stable_array<char>& out, array_const_ref<unsigned char> bytes, int variant);

// As append_encoded, with the separator written after every line_length output characters except
// after the last one. line_length must be positive.
string& append_encoded_lines(string& out, array_const_ref<unsigned char> bytes, int32_t line_length,
                             array_const_ref<char> separator, int variant);

// Decode text and append the bytes. White space (space, tab, LF, VT, FF, CR) may stand anywhere.
// Decoding stops at the first invalid character; the result is the number of characters consumed,
// which equals the text length when the whole text was valid. The bytes of complete groups before
// the stop are appended; the unused low bits of a shortened last group are ignored.
int32_t append_decoded(byte_array& out, array_const_ref<char> text, int variant);
int32_t append_decoded_text(string& out, array_const_ref<char> text, int variant);

// True for an empty text or a text of the variant's alphabet, padded correctly or not at all;
// white space is not allowed.
bool is_valid(array_const_ref<char> text, int variant) noexcept;

}  // namespace zel::base64

namespace zel::base32 {

// Writes the encoding of the bytes (8 x ceil(n / 5) characters, padded with "=") into buffer and
// sets out to {buffer, encoded length}. When the buffer is too short nothing is written and out is
// {buffer, 0}. Returns out.
array_const_ref<char>& encode(array_const_ref<char>& out, array_ref<char> buffer, array_const_ref<unsigned char> bytes,
                              int variant) noexcept;

}  // namespace zel::base32
