#include "zel_parameter_list.h"

#include "zel_text.h"

namespace zel {
namespace {

using text::equals_ascii_ignore_case;
using text::is_space;

}  // namespace

bool is_tspecial(char c) noexcept {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '@':
        case ',':
        case ';':
        case ':':
        case '\\':
        case '"':
        case '/':
        case '[':
        case ']':
        case '?':
        case '=':
            return true;
        default:
            return false;
    }
}

bool is_token_char(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126 && !is_tspecial(c);
}

bool is_token(array_const_ref<char> text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_token_char(c)) return false;
    return true;
}

parameter_list::parameter_list(const parameter_list& other) {
    for (const auto& e : other.entries_) entries_.push_back(auto_ptr<stable_array_pair>(new stable_array_pair(*e)));
}

parameter_list& parameter_list::operator=(const parameter_list& other) {
    if (this != &other) {
        parameter_list copy(other);
        *this = std::move(copy);
    }
    return *this;
}

stable_array_pair& parameter_list::value_ref(array_const_ref<char> name) {
    for (auto& e : entries_)
        if (equals_ascii_ignore_case(e->name, name)) return *e;
    auto_ptr<stable_array_pair> fresh(new stable_array_pair());
    fresh->name = stable_array<char>::intern(name);
    entries_.push_back(std::move(fresh));
    return *entries_.back();
}

const stable_array_pair* parameter_list::find(array_const_ref<char> name) const noexcept {
    for (const auto& e : entries_)
        if (equals_ascii_ignore_case(e->name, name)) return e.get();
    return nullptr;
}

void parameter_list::parse(array_const_ref<char> text) {
    xml::owned_pairs read;
    read_pairs(read, text);
    for (const auto& p : read) value_ref(p->name.view()).value = p->value;
}

void parameter_list::parse_pair(array_const_ref<char> text, char separator) {
    const stable_array_pair p = read_pair(text, separator);
    value_ref(p.name.view()).value = p.value;
}

void parameter_list::read_pairs(xml::owned_pairs& out, array_const_ref<char> text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = p;
        bool quoted = false;
        for (; q < end; ++q) {
            if (quoted && *q == '\\' && q + 1 < end) {
                ++q;
            } else if (*q == '"') {
                quoted = !quoted;
            } else if (*q == ';' && !quoted) {
                break;
            }
        }
        const char* pair_end = q;
        while (pair_end > p && is_space(pair_end[-1])) --pair_end;
        if (pair_end > p) {
            out.push_back(auto_ptr<stable_array_pair>(
                new stable_array_pair(read_pair(array_const_ref<char>(p, static_cast<int32_t>(pair_end - p))))));
        }
        while (q < end && (*q == ';' || *q == ' ' || *q == '\t')) ++q;
        p = q;
    }
}

stable_array_pair parameter_list::read_pair(array_const_ref<char> text, char separator) {
    int32_t at = 0;
    while (at < text.size() && text[at] != separator) ++at;
    int32_t name_end = at;
    while (name_end > 0 && is_space(text[name_end - 1])) --name_end;
    int32_t value_start = at < text.size() ? at + 1 : text.size();
    while (value_start < text.size() && is_space(text[value_start])) ++value_start;
    array_const_ref<char> value(text.data() + value_start, text.size() - value_start);
    string unescaped;
    if (value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"') {
        for (int32_t i = 1; i < value.size() - 1; ++i) {
            if (value[i] == '\\') {
                ++i;
                if (i >= value.size() - 1) break;
            }
            unescaped.push_back(value[i]);
        }
        value = unescaped.view();
    }
    stable_array_pair pair;
    pair.name = stable_array<char>::intern(array_const_ref<char>(text.data(), name_end));
    pair.value = stable_array<char>::intern(value);
    return pair;
}

bool parameter_list::append_pair(string& out, array_const_ref<char> name, array_const_ref<char> value, quoting q) {
    if (!is_token(name)) return false;
    // A control byte would end the header or SDP line the pair is written into, quoted or not.
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
    }
    out.append(name);
    if (value.empty()) return true;
    out.push_back('=');
    bool needs_quotes = false;
    for (char c : value)
        if (q == quoting::tspecials ? is_tspecial(c) : !is_token_char(c)) needs_quotes = true;
    if (!needs_quotes) {
        out.append(value);
        return true;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return true;
}

}  // namespace zel
