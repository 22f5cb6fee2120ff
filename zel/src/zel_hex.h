#pragma once
// Hexadecimal text of byte strings: two digits per byte, high nibble first, upper or
// lower case, optionally in groups with a separator; and hexadecimal text back to bytes.
// Each encoder grows its string once for the whole output.

#include <cstdint>

#include "zel_array.h"

namespace zel::hex {

// Appends 2n digits for n bytes (the lower-case table when `lower`, else upper case).
string& append_encoded(string& out, array_const_ref<unsigned char> bytes, bool lower);
string& append_encoded(string& out, array_const_ref<char> chars, bool lower);
// The same digits as UTF-16 units.
wstring& append_encoded(wstring& out, array_const_ref<unsigned char> bytes, bool lower);
// The digits with `separator` between groups of `group` digits (group >= 1): never at the
// start or the end, and for an odd group size possibly between the two digits of a byte.
string& append_encoded_grouped(string& out, array_const_ref<unsigned char> bytes, int32_t group,
                               array_const_ref<char> separator, bool lower);

// Decodes hexadecimal text (either case; white space allowed before, between and after
// the digits of each byte) and appends the bytes. Returns the count of characters used:
// the text length when all of it was read (also for an empty or blank text); otherwise
// the count up to and including the white space after the last byte decoded, or 0 when no
// byte was. The bytes decoded before a stop stay appended.
int32_t append_decoded(byte_array& out, array_const_ref<char> text);

}  // namespace zel::hex
