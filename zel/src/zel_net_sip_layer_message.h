#pragma once
// The SIP message tree: every SIP request or response is one zel::xml::tree ("Request" or "Response")
// with its start-line attributes, a "Headers" child holding one node per header kind and a "Body" child.
// This header gives the element and attribute names of that shape, made once and shared, and the
// lookups every reader uses: an absent child reads as the empty tree, an absent attribute as the empty
// text. Trees have no lock: one owner at a time, on the SIP layer's thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

// The fixed names of message, URI and name-addr trees. Texts are interned once at first use; copying one
// is an atomic increment.
struct tree_names {
    stable_array<char> request, response, headers, body, params, uri_tree, user_params;
    stable_array<char> method, uri, version, code, phrase, host, port, transport, host_name, localhost, localport;
    stable_array<char> scheme, user, password, display_name;
    stable_array<char> via_list, via, protocol, received, maddr, rport;
    stable_array<char> type, package, state, seconds, call_id_attribute, rseq, cseq_attribute;
    stable_array<char> warning_list, warning;
    stable_array<char> call_id, cseq, from, to, content_length, timestamp, max_forwards, route_list;
    stable_array<char> sip, sips, tel, sip_2_0;
};
const tree_names& names();

// A per-message text as a shared text: the prepared text of a static table of frequent SIP words (methods,
// option tags, Via protocol parts, common parameter names) when it is one of them, else an unpooled copy.
// Never touches the intern pool.
stable_array<char> message_text(array_const_ref<char> text);

// The first child of that name, or the shared empty tree.
const xml::tree& child(const xml::tree& parent, array_const_ref<char> name) noexcept;
// The value of the attribute, or the empty text.
const stable_array<char>& attribute(const xml::tree& node, array_const_ref<char> name) noexcept;
bool has_attribute(const xml::tree& node, array_const_ref<char> name) noexcept;

// The first child of that name, or a new child sharing the name's text appended last.
xml::tree& get_or_add(xml::tree& parent, const stable_array<char>& name);
// Sets the attribute (found or appended with the shared name) to the value.
void set_attribute(xml::tree& node, const stable_array<char>& name, stable_array<char> value);

// The "Headers" child of a message, and the top Via ("Via-List"'s first "Via"); empty trees when absent.
const xml::tree& headers_of(const xml::tree& message) noexcept;
const xml::tree& top_via(const xml::tree& message) noexcept;

// True for space and tab.
inline bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
// The view without spaces and tabs at either end.
inline array_const_ref<char> trim_blanks(array_const_ref<char> text) noexcept {
    int32_t begin = 0;
    int32_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return array_const_ref<char>(text.data() + begin, end - begin);
}
// Appends the text with every CR and LF written as a space, so that a stored value can never end a line
// of the written message.
void append_line_safe(string& out, array_const_ref<char> text);

// Appends the node's "host" and, when its "port" is not empty, ":" and the port (URIs and Vias).
void append_host_port(string& out, const xml::tree& node);

}  // namespace zel::network::sip::layer::message
