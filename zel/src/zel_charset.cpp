#include "zel_charset.h"

#include <algorithm>

#include "zel_charset_tables.h"
#include "zel_unicode.h"

namespace zel::charset {
namespace {

constexpr int32_t bad_id = 0x7FFFFFFF;
constexpr uint32_t replacement_character = 0xFFFD;

bool convertible(id charset) noexcept { return charset >= utf_8 && charset <= gsm0338; }

const uint32_t* page_table(id charset) noexcept {
    switch (charset) {
        case windows_1250:
            return tables::windows_1250;
        case windows_1252:
            return tables::windows_1252;
        case iso_8859_1:
            return tables::iso_8859_1;
        case iso_8859_2:
            return tables::iso_8859_2;
        case ibm850:
            return tables::ibm850;
        case ibm852:
            return tables::ibm852;
        default:
            return nullptr;
    }
}

// ---- Decoders: step() reads the character at p[0..n) into cp and returns the bytes it uses, or
// 0 for invalid bytes (cp keeps the replacement). unit is the step taken over invalid bytes.

struct utf8_source {
    static constexpr int32_t unit = 1;
    static int32_t step(const unsigned char* p, int32_t n, uint32_t& cp, const uint32_t*) noexcept {
        return utf8::decode_one(cp, p, n);
    }
};

template <bool BigEndian>
struct utf16_source {
    static constexpr int32_t unit = 2;
    static int32_t step(const unsigned char* p, int32_t n, uint32_t& cp, const uint32_t*) noexcept {
        return utf16::detail::decode_one_bytes<BigEndian>(cp, p, n);
    }
};

template <bool BigEndian>
struct utf32_source {
    static constexpr int32_t unit = 4;
    static int32_t step(const unsigned char* p, int32_t n, uint32_t& cp, const uint32_t*) noexcept {
        return utf32::detail::decode_one_bytes<BigEndian>(cp, p, n);
    }
};

struct page_source {
    static constexpr int32_t unit = 1;
    static int32_t step(const unsigned char* p, int32_t, uint32_t& cp, const uint32_t* table) noexcept {
        cp = p[0] < 0x80 ? p[0] : table[p[0] - 0x80];
        return 1;
    }
};

uint32_t gsm_escape(unsigned char b) noexcept {
    switch (b) {
        case 0x0A:
            return 0x0C;
        case 0x14:
            return 0x5E;
        case 0x28:
            return 0x7B;
        case 0x29:
            return 0x7D;
        case 0x2F:
            return 0x5C;
        case 0x3C:
            return 0x5B;
        case 0x3D:
            return 0x7E;
        case 0x3E:
            return 0x5D;
        case 0x40:
            return 0x7C;
        case 0x65:
            return 0x20AC;
        default:
            return 0;
    }
}

struct gsm_source {
    static constexpr int32_t unit = 1;
    static int32_t step(const unsigned char* p, int32_t n, uint32_t& cp, const uint32_t*) noexcept {
        if (p[0] >= 0x80) return 0;
        if (p[0] == 0x1B && n >= 2) {
            if (const uint32_t escaped = gsm_escape(p[1])) {
                cp = escaped;
                return 2;
            }
        }
        cp = tables::gsm_decode[p[0]];
        return 1;
    }
};

// ---- Encoders: put() appends the code point and returns 1 when it had to write a fallback.

void append_bytes(string& out, const unsigned char* bytes, int32_t count) {
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(bytes), count));
}

struct utf8_target {
    static constexpr int32_t bytes_per_char_x2 = 3;  // N + N/2
    static int32_t put(string& out, uint32_t cp, const uint32_t*) {
        utf8::encoded_one e = utf8::encode_one(cp);
        int32_t error = 0;
        if (e.count == 0) {
            e = utf8::encode_one(replacement_character);
            error = 1;
        }
        append_bytes(out, e.bytes, e.count);
        return error;
    }
};

template <bool BigEndian>
struct utf16_target {
    static constexpr int32_t bytes_per_char_x2 = 4;
    static int32_t put(string& out, uint32_t cp, const uint32_t*) {
        utf16::encoded_one e = utf16::encode_one(cp);
        int32_t error = 0;
        if (e.count == 0) {
            e = utf16::encode_one(replacement_character);
            error = 1;
        }
        unsigned char bytes[4];
        for (int i = 0; i < e.count; ++i) {
            const uint16_t u = e.units[i];
            bytes[2 * i + (BigEndian ? 0 : 1)] = static_cast<unsigned char>(u >> 8);
            bytes[2 * i + (BigEndian ? 1 : 0)] = static_cast<unsigned char>(u & 0xFF);
        }
        append_bytes(out, bytes, e.count * 2);
        return error;
    }
};

template <bool BigEndian>
struct utf32_target {
    static constexpr int32_t bytes_per_char_x2 = 8;
    static int32_t put(string& out, uint32_t cp, const uint32_t*) {
        unsigned char bytes[4];
        for (int i = 0; i < 4; ++i) bytes[BigEndian ? 3 - i : i] = static_cast<unsigned char>(cp >> (8 * i));
        append_bytes(out, bytes, 4);
        return 0;
    }
};

struct page_target {
    static constexpr int32_t bytes_per_char_x2 = 2;
    static int32_t put(string& out, uint32_t cp, const uint32_t* table) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            return 0;
        }
        for (int32_t i = 0; i < 128; ++i) {
            if (table[i] == cp) {
                out.push_back(static_cast<char>(0x80 + i));
                return 0;
            }
        }
        out.push_back('?');
        return 1;
    }
};

struct gsm_target {
    static constexpr int32_t bytes_per_char_x2 = 2;
    static int32_t put(string& out, uint32_t cp, const uint32_t*) { return gsm0338::append(out, cp); }
};

// Source characters a text of n bytes holds, at most (the reservation estimate).
template <class Source>
int64_t estimated_chars(int32_t n) noexcept {
    if constexpr (std::is_same_v<Source, utf8_source>) return n - n / 4;
    return n / Source::unit;
}

template <class Source, class Target>
int32_t run(string& out, const unsigned char* p, int32_t n, uint32_t replacement, const uint32_t* source_table,
            const uint32_t* target_table) {
    const int64_t wanted = int64_t(out.size()) + estimated_chars<Source>(n) * Target::bytes_per_char_x2 / 2;
    // The estimate is a hint: never let it ask for more than an array can hold.
    const int64_t hint = std::min<int64_t>(wanted, string::capacity_limit);
    if (out.capacity() < hint) out.reserve(static_cast<int32_t>(hint));
    int64_t errors = 0;
    while (n > 0) {
        uint32_t cp = replacement;
        const int32_t used = Source::step(p, n, cp, source_table);
        if (used == 0) ++errors;
        errors += Target::put(out, cp, target_table);
        const int32_t advance = std::min(std::max(used, Source::unit), n);
        p += advance;
        n -= advance;
    }
    return static_cast<int32_t>(std::min<int64_t>(errors, bad_id - 1));
}

template <class Source>
int32_t run_to(id target, string& out, const unsigned char* p, int32_t n, uint32_t replacement,
               const uint32_t* source_table) {
    switch (target) {
        case utf_8:
            return run<Source, utf8_target>(out, p, n, replacement, source_table, nullptr);
        case utf_16be:
            return run<Source, utf16_target<true>>(out, p, n, replacement, source_table, nullptr);
        case utf_16le:
            return run<Source, utf16_target<false>>(out, p, n, replacement, source_table, nullptr);
        case utf_32be:
            return run<Source, utf32_target<true>>(out, p, n, replacement, source_table, nullptr);
        case utf_32le:
            return run<Source, utf32_target<false>>(out, p, n, replacement, source_table, nullptr);
        case gsm0338:
            return run<Source, gsm_target>(out, p, n, replacement, source_table, nullptr);
        default:
            return run<Source, page_target>(out, p, n, replacement, source_table, page_table(target));
    }
}

bool equals_ignoring_case(array_const_ref<char> a, const char* b, int32_t b_size) noexcept {
    if (a.size() != b_size) return false;
    for (int32_t i = 0; i < b_size; ++i) {
        char c = a.data()[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

struct name_entry {
    const char* text;
    int32_t size;
};

constexpr name_entry names[] = {
    {"", 0},         {"utf-8", 5},         {"utf-16be", 8},      {"utf-16le", 8},    {"utf-32be", 8},
    {"utf-32le", 8}, {"windows-1250", 12}, {"windows-1252", 12}, {"iso-8859-1", 10}, {"iso-8859-2", 10},
    {"ibm850", 6},   {"ibm852", 6},        {"gsm0338", 7},
};

int32_t step_any(id charset, const unsigned char* p, int32_t n, uint32_t& cp) noexcept {
    switch (charset) {
        case utf_8:
            return utf8_source::step(p, n, cp, nullptr);
        case utf_16be:
            return utf16_source<true>::step(p, n, cp, nullptr);
        case utf_16le:
            return utf16_source<false>::step(p, n, cp, nullptr);
        case utf_32be:
            return utf32_source<true>::step(p, n, cp, nullptr);
        case utf_32le:
            return utf32_source<false>::step(p, n, cp, nullptr);
        case gsm0338:
            return gsm_source::step(p, n, cp, nullptr);
        default:
            return page_source::step(p, n, cp, page_table(charset));
    }
}

int32_t unit_of(id charset) noexcept {
    switch (charset) {
        case utf_16be:
        case utf_16le:
            return 2;
        case utf_32be:
        case utf_32le:
            return 4;
        default:
            return 1;
    }
}

}  // namespace

array_const_ref<char> name(id charset) noexcept {
    if (charset < none || charset > gsm0338) return array_const_ref<char>("!!!", 3);
    return array_const_ref<char>(names[charset].text, names[charset].size);
}

bool from_name(id& out, array_const_ref<char> charset_name, array_const_ref<unsigned char> data) noexcept {
    const unsigned char* d = data.data();
    if (equals_ignoring_case(charset_name, "utf-16", 6)) {
        out = data.size() >= 2 && d[0] == 0xFF && d[1] == 0xFE ? utf_16le : utf_16be;
        return true;
    }
    if (equals_ignoring_case(charset_name, "utf-32", 6)) {
        out = data.size() >= 4 && d[0] == 0xFF && d[1] == 0xFE && d[2] == 0 && d[3] == 0 ? utf_32le : utf_32be;
        return true;
    }
    if (charset_name.size() == 0) {
        out = none;
        return true;
    }
    for (int32_t i = utf_8; i <= gsm0338; ++i) {
        if (equals_ignoring_case(charset_name, names[i].text, names[i].size)) {
            out = static_cast<id>(i);
            return true;
        }
    }
    return false;
}

int32_t convert(string& out, id target, array_const_ref<unsigned char> source, id source_charset,
                uint32_t replacement) {
    if (!convertible(source_charset) || !convertible(target)) return bad_id;
    const unsigned char* p = source.data();
    const int32_t n = source.size();
    switch (source_charset) {
        case utf_8:
            return run_to<utf8_source>(target, out, p, n, replacement, nullptr);
        case utf_16be:
            return run_to<utf16_source<true>>(target, out, p, n, replacement, nullptr);
        case utf_16le:
            return run_to<utf16_source<false>>(target, out, p, n, replacement, nullptr);
        case utf_32be:
            return run_to<utf32_source<true>>(target, out, p, n, replacement, nullptr);
        case utf_32le:
            return run_to<utf32_source<false>>(target, out, p, n, replacement, nullptr);
        case gsm0338:
            return run_to<gsm_source>(target, out, p, n, replacement, nullptr);
        default:
            return run_to<page_source>(target, out, p, n, replacement, page_table(source_charset));
    }
}

decoder::decoder(array_const_ref<unsigned char> source, id source_charset, uint32_t replacement_) noexcept
    : charset(source_charset),
      replacement(replacement_),
      code_point(replacement_),
      used(0),
      rest(source.data()),
      remaining(source.size()) {
    decode();
}

void decoder::decode() noexcept {
    code_point = replacement;
    used = remaining > 0 ? step_any(charset, rest, remaining, code_point) : 0;
}

void decoder::advance() noexcept {
    const int32_t step = std::min(std::max(used, unit_of(charset)), remaining);
    rest += step;
    remaining -= step;
    decode();
}

}  // namespace zel::charset

namespace zel::gsm0338 {

int32_t encode_one(uint32_t cp, unsigned char out[2]) noexcept {
    using namespace charset::tables;
    if (cp < 0x80) {
        if (gsm_ascii_code[cp] == 0xFF) return -1;
        if (gsm_ascii_prefix[cp] != 0xFF) {
            out[0] = gsm_ascii_prefix[cp];
            out[1] = gsm_ascii_code[cp];
            return 2;
        }
        out[0] = gsm_ascii_code[cp];
        return 1;
    }
    if (cp < 0x180 || (cp >= 0x1E00 && cp < 0x1F00)) {
        const unsigned char code = gsm_latin_code[cp < 0x180 ? cp : 384 + (cp - 0x1E00)];
        if (code == 0xFF) return -1;
        out[0] = code;
        return 1;
    }
    if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
        (cp >= 0xFE20 && cp <= 0xFE2F))
        return 0;
    unsigned char code;
    switch (cp) {
        case 0x0393:
            code = 0x13;
            break;
        case 0x0394:
            code = 0x10;
            break;
        case 0x0398:
            code = 0x19;
            break;
        case 0x039B:
            code = 0x14;
            break;
        case 0x039E:
            code = 0x1A;
            break;
        case 0x03A0:
            code = 0x16;
            break;
        case 0x03A3:
            code = 0x18;
            break;
        case 0x03A6:
            code = 0x12;
            break;
        case 0x03A8:
            code = 0x17;
            break;
        case 0x03A9:
            code = 0x15;
            break;
        case 0x03D5:
            code = 0x12;
            break;
        case 0x2126:
            code = 0x15;
            break;
        case 0x212B:
            code = 0x0E;
            break;
        case 0x2205:
            code = 0x0B;
            break;
        case 0x04D4:
            code = 0x1C;
            break;
        case 0x04D5:
            code = 0x1D;
            break;
        case 0x20AC:
            out[0] = 0x1B;
            out[1] = 0x65;
            return 2;
        default:
            return -1;
    }
    out[0] = code;
    return 1;
}

int32_t append(string& out, uint32_t cp) {
    unsigned char bytes[2];
    int32_t count = encode_one(cp, bytes);
    int32_t error = 0;
    if (count < 0) {
        count = encode_one('?', bytes);
        error = 1;
    }
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(bytes), count));
    return error;
}

}  // namespace zel::gsm0338

namespace zel::utf8 {

string& append_from_utf16(string& out, array_const_ref<unsigned char> utf16le_bytes) {
    charset::convert(out, charset::utf_8, utf16le_bytes, charset::utf_16le, 0xFFFD);
    return out;
}

}  // namespace zel::utf8

namespace zel::utf16 {

void wide_byte_sink::put(unsigned char byte) {
    if ((count_ & 1) == 0) target_.push_back(char16_t(0));
    char16_t& unit = target_.data()[target_.size() - 1];
    unit = (count_ & 1) == 0 ? char16_t((unit & 0xFF00) | byte) : char16_t((unit & 0x00FF) | (byte << 8));
    ++count_;
}

int32_t append_from_decoder(wide_byte_sink& sink, charset::decoder& source) {
    wstring& target = sink.target();
    const int32_t n = source.remaining;
    const int64_t wanted = int64_t(target.size()) + (n - n / 4);
    const int64_t hint = std::min<int64_t>(wanted, wstring::capacity_limit);
    if (target.capacity() < hint) target.reserve(static_cast<int32_t>(hint));
    int64_t errors = 0;
    for (; !source.at_end(); source.advance()) {
        if (source.used == 0) ++errors;
        encoded_one e = encode_one(source.code_point);
        if (e.count == 0) {
            e = encode_one(0xFFFD);
            ++errors;
        }
        for (int i = 0; i < e.count; ++i) sink.put_unit(char16_t(e.units[i]));
    }
    return static_cast<int32_t>(std::min<int64_t>(errors, 0x7FFFFFFE));
}

string& append_bytes_from_utf8(string& out, array_const_ref<char> text) {
    charset::convert(out, charset::utf_16le,
                     array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()),
                     charset::utf_8, 0xFFFD);
    return out;
}

}  // namespace zel::utf16
