#pragma once
// Name-addr header values (From, To, Contact, Route and their kin): an optional display name, a SIP, SIPS
// or telephone URI in or without angle brackets, and header parameters. A value becomes a tree named by
// the header with "display-name", "uri", the parsed "Uri" child and a "Params" child; writing gives the
// bracketed form with a quoted display name. Readers return false for a refused value and log nothing.

#include <cstdint>

#include "zel_array.h"
#include "zel_net_sip_layer_message_scanner.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

// The first element of the value into the "Headers" child of that name, replacing its content. A value
// that is refused as a whole is retried from its first "<" (dropping a display name outside the
// grammar): `value` is then shortened to that part.
bool parse_name_addr_header(xml::tree& headers, const stable_array<char>& name, string& value);
// Every element of the value appended, as a tree named `element_name`, to the child `list_name` (created
// before the first element is read). The first refused element stops the walk with false; the elements
// appended before it stay.
bool parse_name_addr_list(xml::tree& headers, const stable_array<char>& list_name,
                          const stable_array<char>& element_name, array_const_ref<char> value);
// Fills "display-name", "uri", "Uri" and "Params" from a scanned element of `text`; false when its URI
// is refused by parse_uri.
bool parse_name_addr(const scanned_element& element, array_const_ref<char> text, xml::tree& tree);
// Stores a scanned header parameter of `text` in the "Params" child (names and values as written).
void store_header_param(xml::tree& tree, const scanned_param& param, array_const_ref<char> text);

// Appends `"display name" <uri>;params`; `number_sign_unescaped` is handed to serialize_uri.
string& serialize_name_addr(string& out, const xml::tree& value, const uint8_t* number_sign_unescaped);
// Appends the text as a quoted string: CR and LF become spaces, control bytes, the double quote, the
// backslash, 0x7F, 0xFE and 0xFF get a backslash before them.
string& append_quoted(string& out, array_const_ref<char> text);
// Appends the text with one level of quoting removed; a text not enclosed in double quotes unchanged.
string& append_unquoted(string& out, array_const_ref<char> text);

}  // namespace zel::network::sip::layer::message
