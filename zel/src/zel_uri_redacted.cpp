#include "zel_uri_redacted.h"

#include <algorithm>

#include "zel_text.h"

namespace zel::text {

bool contains_nocase(array_const_ref<char> text, array_const_ref<char> needle) noexcept {
    const int32_t n = needle.size();
    if (n == 0) return true;
    for (int32_t start = text.size() - n; start >= 0; --start) {
        int32_t i = 0;
        while (i < n && ascii_lower(text[start + i]) == ascii_lower(needle[i])) ++i;
        if (i == n) return true;
    }
    return false;
}

}  // namespace zel::text

namespace zel::uri {
namespace {

constexpr char value_mask[] = "********";
constexpr char password_mask[] = ":********";

array_const_ref<char> trim(const char* begin, const char* end) {
    while (begin < end && text::is_space(*begin)) ++begin;
    while (end > begin && text::is_space(end[-1])) --end;
    return array_const_ref<char>(begin, static_cast<int32_t>(end - begin));
}

bool name_matches(array_const_ref<char> name) {
    static constexpr const char* secret_names[] = {"password", "passwd", "paswd",  "pswrd", "pword",     "pwd",
                                                   "token",    "secret", "apikey", "auth",  "signature", "credential"};
    for (const char* secret : secret_names)
        if (text::contains_nocase(name, secret)) return true;
    return false;
}

// The end of the piece that starts at p: the next '&', or for a value that opens with a double quote, the
// next '&' after its closing quote (one not escaped by a backslash and followed only by white space). A
// quote that is never closed that way quotes nothing, so it cannot hide the pieces after it.
const char* end_of_piece(const char* p, const char* end) {
    const char* const next_amp = std::find(p, end, '&');
    const char* const equals = std::find(p, next_amp, '=');
    const char* const value = equals < next_amp ? trim(equals + 1, next_amp).data() : next_amp;
    if (value == next_amp || *value != '"') return next_amp;
    for (const char* q = value + 1; q < end; ++q) {
        if (*q != '"' || q[-1] == '\\') continue;
        const char* after = q + 1;
        while (after < end && text::is_space(*after)) ++after;
        return after == end || *after == '&' ? after : next_amp;
    }
    return next_amp;
}

}  // namespace

bool is_secret_name(array_const_ref<char> name) {
    if (name_matches(name)) return true;
    string decoded;
    url::append_decoded(decoded, name);
    return name_matches(decoded);
}

bool split_query_pairs(array<string_pair>& out, array_const_ref<char> query) {
    array<string_pair> pairs;
    const char* p = query.data();
    const char* const end = p + query.size();
    while (p < end) {
        const char* const piece_end = end_of_piece(p, end);
        const char* equals = p;
        while (equals < piece_end && *equals != '=') ++equals;
        const array_const_ref<char> name = trim(p, equals);
        const array_const_ref<char> value = equals < piece_end ? trim(equals + 1, piece_end) : array_const_ref<char>();
        if (name.empty()) return false;
        string_pair pair;
        pair.first.assign(name);
        pair.second.assign(value);
        pairs.push_back(std::move(pair));
        p = piece_end < end ? piece_end + 1 : end;
    }
    out = std::move(pairs);
    return true;
}

string& append_redacted_query(string& out, array_const_ref<char> query) {
    array<string_pair> pairs;
    if (!split_query_pairs(pairs, query)) return out;
    for (int32_t i = 0; i < pairs.size(); ++i) {
        if (i > 0) out += '&';
        out.append(pairs[i].first);
        if (!pairs[i].second.empty()) {
            out += '=';
            if (is_secret_name(pairs[i].first))
                out.append(array_const_ref<char>(value_mask));
            else
                out.append(pairs[i].second);
        }
    }
    return out;
}

string& to_string_redacted(string& out, const url::parts_ref& c) {
    if (!c.scheme.empty()) {
        out.append(c.scheme);
        out += ':';
    }
    if (!c.host.empty()) {
        out.append(array_const_ref<char>("//"));
        if (!c.user.empty()) {
            out.append(c.user);
            if (!c.password.empty()) out.append(array_const_ref<char>(password_mask));
            out += '@';
        }
        out.append(c.host);
        if (!c.port.empty()) {
            out += ':';
            out.append(c.port);
        }
    }
    out.append(c.path);
    if (!c.query.empty()) {
        out += '?';
        append_redacted_query(out, c.query);
    }
    if (!c.fragment.empty()) {
        out += '#';
        append_redacted_query(out, c.fragment);
    }
    return out;
}

}  // namespace zel::uri
