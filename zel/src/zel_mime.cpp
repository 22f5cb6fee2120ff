#include "zel_mime.h"

#include <cstring>

#include "zel_text.h"

namespace zel::mime {

namespace {

using text::equals_ascii_ignore_case;

array_const_ref<char> slice(array_const_ref<char> text, int32_t from, int32_t to) {
    return array_const_ref<char>(text.data() + from, to - from);
}

int32_t index_of(array_const_ref<char> text, char c, int32_t to) {
    const void* at = std::memchr(text.data(), c, static_cast<size_t>(to));
    return at != nullptr ? static_cast<int32_t>(static_cast<const char*>(at) - text.data()) : to;
}

}  // namespace

bool append_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value) {
    return parameter_list::append_pair(out, name, value, parameter_list::quoting::non_tokens);
}

void parse_parameters(xml::owned_pairs& parameters, array_const_ref<char> text) {
    parameter_list::read_pairs(parameters, text);
}

// ---- parameterized values -----------------------------------------------------------------

parameterized_value::~parameterized_value() { xml::attributes::clear(parameters); }

bool parameterized_value::parse(array_const_ref<char> text) {
    const int32_t value_end = index_of(text, ';', text.size());
    const array_const_ref<char> v = text::trim_right(slice(text, 0, value_end));
    if (!is_token(v)) return false;
    xml::owned_pairs fresh;
    parse_parameters(fresh, text::skip_leading_chars(slice(text, value_end, text.size()), "; \t"));
    value.assign(v);
    xml::owned_pairs old = std::move(parameters);
    parameters = std::move(fresh);
    xml::attributes::clear(old);
    return true;
}

void parameterized_value::append(string& out) const {
    if (!is_token(value.view())) return;
    out.append(value.view());
    for (const auto& p : parameters) {
        out.append(";");
        append_parameter(out, p->name.view(), p->value.view());
    }
}

// ---- content types ------------------------------------------------------------------------

bool content_type::parse(array_const_ref<char> text) {
    const int32_t semicolon = index_of(text, ';', text.size());
    const array_const_ref<char> first = text::trim_right(slice(text, 0, semicolon));
    const int32_t slash = index_of(first, '/', first.size());
    if (slash == first.size()) return false;
    const array_const_ref<char> new_type = slice(first, 0, slash);
    const array_const_ref<char> new_subtype = slice(first, slash + 1, first.size());
    if (!is_token(new_type) || !is_token(new_subtype)) return false;
    parameter_list new_parameters;
    new_parameters.parse(text::skip_leading_chars(slice(text, semicolon, text.size()), "; \t"));
    type.assign(new_type);
    subtype.assign(new_subtype);
    parameters = std::move(new_parameters);
    return true;
}

bool content_type::is_valid() const { return is_token(type) && is_token(subtype); }

bool content_type::equals(const content_type& other) const noexcept {
    if (!equals_ascii_ignore_case(type, other.type) || !equals_ascii_ignore_case(subtype, other.subtype)) return false;
    if (parameters.size() != other.parameters.size()) return false;
    for (int32_t i = 0; i < parameters.size(); ++i) {
        if (!equals_ascii_ignore_case(parameters[i].name, other.parameters[i].name)) return false;
        if (!(parameters[i].value == other.parameters[i].value)) return false;
    }
    return true;
}

void content_type::append_type(string& out) const {
    if (!is_token(type.view()) || !is_token(subtype.view())) return;
    out.append(type.view());
    out.push_back('/');
    out.append(subtype.view());
}

void content_type::append(string& out) const {
    const int32_t before = out.size();
    append_type(out);
    if (out.size() == before) return;
    for (int32_t i = 0; i < parameters.size(); ++i) {
        out.append(";");
        append_parameter(out, parameters[i].name.view(), parameters[i].value.view());
    }
}

bool is_application(const content_type& t) { return equals_ascii_ignore_case(t.type, "application"); }
bool is_audio(const content_type& t) { return equals_ascii_ignore_case(t.type, "audio"); }
bool is_image(const content_type& t) { return equals_ascii_ignore_case(t.type, "image"); }
bool is_message(const content_type& t) { return equals_ascii_ignore_case(t.type, "message"); }
bool is_multipart(const content_type& t) { return equals_ascii_ignore_case(t.type, "multipart"); }
bool is_text(const content_type& t) { return equals_ascii_ignore_case(t.type, "text"); }
bool is_video(const content_type& t) { return equals_ascii_ignore_case(t.type, "video"); }

bool content_type::is_audio_subtype(array_const_ref<char> name) const noexcept {
    return equals_ascii_ignore_case(type, "audio") && hidden::text_member_equals_nocase(*this, name);
}

}  // namespace zel::mime

namespace zel::hidden {

bool text_member_equals_nocase(const mime::content_type& type, array_const_ref<char> text) noexcept {
    return text::equals_ascii_ignore_case(type.subtype, text);
}

}  // namespace zel::hidden
