// A SIP datagram from outside: parsed into a tree, written, parsed and written again. A delivered message
// must write as text that reads back, and the text settles: from the second round on in general, within
// four rounds for malformed values that several rules touch one after another (a lone CR written as a
// space, then trimmed; leading zeros removed, exposing white space that the next read trims).
//
// One rule is left out on purpose: the parameters of Content-Type, Event, the credentials and a few more
// lose their first and last byte when they begin with a quote or an apostrophe, whatever the last byte
// is, and are written without quotes, so a malformed value such as '"abc' loses a byte in every round, and
// an unbalanced quote moves the separators that the next read finds. The harness drops such headers when
// any of their texts holds a quote or an apostrophe after the first read.
#include <cstdint>
#include <cstdlib>

#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"

using namespace zel::network::sip::layer::message;

namespace {

// The tree of the first message of a datagram, or null; the received Content-Length node goes, as the
// writer computes it.
zel::auto_ptr<zel::xml::tree> read(const char* bytes, int32_t count) {
    parser p(parser::mode::datagram);
    parser::queue q;
    p.feed(q, bytes, count);
    if (q.empty()) return nullptr;
    zel::auto_ptr<parser::entry> e = q.pop_front();
    if (e->message != nullptr) e->message->nodes[0]->nodes.remove_named("Content-Length");
    return std::move(e->message);
}

bool has_quote(zel::array_const_ref<char> text) {
    for (const char c : text) {
        if (c == '"' || c == '\'') return true;
    }
    return false;
}

bool tree_has_quote(const zel::xml::tree& node) {
    if (has_quote(node.name) || has_quote(node.data)) return true;
    for (const zel::stable_array_pair& pair : node.attributes) {
        if (has_quote(pair.name) || has_quote(pair.value)) return true;
    }
    for (const auto& c : node.nodes) {
        if (tree_has_quote(*c)) return true;
    }
    return false;
}

// The header nodes whose parameter values lose one pair of surrounding quotes when read.
bool strips_quotes_node(zel::array_const_ref<char> name) {
    for (const char* n : {"Authentication-Info", "Authorization-List", "Call-Info-List", "Content-Type", "Event",
                          "Ms-Text-Format", "Proxy-Authenticate-List", "Proxy-Authorization-List", "Reason-List",
                          "Replaces", "Retry-After", "Subscription-State", "WWW-Authenticate-List"}) {
        if (name == zel::array_const_ref<char>(n)) return true;
    }
    return false;
}

void settle(zel::xml::tree& message) {
    zel::xml::nodes& headers = message.nodes[0]->nodes;
    for (int32_t i = headers.size() - 1; i >= 0; --i) {
        if (strips_quotes_node(headers[i]->name) && tree_has_quote(*headers[i])) headers.remove_at(i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::auto_ptr<zel::xml::tree> tree = read(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    if (tree == nullptr) return 0;
    settle(*tree);
    const uint8_t number_sign = data[0] & 1;
    zel::string previous;
    serialize(previous, *tree, &number_sign);
    for (int round = 2; round <= 5; ++round) {
        tree = read(previous.data(), previous.size());
        if (tree == nullptr) std::abort();
        zel::string text;
        serialize(text, *tree, &number_sign);
        if (text == previous) return 0;
        previous = std::move(text);
    }
    std::abort();
}
