#pragma once
// The whole-text JSON parser: a complete JSON text, decoded from UTF-8 code point by code point,
// into a zel::json::object, dictionary or array; and the decoding of compact web tokens built on
// it.
//
// What it accepts, where it differs from the prefix parser (zel::json::object::parse_trimmed):
// - the whole text or nothing: white space (space, tab, LF, CR) may surround the value, any
//   other trailing text fails;
// - literals ignore letter case (TRUE, Null);
// - numbers: an optional '-', then digits, '.' and 'e'/'E' (the exponent mark only after a
//   '.', no exponent sign); a number with a '.' is read by strtod in the "C" locale (1.5e is
//   1.5, .5 is 0.5), one without must fit a signed int64; leading zeros are accepted;
// - strings: invalid UTF-8 becomes U+FFFD (one per byte; an encoded surrogate or a sequence
//   above U+10FFFF one for the whole sequence), a NUL code point fails, an unknown escape is dropped
//   with its backslash, a \u escape of a surrogate must be completed to a valid pair;
// - a later duplicate key replaces the earlier value; nesting deeper than
//   zel::max_nesting_depth fails.
// The consumed count receives the number of code points read, on failure the position where
// parsing stopped. On failure the target may be partly built; callers pass an empty target and
// discard it then.

#include <cstdint>

#include "zel_array.h"
#include "zel_json.h"

namespace zel::json {

bool parse_array_text(array& target, array_const_ref<char> text, int32_t* consumed = nullptr);
bool parse_dict_text(dict& target, array_const_ref<char> text, int32_t* consumed = nullptr);
bool parse_value_text(object& target, array_const_ref<char> text, int32_t* consumed = nullptr);

// Decodes a compact web token "header.payload" or "header.payload.signature" (base64url parts):
// the header must decode to a JSON object, which replaces *header; the decoded payload is
// appended to payload. The signature is only checked to be base64url text, never verified.
// Returns 0 when decoded, 2 otherwise (both outputs then untouched).
int32_t decode_web_token(array_const_ref<char> token, dict& header, string& payload);

}  // namespace zel::json
