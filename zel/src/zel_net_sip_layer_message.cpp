#include "zel_net_sip_layer_message.h"

#include <cstring>

namespace zel::network::sip::layer::message {

namespace {

stable_array<char> name(const char* text) { return stable_array<char>::intern(text); }

tree_names make_names() {
    tree_names n;
    n.request = name("Request");
    n.response = name("Response");
    n.headers = name("Headers");
    n.body = name("Body");
    n.params = name("Params");
    n.uri_tree = name("Uri");
    n.user_params = name("UserParams");
    n.method = name("method");
    n.uri = name("uri");
    n.version = name("version");
    n.code = name("code");
    n.phrase = name("phrase");
    n.host = name("host");
    n.port = name("port");
    n.transport = name("transport");
    n.host_name = name("host-name");
    n.localhost = name("localhost");
    n.localport = name("localport");
    n.scheme = name("scheme");
    n.user = name("user");
    n.password = name("password");
    n.display_name = name("display-name");
    n.via_list = name("Via-List");
    n.via = name("Via");
    n.protocol = name("protocol");
    n.received = name("received");
    n.maddr = name("maddr");
    n.rport = name("rport");
    n.type = name("type");
    n.package = name("package");
    n.state = name("state");
    n.seconds = name("seconds");
    n.call_id_attribute = name("call-id");
    n.rseq = name("rseq");
    n.cseq_attribute = name("cseq");
    n.warning_list = name("Warning-List");
    n.warning = name("Warning");
    n.call_id = name("Call-ID");
    n.cseq = name("CSeq");
    n.from = name("From");
    n.to = name("To");
    n.content_length = name("Content-Length");
    n.timestamp = name("Timestamp");
    n.max_forwards = name("Max-Forwards");
    n.route_list = name("Route-List");
    n.sip = name("sip");
    n.sips = name("sips");
    n.tel = name("tel");
    n.sip_2_0 = name("SIP/2.0");
    return n;
}

}  // namespace

const tree_names& names() {
    static const tree_names instance = make_names();
    return instance;
}

const xml::tree& child(const xml::tree& parent, array_const_ref<char> name) noexcept {
    for (const auto& c : parent.nodes) {
        if (c->name == name) return *c;
    }
    return xml::tree::empty_instance();
}

const stable_array<char>& attribute(const xml::tree& node, array_const_ref<char> name) noexcept {
    static const stable_array<char> empty;
    const stable_array_pair* pair = node.attributes.find(name);
    return pair != nullptr ? pair->value : empty;
}

bool has_attribute(const xml::tree& node, array_const_ref<char> name) noexcept {
    return node.attributes.find(name) != nullptr;
}

xml::tree& get_or_add(xml::tree& parent, const stable_array<char>& name) {
    for (auto& c : parent.nodes) {
        if (c->name == name) return *c;
    }
    return parent.nodes.add_named_copy(name);
}

void set_attribute(xml::tree& node, const stable_array<char>& name, stable_array<char> value) {
    node.attributes.find_or_insert(name).value = std::move(value);
}

const xml::tree& headers_of(const xml::tree& message) noexcept { return child(message, "Headers"); }

const xml::tree& top_via(const xml::tree& message) noexcept {
    return child(child(headers_of(message), "Via-List"), "Via");
}

array_const_ref<char> trim_blanks(array_const_ref<char> text) noexcept {
    int32_t begin = 0;
    int32_t end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return array_const_ref<char>(text.data() + begin, end - begin);
}

void append_line_safe(string& out, array_const_ref<char> text) {
    int32_t from = 0;
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        out.append(text.data() + from, i - from);
        out.push_back(' ');
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

}  // namespace zel::network::sip::layer::message
