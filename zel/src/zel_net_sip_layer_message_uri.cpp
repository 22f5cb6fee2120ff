#include "zel_net_sip_layer_message_uri.h"

#include <cstring>

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_scanner.h"
#include "zel_uri.h"

namespace zel::network::sip::layer::message {

namespace {

using view = array_const_ref<char>;

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool has_percent(view text) noexcept {
    return text.size() > 0 && std::memchr(text.data(), '%', static_cast<size_t>(text.size())) != nullptr;
}

// A per-message value: decoded when it holds an escape, never pooled.
stable_array<char> decoded_text(view text) {
    if (!has_percent(text)) return message_text(text);
    string decoded(text);
    unescape_in_place(decoded);
    return stable_array<char>::adopt_unpooled(std::move(decoded));
}

// Stores each parameter or header in the named child, created on the first one; a repeated name keeps its
// first position, and a later occurrence without a value keeps the earlier value.
class tree_filler final : public uri_sink {
public:
    tree_filler(view text, xml::tree& tree, bool decode) noexcept : text_(text), tree_(tree), decode_(decode) {}

    void on_param(const scanned_param& param) override { store(names().params, param); }
    void on_header(const scanned_param& header) override { store(names().headers, header); }

private:
    void store(const stable_array<char>& child_name, const scanned_param& param) {
        xml::tree& child = get_or_add(tree_, child_name);
        const view name = param.name.in(text_);
        stable_array_pair* pair;
        if (decode_ && has_percent(name)) {
            string decoded(name);
            unescape_in_place(decoded);
            pair = &child.attributes.find_or_insert(message_text(decoded));
        } else {
            pair = &child.attributes.find_or_insert(message_text(name));
        }
        if (!param.has_value) return;
        const view value = param.value.in(text_);
        pair->value = decode_ ? decoded_text(value) : message_text(value);
    }

    view text_;
    xml::tree& tree_;
    bool decode_;
};

bool starts_with_ignoring_case(view text, const char* lower) noexcept {
    const int32_t n = static_cast<int32_t>(std::strlen(lower));
    if (text.size() < n) return false;
    for (int32_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_quoted(view value) noexcept { return value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"'; }

// The characters that may stand unescaped besides ASCII letters and digits, per component.
constexpr const char user_extra[] = "-_.!~*'()$&+,/;=?";
constexpr const char user_extra_with_number_sign[] = "-_.!~*'()$&+,/;=?#";
constexpr const char password_extra[] = "-_.!~*'()$&+,=";
constexpr const char param_extra[] = "-_.!~*'()$&+/:[]";
constexpr const char header_extra[] = "-_.!~*'()$+/:?[]";

void append_escaped(string& out, view text, const char* extra) {
    url::append_encoded(out, text, url::encode_options(extra, false));
}

// ";" name ["=" value] for each attribute of the child; quoted values are written unchanged.
void append_parameters(string& out, const xml::tree& parent, view child_name, const char* extra, char first, char next,
                       bool always_equals) {
    const xml::tree& params = child(parent, child_name);
    bool is_first = true;
    for (const stable_array_pair& pair : params.attributes) {
        out.push_back(is_first ? first : next);
        is_first = false;
        append_escaped(out, pair.name, extra);
        if (pair.value.empty() && !always_equals) continue;
        out.push_back('=');
        if (is_quoted(pair.value)) {
            append_line_safe(out, pair.value);
        } else {
            append_escaped(out, pair.value, extra);
        }
    }
}

}  // namespace

bool parse_sip_uri(array_const_ref<char> text, xml::tree& tree) {
    scanned_sip_uri spans;
    // The recogniser checks the whole text before it reports a parameter: a refused text leaves the tree.
    tree_filler filler(text, tree, true);
    if (!scan_sip_uri(text, spans, &filler)) return false;
    const tree_names& n = names();
    set_attribute(tree, n.scheme, spans.scheme.size() == 4 ? n.sip : n.sips);
    if (spans.has_userinfo) {
        set_attribute(tree, n.user, decoded_text(spans.user.in(text)));
        if (spans.has_password) set_attribute(tree, n.password, decoded_text(spans.password.in(text)));
    }
    set_attribute(tree, n.host, stable_array<char>::unpooled(spans.host.in(text)));
    if (spans.has_port) set_attribute(tree, n.port, message_text(spans.port.in(text)));
    return true;
}

bool parse_tel_uri(array_const_ref<char> text, xml::tree& tree) {
    span number;
    tree_filler filler(text, tree, false);
    if (!scan_tel_uri(text, number, &filler)) return false;
    const tree_names& n = names();
    set_attribute(tree, n.scheme, n.tel);
    set_attribute(tree, n.user, decoded_text(number.in(text)));
    return true;
}

bool parse_uri(array_const_ref<char> text, xml::tree& destination) {
    const tree_names& n = names();
    xml::tree uri(n.uri_tree);
    if (starts_with_ignoring_case(text, "sip:") || starts_with_ignoring_case(text, "sips:")) {
        if (!parse_sip_uri(text, uri)) return false;
        const stable_array_pair* user = uri.attributes.find("user");
        if (user != nullptr) {
            // A user part that is a telephone number: keep the number, its parameters become "UserParams".
            const stable_array<char> user_text = user->value;
            span number;
            xml::tree scratch;
            tree_filler filler(user_text, scratch, false);
            if (scan_tel_uri(user_text, number, &filler, false)) {
                set_attribute(uri, n.user, decoded_text(number.in(user_text)));
                if (!scratch.nodes.empty()) {
                    xml::tree& moved = uri.nodes.add_moved(std::move(*scratch.nodes[0]));
                    moved.name = n.user_params;
                }
            }
        }
    } else if (starts_with_ignoring_case(text, "tel:")) {
        if (!parse_tel_uri(text, uri)) return false;
    } else {
        return false;
    }
    destination = std::move(uri);
    return true;
}

string& serialize_uri(string& out, const xml::tree& uri, const uint8_t* number_sign_unescaped) {
    const stable_array<char>& scheme = attribute(uri, "scheme");
    append_line_safe(out, scheme);
    out.push_back(':');
    const char* user_rule =
        number_sign_unescaped != nullptr && *number_sign_unescaped != 0 ? user_extra_with_number_sign : user_extra;
    const stable_array_pair* user = uri.attributes.find("user");
    if (!(scheme == "tel")) {
        const stable_array_pair* password = uri.attributes.find("password");
        if (user != nullptr) append_escaped(out, user->value, user_rule);
        if (user != nullptr || password != nullptr) {
            append_parameters(out, uri, "UserParams", user_rule, ';', ';', false);
            if (password != nullptr) {
                out.push_back(':');
                append_escaped(out, password->value, password_extra);
            }
            out.push_back('@');
        }
        append_host_port(out, uri);
    } else if (user != nullptr) {
        append_escaped(out, user->value, user_rule);
    }
    append_parameters(out, uri, "Params", param_extra, ';', ';', false);
    append_parameters(out, uri, "Headers", header_extra, '?', '&', true);
    return out;
}

string& append_escaped_user(string& out, array_const_ref<char> user, const uint8_t* number_sign_unescaped) {
    append_escaped(
        out, user,
        number_sign_unescaped != nullptr && *number_sign_unescaped != 0 ? user_extra_with_number_sign : user_extra);
    return out;
}

string& unescape_in_place(string& text) {
    const int32_t n = text.size();
    if (n < 3) return text;
    // The decoded suffix grows backwards from the end of the same buffer: it never overtakes the byte
    // being examined, which is read before its slot can be written.
    char* s = text.data();
    int32_t w = n - 2;
    for (int32_t i = n - 3; i >= 0; --i) {
        const char c = s[i];
        int hi, lo;
        if (c == '%' && n - w >= 2 && (hi = hex_value(s[w])) >= 0 && (lo = hex_value(s[w + 1])) >= 0) {
            w += 2;
            s[--w] = static_cast<char>(hi * 16 + lo);
        } else {
            s[--w] = c;
        }
    }
    const int32_t length = n - w;
    if (w > 0) std::memmove(s, s + w, static_cast<size_t>(length));
    text.resize(length);
    return text;
}

string& append_unescaped(string& out, array_const_ref<char> text) { return url::append_decoded(out, text); }

bool is_unreserved(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::memchr("!'()*-._~", c, 9) != nullptr;
}

bool is_param_unreserved(unsigned char c) noexcept {
    return is_unreserved(c) || (c != 0 && std::memchr("$&+/:[]", c, 7) != nullptr);
}

bool is_header_unreserved(unsigned char c) noexcept {
    return is_unreserved(c) || (c != 0 && std::memchr("$+/:?[]", c, 7) != nullptr);
}

}  // namespace zel::network::sip::layer::message
