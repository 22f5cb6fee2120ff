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

// Words that recur in almost every message; their texts are made once and shared.
constexpr const char* frequent_words[] = {
    // methods
    "INVITE", "ACK", "BYE", "CANCEL", "OPTIONS", "REGISTER", "PRACK", "SUBSCRIBE", "NOTIFY", "PUBLISH", "INFO", "REFER",
    "MESSAGE", "UPDATE",
    // Via protocol parts and transports
    "SIP", "2.0", "SIP/2.0", "UDP", "TCP", "TLS", "SCTP", "WS", "WSS", "udp", "tcp", "tls",
    // option tags and event packages
    "100rel", "timer", "replaces", "path", "gruu", "outbound", "norefersub", "from-change", "histinfo", "join",
    "precondition", "eventlist", "presence", "dialog", "message-summary", "refer", "reg",
    // parameter names
    "tag", "branch", "lr", "transport", "user", "received", "rport", "maddr", "ttl", "method", "expires", "q", "phone",
    "ob", "reg-id", "+sip.instance", "realm", "nonce", "username", "uri", "response", "algorithm", "opaque", "qop",
    "nc", "cnonce", "charset", "boundary", "id", "to-tag", "from-tag", "cause", "text", "purpose", "duration",
    // values
    "MD5", "auth", "Digest", "application/sdp", "0", "70", "5060", "5061"};

class word_table {
public:
    word_table() {
        for (const char* word : frequent_words) {
            const array_const_ref<char> text(word);
            uint32_t slot = hash(text) & (slot_count - 1);
            while (!slots_[slot].empty()) slot = (slot + 1) & (slot_count - 1);
            slots_[slot] = stable_array<char>::intern(text);
        }
    }

    const stable_array<char>* find(array_const_ref<char> text) const noexcept {
        if (text.size() > max_length) return nullptr;
        uint32_t slot = hash(text) & (slot_count - 1);
        while (!slots_[slot].empty()) {
            if (slots_[slot] == text) return &slots_[slot];
            slot = (slot + 1) & (slot_count - 1);
        }
        return nullptr;
    }

private:
    static constexpr uint32_t slot_count = 256;
    static constexpr int32_t max_length = 16;

    // From the length and three letters only: words are short, and a probe compares them in full.
    static uint32_t hash(array_const_ref<char> text) noexcept {
        const int32_t size = text.size();
        if (size == 0) return 0;
        uint32_t h = static_cast<uint32_t>(size) * 0x9E3779B1u;
        h ^= static_cast<unsigned char>(text[0]) * 0x85EBCA77u;
        h ^= static_cast<unsigned char>(text[size - 1]) * 0xC2B2AE3Du;
        h ^= static_cast<unsigned char>(text[size / 2]) * 0x27D4EB2Fu;
        return h ^ (h >> 15);
    }

    stable_array<char> slots_[slot_count];
};

}  // namespace

stable_array<char> message_text(array_const_ref<char> text) {
    static const word_table words;
    if (const stable_array<char>* word = words.find(text)) return *word;
    return stable_array<char>::unpooled(text);
}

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

void append_host_port(string& out, const xml::tree& node) {
    append_line_safe(out, attribute(node, "host"));
    const stable_array<char>& port = attribute(node, "port");
    if (port.empty()) return;
    out.push_back(':');
    append_line_safe(out, port);
}

}  // namespace zel::network::sip::layer::message
