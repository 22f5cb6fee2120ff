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

// The three paths are those of the array's own range replacement: in place when the result fits
// the capacity (a view inside the string is copied out first where the move would disturb it),
// else through a block of the grown capacity while the old one is still readable.
void replace(string& s, int32_t position, int32_t count, array_const_ref<char> v) { s.replace(position, count, v); }

void replace_in_place(string& s, int32_t position, int32_t count, array_const_ref<char> v) {
    s.replace(position, count, v);
}

void replace_grow(string& s, int32_t position, int32_t count, array_const_ref<char> v) { s.replace(position, count, v); }

bool equals_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

int compare_ascii_ignore_case(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    const int32_t common = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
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
