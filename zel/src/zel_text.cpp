#include "zel_text.h"

#include <algorithm>
#include <cstring>

#include "zel_hex.h"

namespace zel::text {

namespace {

inline bool is_printable(unsigned char b) noexcept {
    return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
}

int32_t count_not_printable(array_const_ref<char> bytes) noexcept {
    int32_t c = 0;
    for (char b : bytes) c += is_printable(static_cast<unsigned char>(b)) ? 0 : 1;
    return c;
}

bool binary_by_count(int32_t n, int32_t c) noexcept {
    return n - c < 4 || static_cast<double>(c) / static_cast<double>(n) > 0.75;
}

constexpr char upper_digits[] = "0123456789ABCDEF";

}  // namespace

bool looks_binary(array_const_ref<char> bytes) noexcept {
    return binary_by_count(bytes.size(), count_not_printable(bytes));
}

string printable(array_const_ref<char> bytes) { return append_printable(string(bytes)); }

string append_printable(string&& bytes) {
    string s(static_cast<string&&>(bytes));
    const int32_t n = s.size();
    const int32_t c = count_not_printable(s.view());
    if (binary_by_count(n, c)) {
        string hex;
        hex.append_hex_grouped(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), n), 64,
                               "\n", false);
        return hex;
    }
    if (c == 0) return s;
    // Each byte that is not printable grows by three characters; fill from the back.
    const int64_t grown = static_cast<int64_t>(n) + 3 * static_cast<int64_t>(c);
    if (grown > string::capacity_limit) throw_capacity_too_large(location::current());
    s.resize(static_cast<int32_t>(grown));
    char* p = s.data();
    int32_t to = static_cast<int32_t>(grown);
    for (int32_t from = n - 1; from >= 0; --from) {
        const unsigned char b = static_cast<unsigned char>(p[from]);
        if (is_printable(b)) {
            p[--to] = static_cast<char>(b);
        } else {
            p[--to] = '>';
            p[--to] = upper_digits[b & 15];
            p[--to] = upper_digits[b >> 4];
            p[--to] = '<';
        }
    }
    return s;
}

void replace(string& s, int32_t position, int32_t count, array_const_ref<char> v) {
    if (v.size() <= count) {
        // The characters are copied first, then the tail moved down over the rest.
        std::memmove(s.data() + position, v.data(), static_cast<size_t>(v.size()));
        s.erase(position + v.size(), count - v.size());
    } else if (s.size() + (v.size() - count) <= s.capacity()) {
        replace_in_place(s, position, count, v);
    } else {
        replace_grow(s, position, count, v);
    }
}

void replace_in_place(string& s, int32_t position, int32_t count, array_const_ref<char> v) {
    const int32_t d = v.size() - count;
    const int32_t old_size = s.size();
    const char* begin = s.data();
    const bool inside = v.size() > 0 && v.data() >= begin && v.data() < begin + old_size;
    const int32_t from = inside ? static_cast<int32_t>(v.data() - begin) : 0;
    const int32_t tail = position + count;
    if (d > 0) {
        s.replace_fill(old_size, 0, '\0', d);  // fits the capacity: no reallocation
    } else if (d < 0) {
        // Not reached through replace(); kept whole for direct callers.
        std::memmove(s.data() + position, inside ? s.data() + from : v.data(), static_cast<size_t>(v.size()));
        s.erase(position + v.size(), -d);
        return;
    }
    char* p = s.data();
    std::memmove(p + tail + d, p + tail, static_cast<size_t>(old_size - tail));
    if (!inside) {
        std::memmove(p + position, v.data(), static_cast<size_t>(v.size()));
        return;
    }
    // The part of the view before the old tail kept its place; the rest moved up by d.
    const int32_t end = from + v.size();
    const int32_t first = std::max(0, std::min(end, tail) - from);
    std::memmove(p + position, p + from, static_cast<size_t>(first));
    std::memmove(p + position + first, p + std::max(from, tail) + d, static_cast<size_t>(v.size() - first));
}

void replace_grow(string& s, int32_t position, int32_t count, array_const_ref<char> v) {
    const int32_t extra = v.size() - count;
    const int32_t capacity = array_detail::grow_capacity(s.size(), extra, string::capacity_limit);
    string grown;
    grown.reserve(capacity);
    grown.append(s.data(), position);
    grown.append(v);  // read from the old block, still alive
    grown.append(s.data() + position + count, s.size() - position - count);
    s = static_cast<string&&>(grown);
}

bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

array_const_ref<char> trim_right(array_const_ref<char> text) noexcept {
    int32_t n = text.size();
    while (n > 0 && is_space(text[n - 1])) --n;
    return array_const_ref<char>(text.data(), n);
}

array_const_ref<char> skip_leading_chars(array_const_ref<char> text, array_const_ref<char> set) noexcept {
    int32_t i = 0;
    while (i < text.size() && std::memchr(set.data(), text[i], static_cast<size_t>(set.size())) != nullptr) ++i;
    return array_const_ref<char>(text.data() + i, text.size() - i);
}

}  // namespace zel::text

namespace zel::path {

array_const_ref<char> file_name_of(array_const_ref<char> path) noexcept {
    int32_t start = 0;
    for (int32_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' || path[i] == '\\') start = i + 1;
    }
    return array_const_ref<char>(path.data() + start, path.size() - start);
}

}  // namespace zel::path
