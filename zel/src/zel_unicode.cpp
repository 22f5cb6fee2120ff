#include "zel_unicode.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace zel::unicode {
namespace {

// Half-open range of code points; tables are sorted, disjoint and ascending.
struct range {
    uint32_t first;
    uint32_t end;
};

const range alphabetic_ranges[] = {
#include "zel_unicode_alphabetic.inc"
};

const range digit_ranges[] = {{0x30, 0x3A}};

const range ideographic_ranges[] = {
    {0x3006, 0x3008}, {0x3021, 0x302A},   {0x3038, 0x303B},   {0x3400, 0x4DB6},   {0x4E00, 0x9FCD},   {0xF900, 0xFA6E},
    {0xFA70, 0xFADA}, {0x20000, 0x2A6D7}, {0x2A700, 0x2B735}, {0x2B740, 0x2B81E}, {0x2F800, 0x2FA1E},
};

const range cjk_radical_or_ideograph_ranges[] = {{0x2E80, 0x2FDF}, {0x4E00, 0x9FAF}};

const range white_space_ranges[] = {
    {0x9, 0xE},       {0x20, 0x21},     {0x85, 0x86},     {0xA0, 0xA1},     {0x1680, 0x1681}, {0x180E, 0x180F},
    {0x2000, 0x200B}, {0x2028, 0x202A}, {0x202F, 0x2030}, {0x205F, 0x2060}, {0x3000, 0x3001},
};

template <size_t N>
bool contains(const range (&table)[N], uint32_t c) noexcept {
    // The number of ranges whose first is not above c; c belongs when it lies below the end of the
    // last of them.
    const range* past = std::upper_bound(std::begin(table), std::end(table), c,
                                         [](uint32_t value, const range& r) { return value < r.first; });
    return past != std::begin(table) && c < past[-1].end;
}

}  // namespace

bool is_alphabetic(uint32_t c) noexcept { return contains(alphabetic_ranges, c); }
bool is_digit(uint32_t c) noexcept { return contains(digit_ranges, c); }
bool is_ideographic(uint32_t c) noexcept { return contains(ideographic_ranges, c); }
bool is_cjk_radical_or_ideograph(uint32_t c) noexcept { return contains(cjk_radical_or_ideograph_ranges, c); }
bool is_white_space(uint32_t c) noexcept { return contains(white_space_ranges, c); }

}  // namespace zel::unicode

namespace zel::utf8 {

string& strip_invalid_and_bidi(string& text) {
    unsigned char* p = reinterpret_cast<unsigned char*>(text.data());
    const int32_t n = text.size();
    int32_t kept = 0;
    for (int32_t i = 0; i < n;) {
        uint32_t c;
        const int32_t used = decode_one(c, p + i, n - i);
        if (used == 0) {
            ++i;
            continue;
        }
        const bool bidi = used == 3 && (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E));
        if (!bidi) {
            if (kept != i) std::memmove(p + kept, p + i, size_t(used));
            kept += used;
        }
        i += used;
    }
    if (kept != n) text.resize(kept);
    return text;
}

}  // namespace zel::utf8
