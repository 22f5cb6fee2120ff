#include "zel_text_split.h"

#include <cstring>

namespace zel::text {
namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

view trimmed(view part) noexcept {
    const char* begin = part.data();
    const char* end = begin + part.size();
    while (begin != end && is_blank(*begin)) ++begin;
    while (end != begin && is_blank(end[-1])) --end;
    return view(begin, static_cast<std::int32_t>(end - begin));
}

// Index of the first byte of the text that is one of the separators, or the text's length. One or two
// separators are compared directly (parts are short: a call per byte or per part would dominate).
std::int32_t find_separator(const char* text, std::int32_t length, view separators) noexcept {
    if (separators.size() <= 2) {
        const char a = separators[0];
        const char b = separators[separators.size() - 1];
        for (std::int32_t i = 0; i < length; ++i)
            if (text[i] == a || text[i] == b) return i;
        return length;
    }
    for (std::int32_t i = 0; i < length; ++i) {
        if (std::memchr(separators.data(), static_cast<unsigned char>(text[i]),
                        static_cast<std::size_t>(separators.size())) != nullptr)
            return i;
    }
    return length;
}

// Calls emit(part) for every part in order.
template <typename Emit>
void for_each_part(view text, view separators, std::int32_t max_parts, bool trim, Emit&& emit) {
    if (max_parts == 0) return;
    const char* rest = text.data();
    std::int32_t left = text.size();
    for (std::int32_t count = 1;; ++count) {
        std::int32_t length = left;
        bool last = true;
        if (count != max_parts && !separators.empty() && left != 0) {
            const std::int32_t at = find_separator(rest, left, separators);
            if (at < left) {
                length = at;
                last = false;
            }
        }
        view part(rest, length);
        if (trim) part = trimmed(part);
        emit(part);
        if (last) return;
        rest += length + 1;
        left -= length + 1;
    }
}

}  // namespace

bool take_until(view& out, view& text, view separator) noexcept {
    if (text.empty()) return false;
    const std::int32_t n = separator.size();
    if (n == 0) {
        out = view(text.data(), 0);
        return true;
    }
    const char* p = text.data();
    const char* s = separator.data();
    for (std::int32_t pos = 0; pos + n <= text.size(); ++pos) {
        // Last character first: a mismatch at the end is the common case for text separators.
        std::int32_t i = n - 1;
        while (i >= 0 && p[pos + i] == s[i]) --i;
        if (i < 0) {
            out = view(p, pos);
            text = view(p + pos + n, text.size() - pos - n);
            return true;
        }
    }
    out = text;
    text = view(p + text.size(), 0);
    return true;
}

bool take_line(view& out, view& text) noexcept {
    if (text.empty()) return false;
    const char* p = text.data();
    const std::int32_t size = text.size();
    std::int32_t i = 0;
    while (i < size && p[i] != '\r' && p[i] != '\n') ++i;
    out = view(p, i);
    if (i == size) {
        text = view(p + size, 0);
        return true;
    }
    std::int32_t skip = 1;
    if (i + 1 < size && (p[i + 1] == '\r' || p[i + 1] == '\n') && p[i + 1] != p[i]) skip = 2;
    text = view(p + i + skip, size - i - skip);
    return true;
}

array<string>& split(array<string>& out, view text, view separators, std::int32_t max_parts, bool trim) {
    for_each_part(text, separators, max_parts, trim, [&](view part) { out.push_back(string(part)); });
    return out;
}

array<view>& split_to_list(array<view>& out, view text, view separators, std::int32_t max_parts, bool trim) {
    for_each_part(text, separators, max_parts, trim, [&](view part) { out.push_back(part); });
    return out;
}

std::int32_t split_views(array_ref<view> out, view text, view separators, bool trim) noexcept {
    std::int32_t written = 0;
    for_each_part(text, separators, out.size(), trim, [&](view part) { out[written++] = part; });
    return written;
}

}  // namespace zel::text
