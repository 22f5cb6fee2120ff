#pragma once
// The text form of SIP messages: writing a message tree as the bytes a channel sends (start line, header
// lines, a computed Content-Length last, the body byte for byte), reading a start line into the root's
// attributes, and building the response to a request, its 100 Trying and the ACK for a 3xx-6xx final
// response. Stored values that hold CR or LF are written with spaces in their place, so no value can add
// a line to a written message; bodies are never altered. A "%" in a reason phrase is written as "%25", as
// the phrase is read with its escapes decoded.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer::message {

// Appends the whole message. `number_sign_unescaped` (may be null) is handed to every URI writer.
string& serialize(string& out, const xml::tree& message, const uint8_t* number_sign_unescaped);
// Appends the start line and header lines, without any Content-Length line (a stored one is skipped).
string& serialize_head(string& out, const xml::tree& message, const uint8_t* number_sign_unescaped);

// "METHOD URI VERSION": true and "method", "uri", "version" set; false without two spaces.
bool parse_request_line(xml::tree& root, array_const_ref<char> line);
// "SIP/x CODE PHRASE" with a three-digit code: true and "version", "code", "phrase" (unescaped) set.
bool parse_status_line(xml::tree& root, array_const_ref<char> line);

// A response with that code and phrase, addressed back to the request's sender: over "udp" from the top
// Via (maddr, else received, else its host; rport, else its port, else "5060"), otherwise to the request's
// own "host-name", "host" and "port". It carries copies of From, Call-ID, CSeq, Via-List and To.
auto_ptr<xml::tree> make_response(array_const_ref<char> code, array_const_ref<char> phrase, const xml::tree& request);
// The 100 "Trying" response, with the request's Timestamp copied last.
auto_ptr<xml::tree> make_trying(const xml::tree& request);
// The ACK for a 3xx-6xx final response to an INVITE: one Via (the INVITE's top Via), the response's To.
auto_ptr<xml::tree> make_ack(const xml::tree& invite, const xml::tree& response);

}  // namespace zel::network::sip::layer::message
