#include "zel_net_sip_layer_feature_tags.h"

#include <cmath>

#include "zel_convert_number.h"
#include "zel_net_sip_layer_message.h"
#include "zel_text.h"

namespace zel::network::sip {

namespace {

// The tags of the "sip." tree written without "+", by their parameter names.
constexpr const char* base_names[] = {
    "audio",       "automata", "class",    "duplex",  "data",    "control",     "mobility",
    "description", "events",   "priority", "methods", "schemes", "application", "video",
    "language",    "type",     "isfocus",  "actor",   "text",    "extensions",
};

bool is_base_name(array_const_ref<char> name) noexcept {
    for (const char* base : base_names) {
        if (text::equals_ascii_ignore_case(name, array_const_ref<char>(base))) return true;
    }
    return false;
}

// "sip." followed by a base name, ignoring case.
bool is_base_tag(array_const_ref<char> tag) noexcept {
    return tag.size() > 4 && array_const_ref<char>::starts_with_ignore_case(tag, "sip.") &&
           is_base_name(array_const_ref<char>(tag.data() + 4, tag.size() - 4));
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A reader of one value text: a string value or a tag-value list, accepted only when it takes the
// whole text.
class value_reader {
public:
    explicit value_reader(array_const_ref<char> text) noexcept : text_(text) {}

    bool read(array<feature_value>& out) {
        if (!text_.empty() && text_[0] == '<') return read_string(out);
        return read_list(out);
    }

private:
    bool at_end() const noexcept { return at_ >= text_.size(); }
    char peek() const noexcept { return text_[at_]; }

    void skip_blanks() noexcept {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) ++at_;
    }

    bool read_string(array<feature_value>& out) {
        ++at_;  // '<'
        feature_value value;
        value.kind = feature_value::string_kind;
        for (;;) {
            if (at_end()) return false;
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '>') break;
            if (c == '\\') {
                if (at_end()) return false;
                const auto escaped = static_cast<unsigned char>(text_[at_++]);
                if (escaped > 0x7F || escaped == '\r' || escaped == '\n') return false;
                value.text.push_back(static_cast<char>(escaped));
                continue;
            }
            if ((c < 0x20 && c != '\t') || c == 0x7F || c == '"' || c == '<') return false;
            value.text.push_back(static_cast<char>(c));
        }
        if (!at_end()) return false;
        out.push_back(std::move(value));
        return true;
    }

    bool read_list(array<feature_value>& out) {
        for (;;) {
            skip_blanks();
            feature_value value;
            if (!read_tag_value(value)) return false;
            out.push_back(std::move(value));
            skip_blanks();
            if (at_end()) return true;
            if (peek() != ',') return false;
            ++at_;
        }
    }

    bool read_tag_value(feature_value& value) {
        if (!at_end() && peek() == '!') {
            value.positive = false;
            ++at_;
        }
        if (at_end()) return false;
        if (peek() == '#') {
            ++at_;
            return read_numeric(value);
        }
        const int32_t start = at_;
        while (!at_end() && is_token_nobang_char(peek())) ++at_;
        if (at_ == start) return false;
        const array_const_ref<char> token(text_.data() + start, at_ - start);
        if (text::equals_ascii_ignore_case(token, "true") || text::equals_ascii_ignore_case(token, "false")) {
            value.kind = feature_value::boolean_kind;
            value.boolean = text::ascii_lower(token[0]) == 't';
        } else {
            value.kind = feature_value::token;
            value.text.append(token);
        }
        return true;
    }

    bool read_numeric(feature_value& value) {
        value.kind = feature_value::numeric;
        if (at_end()) return false;
        if (peek() == '<' || peek() == '>') {
            value.relation = peek() == '<' ? feature_value::at_most : feature_value::at_least;
            ++at_;
            if (at_end() || peek() != '=') return false;
            ++at_;
            return read_number(value.number);
        }
        if (peek() == '=') {
            value.relation = feature_value::equal;
            ++at_;
            return read_number(value.number);
        }
        value.relation = feature_value::range;
        if (!read_number(value.number)) return false;
        if (at_end() || peek() != ':') return false;
        ++at_;
        return read_number(value.upper);
    }

    bool read_number(double& number) {
        const int32_t start = at_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++at_;
        const int32_t digits = at_;
        while (!at_end() && is_digit(peek())) ++at_;
        if (at_ == digits) return false;
        if (!at_end() && peek() == '.') {
            ++at_;
            while (!at_end() && is_digit(peek())) ++at_;
        }
        convert::parse_result result;
        convert::parse_double_text(result, text_.data() + start, at_ - start);
        // Digits beyond the largest double read as infinity, which has no number form to be written.
        if (!std::isfinite(result.value)) return false;
        number = result.value;
        return true;
    }

    array_const_ref<char> text_;
    int32_t at_ = 0;
};

void append_escaped_string(string& out, array_const_ref<char> content) {
    for (char c : content) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') {
            out.push_back(' ');
            continue;
        }
        if (c == '\\' || c == '<' || c == '>' || c == '"' || byte == 0x7F || (byte < 0x20 && c != '\t')) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
}

void append_number(string& out, double number) { out.append(convert::format_double(number).view()); }

// The value text of a tag's list as write_params writes it, before quoting; empty for a lone value
// admitting true, and when no value can be written (*written false).
string value_text(const array<feature_value>& values, bool* written) {
    string text;
    *written = true;
    if (values.size() == 1 && values[0].kind == feature_value::boolean_kind &&
        values[0].positive == values[0].boolean) {
        return text;
    }
    for (const feature_value& value : values) {
        const int32_t before = text.size();
        if (before > 0) text.push_back(',');
        if (!value.write(text)) text.remove_last(text.size() - before);
    }
    *written = !text.empty();
    return text;
}

}  // namespace

bool is_token_nobang_char(char c) noexcept {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c)) return true;
    switch (c) {
        case '-':
        case '.':
        case '%':
        case '*':
        case '_':
        case '+':
        case '`':
        case '\'':
        case '~':
            return true;
        default:
            return false;
    }
}

string feature_tag_to_parameter_name(array_const_ref<char> tag) {
    string name;
    if (is_base_tag(tag)) {
        name.append(array_const_ref<char>(tag.data() + 4, tag.size() - 4));
    } else {
        name.push_back('+');
        name.append(tag);
    }
    return name;
}

bool parameter_name_to_feature_tag(array_const_ref<char> name, string& tag) {
    if (!name.empty() && name[0] == '+') {
        if (name.size() == 1) return false;
        tag.clear();
        tag.append(array_const_ref<char>(name.data() + 1, name.size() - 1));
        return true;
    }
    if (!is_base_name(name)) return false;
    tag.clear();
    tag.append("sip.");
    tag.append(name);
    return true;
}

bool feature_value::write(string& out) const {
    switch (kind) {
        case token:
        case boolean_kind:
        case string_kind:
        case numeric:
            break;
        default:
            return false;
    }
    if (!positive) out.push_back('!');
    switch (kind) {
        case token:
            out.append(text);
            break;
        case boolean_kind:
            out.append(boolean ? "TRUE" : "FALSE");
            break;
        case string_kind:
            out.push_back('<');
            append_escaped_string(out, text);
            out.push_back('>');
            break;
        default:
            out.push_back('#');
            if (relation == range) {
                append_number(out, number);
                out.push_back(':');
                append_number(out, upper);
            } else {
                out.append(relation == at_most ? "<=" : (relation == at_least ? ">=" : "="));
                append_number(out, number);
            }
            break;
    }
    return true;
}

int32_t feature_set::locate(array_const_ref<char> tag, bool* found) const noexcept {
    int32_t low = 0;
    int32_t high = entries_.size();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const int order = text::compare_ascii_ignore_case(entries_[middle].tag, tag);
        if (order == 0) {
            *found = true;
            return middle;
        }
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    *found = false;
    return low;
}

bool feature_set::add(array_const_ref<char> tag, array_const_ref<char> value_text) {
    array<feature_value> values;
    value_reader reader(value_text);
    if (!reader.read(values)) return false;
    for (const feature_value& value : values) {
        if (value.kind == feature_value::numeric && value.relation == feature_value::range &&
            value.number > value.upper) {
            return false;
        }
    }
    bool found = false;
    const int32_t at = locate(tag, &found);
    if (found) {
        entries_[at].values = std::move(values);
    } else {
        entry added;
        added.tag.append(tag);
        added.values = std::move(values);
        entries_.insert(at, std::move(added));
    }
    return true;
}

void feature_set::from_params(const xml::tree& params) {
    feature_set read;
    string tag;
    for (const stable_array_pair& attribute : params.attributes) {
        if (!parameter_name_to_feature_tag(attribute.name, tag)) continue;
        array_const_ref<char> value = attribute.value;
        if (value.size() >= 2 && value[0] == value[value.size() - 1] && (value[0] == '"' || value[0] == '\'')) {
            value = array_const_ref<char>(value.data() + 1, value.size() - 2);
        }
        if (value.empty()) value = array_const_ref<char>("true");
        read.add(tag, value);
    }
    entries_ = std::move(read.entries_);
}

void feature_set::read_params(const xml::tree& node) {
    from_params(layer::message::child(node, layer::message::names().params));
}

void feature_set::write_params(xml::tree& params, bool quote) const {
    for (const entry& item : entries_) {
        bool written = false;
        string text = value_text(item.values, &written);
        if (!written) continue;
        if (quote && !text.empty()) {
            string quoted;
            quoted.push_back('"');
            quoted.append(text);
            quoted.push_back('"');
            text = std::move(quoted);
        }
        const string name = feature_tag_to_parameter_name(item.tag);
        params.attributes.set_move(name, stable_array<char>::unpooled(text));
    }
}

void feature_set::write_to(xml::tree& node) const {
    write_params(layer::message::get_or_add(node, layer::message::names().params), true);
}

const array<feature_value>* feature_set::find(array_const_ref<char> tag) const noexcept {
    bool found = false;
    const int32_t at = locate(tag, &found);
    return found ? &entries_[at].values : nullptr;
}

bool feature_set::admits_token(array_const_ref<char> tag, array_const_ref<char> text) const noexcept {
    const array<feature_value>* values = find(tag);
    if (values == nullptr) return false;
    for (int32_t i = values->size() - 1; i >= 0; --i) {
        const feature_value& value = (*values)[i];
        if (value.kind != feature_value::token && value.kind != feature_value::string_kind) continue;
        const bool equal = array_const_ref<char>::equals(value.text, text);
        if (equal == value.positive) return true;
    }
    return false;
}

bool feature_set::admits_boolean(array_const_ref<char> tag, bool b) const noexcept {
    const array<feature_value>* values = find(tag);
    if (values == nullptr) return false;
    for (const feature_value& value : *values) {
        if (value.kind == feature_value::boolean_kind && value.positive == (b == value.boolean)) return true;
    }
    return false;
}

}  // namespace zel::network::sip
