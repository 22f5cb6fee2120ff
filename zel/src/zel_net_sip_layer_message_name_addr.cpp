#include "zel_net_sip_layer_message_name_addr.h"

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_uri.h"

namespace zel::network::sip::layer::message {

namespace {

using view = array_const_ref<char>;

// Parses the elements of a scanned value one by one into trees handed to `on_tree`; stops at the first
// element that parse_name_addr refuses.
struct no_opening {
    void operator()() const noexcept {}
};

template <typename OnTree, typename OnFirst = no_opening>
class element_builder final : public name_addr_sink {
public:
    element_builder(view text, const stable_array<char>& element_name, int32_t wanted, OnTree on_tree,
                    OnFirst on_first = {})
        : text_(text), element_name_(element_name), wanted_(wanted), on_tree_(on_tree), on_first_(on_first) {}

    void on_element(const scanned_element& element) override {
        on_first_();
        flush();
        if (failed_ || (wanted_ >= 0 && taken_ >= wanted_)) {
            skipping_ = true;
            return;
        }
        skipping_ = false;
        current_ = xml::tree(element_name_);
        if (!parse_name_addr(element, text_, current_)) {
            failed_ = true;
            skipping_ = true;
            return;
        }
        pending_ = true;
        ++taken_;
    }
    void on_param(const scanned_param& param) override {
        if (!skipping_) store_header_param(current_, param, text_);
    }
    // Hands over the element being collected; true when no element failed.
    bool finish() {
        flush();
        return !failed_;
    }

private:
    void flush() {
        if (!pending_) return;
        pending_ = false;
        on_tree_(std::move(current_));
    }

    view text_;
    const stable_array<char>& element_name_;
    int32_t wanted_;
    OnTree on_tree_;
    OnFirst on_first_;
    xml::tree current_;
    int32_t taken_ = 0;
    bool pending_ = false;
    bool skipping_ = false;
    bool failed_ = false;
};

}  // namespace

void store_header_param(xml::tree& tree, const scanned_param& param, array_const_ref<char> text) {
    xml::tree& params = get_or_add(tree, names().params);
    stable_array_pair& pair = params.attributes.find_or_insert(message_text(param.name.in(text)));
    if (param.has_value) pair.value = stable_array<char>::unpooled(param.value.in(text));
}

bool parse_name_addr(const scanned_element& element, array_const_ref<char> text, xml::tree& tree) {
    const tree_names& n = names();
    if (element.bracketed && element.has_display_name) {
        view display = element.display_name.in(text);
        while (!display.empty() && is_blank(display[display.size() - 1])) {
            display = view(display.data(), display.size() - 1);
        }
        string unquoted;
        append_unquoted(unquoted, display);
        set_attribute(tree, n.display_name, stable_array<char>::adopt_unpooled(std::move(unquoted)));
    }
    view uri = element.uri.in(text);
    // SEMI = SWS ";" SWS: white space before the parameters of an addr-spec belongs to no URI.
    if (!element.bracketed) {
        while (!uri.empty() && is_blank(uri[uri.size() - 1])) uri = view(uri.data(), uri.size() - 1);
    }
    set_attribute(tree, n.uri, stable_array<char>::unpooled(uri));
    return parse_uri(uri, get_or_add(tree, n.uri_tree));
}

bool parse_name_addr_header(xml::tree& headers, const stable_array<char>& name, string& value) {
    xml::tree parsed;
    bool got = false;
    auto take = [&](xml::tree&& tree) {
        parsed = std::move(tree);
        got = true;
    };
    // The recogniser reports nothing for a refused value, so the builder can go along from the start.
    element_builder<decltype(take)> builder(value, name, 1, take);
    name_addr_form form = scan_name_addr(value, &builder);
    if (form == name_addr_form::refused) {
        int32_t bracket = -1;
        for (int32_t i = 0; i < value.size(); ++i) {
            if (value[i] == '<') {
                bracket = i;
                break;
            }
        }
        if (bracket < 0) return false;
        value.erase(0, bracket);
        element_builder<decltype(take)> retry(value, name, 1, take);
        form = scan_name_addr(value, &retry);
        if (form != name_addr_form::elements || !retry.finish() || !got) return false;
    } else if (form != name_addr_form::elements || !builder.finish() || !got) {
        return false;
    }
    get_or_add(headers, name) = std::move(parsed);
    return true;
}

bool parse_name_addr_list(xml::tree& headers, const stable_array<char>& list_name,
                          const stable_array<char>& element_name, array_const_ref<char> value) {
    // The list is created at the first element, before it is parsed, so it exists even when that fails.
    xml::tree* list = nullptr;
    auto take = [&](xml::tree&& tree) { list->nodes.add_moved(std::move(tree)); };
    auto open = [&] {
        if (list == nullptr) list = &get_or_add(headers, list_name);
    };
    element_builder<decltype(take), decltype(open)> builder(value, element_name, -1, take, open);
    if (scan_name_addr(value, &builder) != name_addr_form::elements) return false;
    return builder.finish();
}

string& serialize_name_addr(string& out, const xml::tree& value, const uint8_t* number_sign_unescaped) {
    const stable_array<char>& display = attribute(value, "display-name");
    if (!display.empty()) {
        append_quoted(out, display);
        out.push_back(' ');
    }
    out.push_back('<');
    serialize_uri(out, child(value, "Uri"), number_sign_unescaped);
    out.push_back('>');
    for (const stable_array_pair& pair : child(value, "Params").attributes) {
        out.push_back(';');
        append_line_safe(out, pair.name);
        if (pair.value.empty()) continue;
        out.push_back('=');
        append_line_safe(out, pair.value);
    }
    return out;
}

string& append_quoted(string& out, array_const_ref<char> text) {
    out.push_back('"');
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r' || c == '\n') {
            out.push_back(' ');
        } else if (c == '\t' || c == ' ' || c == '!' || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E) ||
                   (c >= 0x80 && c <= 0xFD)) {
            out.push_back(ch);
        } else {
            out.push_back('\\');
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

string& append_unquoted(string& out, array_const_ref<char> text) {
    if (text.size() < 2 || text[0] != '"' || text[text.size() - 1] != '"') {
        out.append(text);
        return out;
    }
    const int32_t end = text.size() - 1;
    for (int32_t i = 1; i < end; ++i) {
        if (text[i] == '\\' && i + 1 < end) ++i;
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace zel::network::sip::layer::message
