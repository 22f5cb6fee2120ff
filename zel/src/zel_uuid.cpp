#include "zel_uuid.h"

#include "zel_bytes.h"
#include "zel_number.h"
#include "zel_random_fortuna.h"

namespace zel {
namespace {

template <class Out>
Out& append_text_to(Out& out, const uuid& id) {
    static const char digits[] = "0123456789abcdef";
    using C = typename Out::value_type;
    C text[36];
    int32_t w = 0;
    auto put = [&](uint64_t value, int hex_digits) {
        for (int i = hex_digits - 1; i >= 0; --i) text[w++] = static_cast<C>(digits[(value >> (4 * i)) & 15]);
    };
    put(id.data1, 8);
    text[w++] = '-';
    put(id.data2, 4);
    text[w++] = '-';
    put(id.data3, 4);
    text[w++] = '-';
    put(id.data4[0], 2);
    put(id.data4[1], 2);
    text[w++] = '-';
    for (int i = 2; i < 8; ++i) put(id.data4[i], 2);
    out.append(text, 36);
    return out;
}

// Reads text[offset, offset + length) as a whole hexadecimal number no greater than max.
bool read_group(uint64_t& value, const char* text, int32_t offset, int32_t length, uint64_t max) {
    array_const_ref<char> rest;
    uint64_t v = 0;
    if (!parse_hex_unsigned(v, 0, max, array_const_ref<char>(text + offset, length), &rest) || rest.size() != 0)
        return false;
    value = v;
    return true;
}

}  // namespace

uuid uuid::generate() {
    unsigned char b[16];
    random::fill_secure({b, 16});
    const array_const_ref<unsigned char> view(b, 16);
    uuid id;
    id.data1 = bytes::load_be(view, 0, 4);
    id.data2 = static_cast<uint16_t>(bytes::load_be(view, 4, 2));
    id.data3 = static_cast<uint16_t>((bytes::load_be(view, 6, 2) & 0x0FFF) | 0x4000);
    for (int i = 0; i < 8; ++i) id.data4[i] = b[8 + i];
    id.data4[0] = static_cast<uint8_t>((id.data4[0] & 0x3F) | 0x80);
    return id;
}

string& uuid::append_text(string& out) const { return append_text_to(out, *this); }

wstring& uuid::append_text_wide(wstring& out) const { return append_text_to(out, *this); }

bool uuid::parse(uuid& out, array_const_ref<char> text) {
    const char* p = text.data();
    int32_t n = text.size();
    if (n >= 2 && ((p[0] == '{' && p[n - 1] == '}') || (p[0] == '[' && p[n - 1] == ']'))) {
        ++p;
        n -= 2;
    }
    if (n != 36 || p[8] != '-' || p[13] != '-' || p[18] != '-' || p[23] != '-') return false;
    uint64_t d1, d2, d3;
    if (!read_group(d1, p, 0, 8, 0xFFFFFFFF) || !read_group(d2, p, 9, 4, 0xFFFF) || !read_group(d3, p, 14, 4, 0xFFFF))
        return false;
    static const int32_t byte_offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    uuid result;
    for (int i = 0; i < 8; ++i) {
        uint64_t b;
        if (!read_group(b, p, byte_offsets[i], 2, 0xFF)) return false;
        result.data4[i] = static_cast<uint8_t>(b);
    }
    result.data1 = static_cast<uint32_t>(d1);
    result.data2 = static_cast<uint16_t>(d2);
    result.data3 = static_cast<uint16_t>(d3);
    out = result;
    return true;
}

}  // namespace zel
