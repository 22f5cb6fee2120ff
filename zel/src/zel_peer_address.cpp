#include "zel_peer_address.h"

#include <cstring>

#include "zel_format.h"
#include "zel_text.h"
#include "zel_unicode.h"

namespace zel {

namespace {

constexpr char dial_characters[] = "0123456789*#,+;";
constexpr char dial_separators[] = "-()/.";
constexpr char scheme_characters[] = "abcdefghijklmnopqrstuvwxyz0123456789+-.";

using text::ascii_lower;
using text::is_space;

bool starts_with(const string& text, const char* prefix) noexcept {
    const std::size_t n = std::strlen(prefix);
    return static_cast<std::size_t>(text.size()) >= n && std::memcmp(text.data(), prefix, n) == 0;
}

}  // namespace

int32_t text::span_ci(array_const_ref<char> text, array_const_ref<char> set) noexcept {
    int32_t n = 0;
    for (; n < text.size(); ++n) {
        const char c = ascii_lower(text[n]);
        bool found = false;
        for (const char s : set)
            if (ascii_lower(s) == c) {
                found = true;
                break;
            }
        if (!found) break;
    }
    return n;
}

void text::keep_dial_characters(string& out, const string& source) {
    out.clear();
    for (const char c : source)
        if (c != 0 && std::strchr(dial_characters, c) != nullptr) out.push_back(c);
}

bool generic_peer_address::is_phone_number(array_const_ref<char> text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    bool digit = false;
    while (p < end) {
        uint32_t c = 0;
        const int32_t n = utf8::decode_one(c, p, static_cast<int32_t>(end - p));
        if (n == 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
        p += n;
        if (c >= '0' && c <= '9') {
            digit = true;
            continue;
        }
        const bool ascii = c < 0x80 && c != 0;
        if (ascii && (std::strchr(dial_characters, static_cast<int>(c)) != nullptr ||
                      std::strchr(dial_separators, static_cast<int>(c)) != nullptr))
            continue;
        if (unicode::is_white_space(c)) continue;
        return false;
    }
    return digit;
}

generic_peer_address::generic_peer_address(string text) {
    int32_t end = text.size();
    while (end > 0 && is_space(text[end - 1])) --end;
    int32_t start = 0;
    while (start < end && is_space(text[start])) ++start;
    if (start > 0 || end < text.size()) text = string(array_const_ref<char>(text.data() + start, end - start));
    utf8::strip_invalid_and_bidi(text);
    if (text.empty()) return;
    if (starts_with(text, "sip:") || starts_with(text, "tel:") || starts_with(text, "sips:")) {
        kind_ = kind::uri;
        text_ = std::move(text);
        return;
    }
    if (is_phone_number(text.view())) {
        text::keep_dial_characters(text_, text);
        kind_ = text_.empty() ? kind::empty : kind::number;
        return;
    }
    kind_ = kind::uri;
    text_ = std::move(text);
}

array_const_ref<char> generic_peer_address::scheme() const noexcept {
    if (kind_ != kind::uri) return {};
    const int32_t n = text::span_ci(text_.view(), scheme_characters);
    if (n < text_.size() && text_[n] == ':') return array_const_ref<char>(text_.data(), n);
    return {};
}

array_const_ref<char> generic_peer_address::user() const noexcept {
    if (kind_ != kind::uri) return text_.view();
    const array_const_ref<char> own_scheme = scheme();
    const int32_t start = own_scheme.empty() ? 0 : own_scheme.size() + 1;
    int32_t end = start;
    while (end < text_.size() && text_[end] != '@') ++end;
    return array_const_ref<char>(text_.data() + start, end - start);
}

array_const_ref<char> generic_peer_address::host() const noexcept {
    if (kind_ != kind::uri) return {};
    for (int32_t i = 0; i < text_.size(); ++i)
        if (text_[i] == '@') return array_const_ref<char>(text_.data() + i + 1, text_.size() - i - 1);
    return {};
}

string& generic_peer_address::append_decoded(string& out) const { return format::format(out, "%{decode:url}", text_); }

string generic_peer_address::to_uri(array_const_ref<char> default_scheme, const string& default_domain) const {
    const array_const_ref<char> own_scheme = scheme();
    const array_const_ref<char> used_scheme = own_scheme.empty() ? default_scheme : own_scheme;
    string out(used_scheme);
    if (!used_scheme.empty()) out.push_back(':');
    if (!host().empty()) {
        const int32_t start = own_scheme.empty() ? 0 : own_scheme.size() + 1;
        out.append(array_const_ref<char>(text_.data() + start, text_.size() - start));
    } else {
        out.append(user());
        out.push_back('@');
        out.append(default_domain);
    }
    return out;
}

bool operator==(const generic_peer_address& a, const generic_peer_address& b) noexcept {
    if (a.kind_ == b.kind_ && a.text_ == b.text_) return true;
    if (!a.host().empty() && !b.host().empty()) return false;
    return a.user() == b.user();
}

}  // namespace zel
