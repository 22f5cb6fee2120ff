#pragma once
// The header codecs of SIP messages: one parser per known header that turns a header value into nodes
// under "Headers", one writer per header node kind that turns it back into header lines, and the tables
// that find them by name. Parsers take any value except the few refusals of their grammars (CSeq without
// separator, RAck with a missing part, a Via or name-addr value outside its grammar) and log nothing;
// writers never fail and never let a stored CR or LF end a line.

#include <cstdint>

#include "zel_array.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

// Parses one header value into "Headers". `name` is the name as received, `value` the value without
// surrounding white space; the parser may change the value in place.
using header_parser = bool (*)(xml::tree& headers, array_const_ref<char> name, string& value);
// Appends the header line(s) of a node without the CR LF after the last line, or nothing.
using header_writer = void (*)(string& out, const xml::tree& node, const uint8_t* number_sign_unescaped);

struct header_parser_entry {
    const char* name;  // null for the closing entry
    header_parser parse;
};
struct header_writer_entry {
    const char* name;
    header_writer write;
};

// The 61 known headers and 14 compact forms, closed by {null, parse_unstructured_header}.
extern const header_parser_entry header_parsers[76];
extern const header_writer_entry header_writers[39];

// The parser of the first table entry whose name has the same length and equal letters ignoring case;
// parse_unstructured_header when none matches.
header_parser find_header_parser(array_const_ref<char> name) noexcept;
// The writer of the node name (exact comparison); serialize_unstructured_header when none matches.
header_writer find_header_writer(array_const_ref<char> name) noexcept;
// The name as the parser table writes it when an entry matches it ignoring case, else the name itself.
array_const_ref<char> canonical_header_name(array_const_ref<char> name) noexcept;

// ---- parsers ------------------------------------------------------------------------------------------
bool parse_unstructured_header(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_allow(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_allow_events(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_authentication_info(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_authorization(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_call_id(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_call_info(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_contact(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_content_encoding(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_content_length(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_content_type(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_cseq(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_diversion(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_endpoints(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_event(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_expires(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_from(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_max_forwards(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_min_expires(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_ms_text_format(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_p_asserted_identity(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_p_preferred_identity(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_proxy_authenticate(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_proxy_authorization(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_rack(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_reason(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_record_route(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_refer_to(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_referred_by(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_remote_party_id(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_replaces(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_reply_to(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_require(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_retry_after(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_roster_manager(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_route(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_rseq(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_subject(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_subscription_state(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_supported(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_to(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_unsupported(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_via(xml::tree& headers, array_const_ref<char> name, string& value);
bool parse_www_authenticate(xml::tree& headers, array_const_ref<char> name, string& value);

// ---- shared pieces ------------------------------------------------------------------------------------

// Writes the attributes of the node's "Params" child: `first` before the first, `next` before the others,
// then name "=" value; with `omit_empty_values` an empty value is written without "=". As stored.
void serialize_params(string& out, char first, char next, const xml::tree& node, bool omit_empty_values);
// Cuts the text at the first separator into a name and a value (both trimmed, the value without one pair
// of surrounding double quotes or apostrophes) and sets that attribute, created when absent.
void split_parameter(string_map& attributes, array_const_ref<char> text, char separator);
// Removes leading "0" bytes, never the last byte.
string& strip_leading_zeros(string& text);
array_const_ref<char> strip_leading_zeros_view(array_const_ref<char> text) noexcept;

void serialize_auth(string& out, array_const_ref<char> header_name, const xml::tree& element);
void serialize_token_list(string& out, array_const_ref<char> header_name, const xml::tree& list);
void serialize_call_info(string& out, const xml::tree& element);
void serialize_reason(string& out, const xml::tree& element);
void serialize_via(string& out, const xml::tree& element);
void serialize_warning(string& out, const xml::tree& element);
void serialize_unstructured_header(string& out, const xml::tree& node, const uint8_t* number_sign_unescaped);

}  // namespace zel::network::sip::layer::message
