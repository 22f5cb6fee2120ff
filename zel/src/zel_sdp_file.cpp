// The file-transfer attributes of MSRP media: the file-selector, file-date and file-range values and
// the quoting of their texts.
#include <cstring>

#include "zel_sdp.h"
#include "zel_text.h"

namespace zel::sdp {

namespace {

text_view sub(text_view text, int32_t from, int32_t to) noexcept { return text_view(text.data() + from, to - from); }

text_view trim(text_view text) noexcept {
    int32_t i = 0;
    while (i < text.size() && text::is_space(text[i])) ++i;
    return text::trim_right(sub(text, i, text.size()));
}

int32_t find_char(text_view text, char c, int32_t from = 0) noexcept {
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return -1;
}

int32_t skip_space(text_view text, int32_t i) noexcept {
    while (i < text.size() && text::is_space(text[i])) ++i;
    return i;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void set_parameter(zel::string_map& parameters, text_view name, string&& value) {
    for (int32_t i = 0; i < parameters.size(); ++i) {
        if (text::equals_ascii_ignore_case(parameters[i].name, name)) {
            parameters[i].value = stable_array<char>::adopt(std::move(value));
            return;
        }
    }
    parameters.append_new(name).value = stable_array<char>::adopt(std::move(value));
}

}  // namespace

void append_quoted(string& out, text_view value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0 || b == '\n' || b == '\r') continue;
        if (b == '"' || b == '%' || b < 0x20 || b >= 0x7F) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void append_unquoted(string& out, text_view value) {
    if (!value.empty() && value[0] == '"') value = sub(value, 1, value.size());
    if (!value.empty() && value[value.size() - 1] == '"') value = sub(value, 0, value.size() - 1);
    for (int32_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
}

string file_selector::to_text() const {
    string out;
    auto separate = [&out] {
        if (!out.empty()) out.push_back(' ');
    };
    if (!name.empty()) {
        out.append("name:");
        append_quoted(out, name);
    }
    if (!size.empty()) {
        separate();
        out.append("size:");
        out.append(size);
    }
    if (!type.empty() || !subtype.empty()) {
        separate();
        out.append("type:");
        out.append(type);
        out.push_back('/');
        out.append(subtype);
        for (const stable_array_pair& p : type_parameters) {
            out.push_back(';');
            out.append(p.name);
            out.push_back('=');
            append_quoted(out, p.value);
        }
    }
    if (hash.size() == 40) {
        separate();
        out.append("hash:sha-1");
        for (int32_t i = 0; i < 40; i += 2) {
            out.push_back(':');
            for (int32_t j = i; j < i + 2; ++j) {
                const char c = hash[j];
                out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            }
        }
    }
    return out;
}

bool file_selector::parse(text_view value) {
    file_selector result;
    int32_t i = skip_space(value, 0);
    while (i < value.size()) {
        const int32_t colon = find_char(value, ':', i);
        if (colon < 0) break;  // an item without a colon is ignored
        const text_view key = text::trim_right(sub(value, i, colon));
        int32_t v = skip_space(value, colon + 1);
        text_view item;
        if (v < value.size() && value[v] == '"') {
            int32_t close = find_char(value, '"', v + 1);
            if (close < 0) close = value.size();
            item = sub(value, v + 1, close);
            const int32_t blank = find_char(value, ' ', close < value.size() ? close : value.size());
            i = blank < 0 ? value.size() : blank;
        } else {
            int32_t blank = find_char(value, ' ', v);
            if (blank < 0) blank = value.size();
            item = text::trim_right(sub(value, v, blank));
            i = blank;
        }
        i = skip_space(value, i);
        if (key.size() != 4) continue;
        if (text::equals_ascii_ignore_case(key, "name")) {
            append_unquoted(result.name, item);
        } else if (text::equals_ascii_ignore_case(key, "size")) {
            result.size.assign(item);
        } else if (text::equals_ascii_ignore_case(key, "type")) {
            result.parse_type(item);
        } else if (text::equals_ascii_ignore_case(key, "hash")) {
            result.parse_hash(item);
        }
    }
    if (!result.any_set()) return false;
    *this = std::move(result);
    return true;
}

void file_selector::parse_type(text_view value) {
    const int32_t slash = find_char(value, '/');
    if (slash < 0) return;
    int32_t semicolon = find_char(value, ';', slash + 1);
    if (semicolon < 0) semicolon = value.size();
    const text_view t = trim(sub(value, 0, slash));
    const text_view s = trim(sub(value, slash + 1, semicolon));
    if (t.empty() || s.empty()) return;
    type.assign(t);
    subtype.assign(s);
    int32_t i = semicolon + 1;
    while (i < value.size()) {
        i = skip_space(value, i);
        const int32_t equals = find_char(value, '=', i);
        if (equals < 0) {
            const text_view name_only = text::trim_right(sub(value, i, value.size()));
            if (!name_only.empty()) set_parameter(type_parameters, name_only, string());
            return;
        }
        const text_view name_text = text::trim_right(sub(value, i, equals));
        int32_t v = skip_space(value, equals + 1);
        text_view raw;
        if (v < value.size() && value[v] == '"') {
            int32_t close = find_char(value, '"', v + 1);
            if (close < 0) close = value.size();
            raw = sub(value, v + 1, close);
            const int32_t next = find_char(value, ';', close < value.size() ? close : value.size());
            i = next < 0 ? value.size() : next + 1;
        } else {
            int32_t next = find_char(value, ';', v);
            if (next < 0) next = value.size();
            raw = text::trim_right(sub(value, v, next));
            i = next + 1;
        }
        string decoded;
        append_unquoted(decoded, raw);
        set_parameter(type_parameters, name_text, std::move(decoded));
    }
}

void file_selector::parse_hash(text_view value) {
    if (value.size() != 65 || std::memcmp(value.data(), "sha-1:", 6) != 0) return;
    string h;
    h.reserve(40);
    for (int32_t i = 6; i < 65; i += 3) {
        h.push_back(value[i]);
        h.push_back(value[i + 1]);
    }
    hash = std::move(h);
}

bool file_date::parse(text_view value) {
    file_date result;
    bool named = false;
    int32_t i = 0;
    for (;;) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i == value.size()) break;
        int32_t end = i;
        while (end < value.size() && value[end] != ':' && value[end] != ' ') ++end;
        if (end == value.size() || value[end] != ':') return false;
        const text_view item_name = sub(value, i, end);
        int32_t v = skip_space(value, end + 1);
        if (v == value.size() || value[v] != '"') return false;
        int32_t close = find_char(value, '"', v + 1);
        if (close < 0) close = value.size();
        const text_view date = trim(sub(value, v + 1, close));
        i = close < value.size() ? close + 1 : close;
        string* target = nullptr;
        if (text::equals_ascii_ignore_case(item_name, "creation")) {
            target = &result.creation;
        } else if (text::equals_ascii_ignore_case(item_name, "modification")) {
            target = &result.modification;
        } else if (text::equals_ascii_ignore_case(item_name, "read")) {
            target = &result.read;
        }
        if (target == nullptr) continue;
        target->assign(date);
        named = true;
    }
    if (!named) return false;
    *this = std::move(result);
    return true;
}

bool file_range::parse(text_view value) {
    const int32_t dash = find_char(value, '-');
    if (dash < 0) return false;
    const text_view a = trim(sub(value, 0, dash));
    const text_view b = trim(sub(value, dash + 1, value.size()));
    if (a.empty() || b.empty()) return false;
    start.assign(a);
    stop.assign(b);
    return true;
}

}  // namespace zel::sdp
