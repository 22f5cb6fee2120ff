#include "zel_mime.h"

#include <cstring>

#include "zel_text.h"

namespace zel::mime {

namespace {

void append_parameters(string& out, const xml::owned_pairs& parameters) {
    for (const auto& p : parameters) {
        out.append(";");
        append_parameter(out, p->name.view(), p->value.view());
    }
}

// The value between its enclosing quotes with each backslash escape replaced by the byte it escapes;
// a backslash at the very end stays.
stable_array<char> unquoted(array_const_ref<char> inner) {
    string s;
    s.reserve(inner.size());
    for (int32_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
        s.push_back(inner[i]);
    }
    return stable_array<char>::intern(s.view());
}

void add_pair(xml::owned_pairs& parameters, array_const_ref<char> piece) {
    piece = text::trim_right(piece);
    if (piece.empty()) return;
    const void* eq = std::memchr(piece.data(), '=', static_cast<size_t>(piece.size()));
    const int32_t name_end =
        eq != nullptr ? static_cast<int32_t>(static_cast<const char*>(eq) - piece.data()) : piece.size();
    auto pair = auto_ptr<stable_array_pair>(new stable_array_pair);
    pair->name = stable_array<char>::intern(text::trim_right(array_const_ref<char>(piece.data(), name_end)));
    if (eq != nullptr) {
        array_const_ref<char> v(piece.data() + name_end + 1, piece.size() - name_end - 1);
        int32_t skip = 0;
        while (skip < v.size() && text::is_space(v[skip])) ++skip;
        v = array_const_ref<char>(v.data() + skip, v.size() - skip);
        if (v.size() >= 2 && v[0] == '"' && v[v.size() - 1] == '"') {
            pair->value = unquoted(array_const_ref<char>(v.data() + 1, v.size() - 2));
        } else {
            pair->value = stable_array<char>::intern(v);
        }
    }
    parameters.push_back(std::move(pair));
}

}  // namespace

bool is_token_char(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    return b >= 33 && b <= 126 && std::strchr("()<>@,;:\\\"/[]?=", b) == nullptr;
}

bool is_token(array_const_ref<char> text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

void append_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value) {
    if (!is_token(name)) return;
    out.append(name);
    if (value.empty()) return;
    out.append("=");
    if (is_token(value)) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

void parse_parameters(xml::owned_pairs& parameters, array_const_ref<char> text) {
    int32_t i = 0;
    const int32_t n = text.size();
    while (i < n) {
        while (i < n && (text[i] == ';' || text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == n) break;
        const int32_t start = i;
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = text[i];
            if (quoted && c == '\\' && i + 1 < n) {
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ';' && !quoted) {
                break;
            }
        }
        add_pair(parameters, array_const_ref<char>(text.data() + start, i - start));
    }
}

parameterized_value::~parameterized_value() { xml::attributes::clear(parameters); }

bool parameterized_value::parse(array_const_ref<char> text) {
    const void* semicolon = std::memchr(text.data(), ';', static_cast<size_t>(text.size()));
    const int32_t value_end =
        semicolon != nullptr ? static_cast<int32_t>(static_cast<const char*>(semicolon) - text.data()) : text.size();
    const array_const_ref<char> v = text::trim_right(array_const_ref<char>(text.data(), value_end));
    if (!is_token(v)) return false;
    xml::owned_pairs fresh;
    const array_const_ref<char> rest =
        text::skip_leading_chars(array_const_ref<char>(text.data() + value_end, text.size() - value_end), "; \t");
    parse_parameters(fresh, rest);
    value.assign(v);
    xml::owned_pairs old = std::move(parameters);
    parameters = std::move(fresh);
    xml::attributes::clear(old);
    return true;
}

void parameterized_value::append(string& out) const {
    if (!is_token(value.view())) return;
    out.append(value.view());
    append_parameters(out, parameters);
}

content_type::~content_type() { xml::attributes::clear(parameters); }

void content_type::append_type(string& out) const {
    if (!is_token(type.view()) || !is_token(subtype.view())) return;
    out.append(type.view());
    out.push_back('/');
    out.append(subtype.view());
}

void content_type::append(string& out) const {
    const int32_t before = out.size();
    append_type(out);
    if (out.size() != before) append_parameters(out, parameters);
}

}  // namespace zel::mime
