#include "zel_net_sip_layer_message_writer.h"

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_headers.h"
#include "zel_net_sip_layer_message_uri.h"
#include "zel_number.h"

namespace zel::network::sip::layer::message {

namespace {

using view = array_const_ref<char>;

int32_t find_space(view text, int32_t from) noexcept {
    while (from < text.size() && text[from] != ' ') ++from;
    return from;
}

view slice(view text, int32_t begin, int32_t end) noexcept { return view(text.data() + begin, end - begin); }

void copy_header(xml::tree& to, const xml::tree& from_headers, view name) {
    const xml::tree& node = child(from_headers, name);
    if (!node.is_empty()) to.nodes.add_copy(node);
}

void copy_root_attribute(xml::tree& to, const xml::tree& from, const stable_array<char>& name) {
    set_attribute(to, name, attribute(from, name));
}

// The reason phrase is read with its escapes decoded, so a "%" is written as "%25": the phrase then reads
// back as it was stored, and no stored text turns into an escape on the way.
void append_phrase(string& out, view phrase) {
    int32_t from = 0;
    for (int32_t i = 0; i < phrase.size(); ++i) {
        if (phrase[i] != '%') continue;
        append_line_safe(out, slice(phrase, from, i));
        out.append("%25", 3);
        from = i + 1;
    }
    append_line_safe(out, slice(phrase, from, phrase.size()));
}

}  // namespace

string& serialize_head(string& out, const xml::tree& message, const uint8_t* number_sign_unescaped) {
    if (message.name == "Request") {
        append_line_safe(out, attribute(message, "method"));
        out.push_back(' ');
        append_line_safe(out, attribute(message, "uri"));
        out.append(" SIP/2.0\r\n", 10);
    } else {
        out.append("SIP/2.0 ", 8);
        append_line_safe(out, attribute(message, "code"));
        out.push_back(' ');
        append_phrase(out, attribute(message, "phrase"));
        out.append("\r\n", 2);
    }
    for (const auto& header : child(message, "Headers").nodes) {
        // The length is the body's own, written by `serialize`: a stored one, perhaps stale, would make a
        // second Content-Length line that peers refuse or, over a stream, frame the message by.
        if (header->name == names().content_length) continue;
        const int32_t before = out.size();
        find_header_writer(header->name)(out, *header, number_sign_unescaped);
        if (out.size() != before) out.append("\r\n", 2);
    }
    return out;
}

string& serialize(string& out, const xml::tree& message, const uint8_t* number_sign_unescaped) {
    serialize_head(out, message, number_sign_unescaped);
    const xml::tree* body = nullptr;
    for (const auto& c : message.nodes) {
        if (c->name == "Body") {
            body = c.get();
            break;
        }
    }
    out.append("Content-Length: ", 16);
    fixed_string length;
    length.append_int(body != nullptr ? body->data.size() : 0);
    out.append(length.view());
    out.append("\r\n\r\n", 4);
    if (body != nullptr) out.append(body->data.view());
    return out;
}

bool parse_request_line(xml::tree& root, array_const_ref<char> line) {
    const int32_t first = find_space(line, 0);
    if (first >= line.size()) return false;
    const int32_t second = find_space(line, first + 1);
    if (second >= line.size()) return false;
    const tree_names& n = names();
    set_attribute(root, n.method, message_text(slice(line, 0, first)));
    set_attribute(root, n.uri, message_text(slice(line, first + 1, second)));
    const view version = slice(line, second + 1, line.size());
    set_attribute(root, n.version, version == n.sip_2_0.view() ? n.sip_2_0 : message_text(version));
    return true;
}

bool parse_status_line(xml::tree& root, array_const_ref<char> line) {
    const int32_t first = find_space(line, 0);
    if (first >= line.size()) return false;
    const view version = slice(line, 0, first);
    if (version.size() < 4 || !(slice(version, 0, 4) == view("SIP/"))) return false;
    const int32_t second = find_space(line, first + 1);
    if (second >= line.size()) return false;
    const view code = slice(line, first + 1, second);
    if (code.size() != 3) return false;
    for (const char c : code) {
        if (c < '0' || c > '9') return false;
    }
    const tree_names& n = names();
    set_attribute(root, n.version, version == n.sip_2_0.view() ? n.sip_2_0 : message_text(version));
    set_attribute(root, n.code, message_text(code));
    string phrase;
    append_unescaped(phrase, slice(line, second + 1, line.size()));
    set_attribute(root, n.phrase, stable_array<char>::adopt_unpooled(std::move(phrase)));
    return true;
}

auto_ptr<xml::tree> make_response(array_const_ref<char> code, array_const_ref<char> phrase, const xml::tree& request) {
    const tree_names& n = names();
    auto_ptr<xml::tree> response = xml::make_tree(n.response);
    set_attribute(*response, n.code, message_text(code));
    set_attribute(*response, n.phrase, message_text(phrase));
    const xml::tree& via = top_via(request);
    if (attribute(request, "transport") == "udp" && !via.is_empty()) {
        const xml::tree& params = child(via, "Params");
        const stable_array_pair* maddr = params.attributes.find("maddr");
        const stable_array_pair* received = params.attributes.find("received");
        const stable_array_pair* rport = params.attributes.find("rport");
        set_attribute(*response, n.host,
                      maddr != nullptr      ? maddr->value
                      : received != nullptr ? received->value
                                            : attribute(via, "host"));
        const stable_array_pair* port = via.attributes.find("port");
        set_attribute(*response, n.port,
                      rport != nullptr  ? rport->value
                      : port != nullptr ? port->value
                                        : stable_array<char>::intern("5060"));
    } else {
        copy_root_attribute(*response, request, n.host_name);
        copy_root_attribute(*response, request, n.host);
        copy_root_attribute(*response, request, n.port);
    }
    copy_root_attribute(*response, request, n.transport);
    xml::tree& headers = response->nodes.add_named_copy(n.headers);
    const xml::tree& request_headers = headers_of(request);
    copy_header(headers, request_headers, "From");
    copy_header(headers, request_headers, "Call-ID");
    copy_header(headers, request_headers, "CSeq");
    copy_header(headers, request_headers, "Via-List");
    copy_header(headers, request_headers, "To");
    return response;
}

auto_ptr<xml::tree> make_trying(const xml::tree& request) {
    auto_ptr<xml::tree> response = make_response("100", "Trying", request);
    copy_header(*response->nodes[0], headers_of(request), "Timestamp");
    return response;
}

auto_ptr<xml::tree> make_ack(const xml::tree& invite, const xml::tree& response) {
    const tree_names& n = names();
    auto_ptr<xml::tree> ack = xml::make_tree(n.request);
    set_attribute(*ack, n.method, stable_array<char>::intern("ACK"));
    set_attribute(*ack, n.version, n.sip_2_0);
    copy_root_attribute(*ack, invite, n.host);
    copy_root_attribute(*ack, invite, n.port);
    copy_root_attribute(*ack, invite, n.uri);
    const stable_array<char>& transport = attribute(invite, "transport");
    set_attribute(*ack, n.transport, transport.empty() ? attribute(response, "transport") : transport);
    xml::tree& headers = ack->nodes.add_named_copy(n.headers);
    headers.nodes.add_with_data(stable_array<char>(n.max_forwards), stable_array<char>::intern("70"));
    const xml::tree& invite_headers = headers_of(invite);
    copy_header(headers, invite_headers, "Call-ID");
    copy_header(headers, invite_headers, "From");
    copy_header(headers, headers_of(response), "To");
    const xml::tree& via = top_via(invite);
    if (!via.is_empty()) headers.nodes.add_named_copy(n.via_list).nodes.add_copy(via);
    const xml::tree& cseq = child(invite_headers, "CSeq");
    if (!cseq.is_empty()) set_attribute(headers.nodes.add_copy(cseq), n.method, stable_array<char>::intern("ACK"));
    copy_header(headers, invite_headers, "Route-List");
    return ack;
}

}  // namespace zel::network::sip::layer::message
