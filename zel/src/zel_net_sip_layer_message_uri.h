#pragma once
// SIP, SIPS and telephone URIs as "Uri" trees: reading a URI text into its parts (percent escapes undone
// where the URI form says so) and writing a tree back with the escapes of each component. Parsers return
// false and leave their destination unchanged for a text that is not such a URI; they log nothing.

#include <cstdint>

#include "zel_array.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

// A SIP, SIPS or telephone URI into `destination`, which then is the "Uri" tree (its previous content
// discarded). A SIP user part that is a telephone number keeps only the number in "user" and gets its
// parameters as "UserParams".
bool parse_uri(array_const_ref<char> text, xml::tree& destination);
// Fills "scheme", "user", "password", "host", "port", "Params" and "Headers" from a SIP or SIPS URI.
bool parse_sip_uri(array_const_ref<char> text, xml::tree& tree);
// Fills "scheme", "user" and "Params" (names and values as written) from a telephone URI.
bool parse_tel_uri(array_const_ref<char> text, xml::tree& tree);

// Appends the text of a URI tree. `number_sign_unescaped` (may be null) lets "#" stand unescaped in the
// user part when the byte it points to is non-zero. Stored CR and LF bytes never reach the output raw.
string& serialize_uri(string& out, const xml::tree& uri, const uint8_t* number_sign_unescaped);

// Appends a user part with the escapes of a URI's user (the number sign as serialize_uri decides).
string& append_escaped_user(string& out, array_const_ref<char> user, const uint8_t* number_sign_unescaped);

// Decodes "%XX" escapes walking from the end of the text to its start, so that a decoded "%" is never
// decoded again while a decoded hexadecimal digit may complete an escape before it ('%%341' gives "A").
string& unescape_in_place(string& text);
// Appends the view with "%XX" escapes decoded from its start ('%%341' gives '%41').
string& append_unescaped(string& out, array_const_ref<char> text);

// Whether a byte may stand unescaped in a user part, a URI parameter or a URI header.
bool is_unreserved(unsigned char c) noexcept;
bool is_param_unreserved(unsigned char c) noexcept;
bool is_header_unreserved(unsigned char c) noexcept;

}  // namespace zel::network::sip::layer::message
