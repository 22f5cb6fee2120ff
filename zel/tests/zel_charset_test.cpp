#include "zel_charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using zel::string;
namespace cs = zel::charset;

zel::array_const_ref<unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

std::string hex(std::string_view s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(std::string_view h) {
    std::string out;
    for (size_t i = 0; i < h.size();) {
        if (h[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Converts with glibc's iconv; nothing when iconv rejects the input.
std::optional<std::string> iconv_convert(const char* from, const char* to, std::string_view input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    size_t in_left = input.size();
    char* o = out.data();
    size_t out_left = out.size();
    const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || r != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

struct conversion {
    cs::id target;
    const char* source_hex;
    cs::id source;
    const char* expected_hex;
    int32_t errors;
};

std::string run(cs::id target, std::string_view source, cs::id source_id, int32_t* errors = nullptr) {
    string out;
    const int32_t e = cs::convert(out, target, bytes_of(source), source_id, 0xFFFD);
    if (errors) *errors = e;
    return std::string(out);
}

TEST(CharsetConvert, SubstitutesAndCounts) {
    const conversion cases[] = {
        {cs::utf_8, "", cs::utf_8, "", 0},
        {cs::utf_8, "E2 82 41", cs::utf_8, "EF BF BD EF BF BD 41", 2},
        {cs::utf_8, "C3", cs::utf_8, "EF BF BD", 1},
        {cs::utf_8, "E2 82", cs::utf_8, "EF BF BD EF BF BD", 2},
        {cs::utf_8, "C3 A9 F0 9F 98 80", cs::utf_8, "C3 A9 F0 9F 98 80", 0},
        {cs::utf_8, "ED A0 80 F4 90 80 80", cs::utf_8, "ED A0 80 F4 90 80 80", 0},
        {cs::utf_8, "3D D8 41 00", cs::utf_16le, "EF BF BD 41", 1},
        {cs::utf_8, "00 DC", cs::utf_16le, "ED B0 80", 0},
        {cs::utf_8, "41 00 42", cs::utf_16le, "41 EF BF BD", 1},
        {cs::utf_8, "D8 3D DE 00", cs::utf_16be, "F0 9F 98 80", 0},
        {cs::utf_8, "D8 3D", cs::utf_16be, "EF BF BD", 1},
        {cs::utf_8, "00 11 00 00", cs::utf_32be, "F4 90 80 80", 0},
        {cs::utf_8, "00 00 20 00", cs::utf_32le, "EF BF BD", 1},  // 0x200000 cannot be UTF-8
        {cs::utf_16le, "00 11 00 00", cs::utf_32be, "FD FF", 1},
        {cs::utf_16be, "00 01 F6 00", cs::utf_32be, "D8 3D DE 00", 0},
        {cs::utf_8, "41 00 00", cs::utf_32le, "EF BF BD", 1},
        {cs::utf_32be, "41 FF", cs::utf_8, "00 00 00 41 00 00 FF FD", 1},
        {cs::utf_32le, "ED A0 80", cs::utf_8, "00 D8 00 00", 0},
        {cs::utf_8, "81", cs::windows_1250, "00", 0},
        {cs::utf_8, "81 80", cs::windows_1252, "C2 81 E2 82 AC", 0},
        {cs::windows_1252, "C2 81", cs::utf_8, "81", 0},
        {cs::iso_8859_1, "C3 A9", cs::utf_8, "E9", 0},
        {cs::iso_8859_1, "E2 82 AC", cs::utf_8, "3F", 1},
        {cs::iso_8859_1, "FF", cs::utf_8, "3F", 2},
        {cs::iso_8859_2, "C5 81 C3 A9", cs::utf_8, "A3 E9", 0},
        {cs::ibm850, "C3 A9 E2 96 91", cs::utf_8, "82 B0", 0},
        {cs::ibm852, "C5 AF", cs::utf_8, "85", 0},
        {cs::windows_1250, "00", cs::utf_8, "00", 0},
        {cs::gsm0338, "C3 87 61", cs::utf_8, "09 61", 0},
        {cs::gsm0338, "C3 A7 61", cs::utf_8, "63 61", 0},
        {cs::gsm0338, "E2 82 AC", cs::utf_8, "1B 65", 0},
        {cs::gsm0338, "65 CC 81", cs::utf_8, "65", 0},
        {cs::gsm0338, "09", cs::utf_8, "20 20", 0},
        {cs::gsm0338, "C3 9F E1 BA 9E", cs::utf_8, "1E 1E", 0},
        {cs::gsm0338, "C2 A2", cs::utf_8, "3F", 1},
        {cs::gsm0338, "FF", cs::utf_8, "3F", 2},
        {cs::gsm0338, "40 24 5F 60 7B 5B 7E 0C", cs::utf_8, "00 02 11 27 1B 28 1B 3C 1B 3D 1B 0A", 0},
        {cs::gsm0338, "1B 0A 0D 07 7F", cs::utf_8, "1B 0A 0D 3F 3F", 2},
        {cs::gsm0338, "CE A9 E2 84 A6 D3 94 C2 A0 C4 A6", cs::utf_8, "15 15 1C 20 48", 0},
        {cs::gsm0338, "E1 BA 9B E1 BB BA C5 BF", cs::utf_8, "3F 3F 3F", 3},
        {cs::gsm0338, "E1 B8 88 C4 81 EF B8 A0 E2 83 90", cs::utf_8, "43 61", 0},
        {cs::utf_8, "1B 65", cs::gsm0338, "E2 82 AC", 0},
        {cs::utf_8, "1B 41", cs::gsm0338, "C2 A0 41", 0},
        {cs::utf_8, "41 1B", cs::gsm0338, "41 C2 A0", 0},
        {cs::utf_8, "09", cs::gsm0338, "C3 A7", 0},
        {cs::utf_8, "80 41", cs::gsm0338, "EF BF BD 41", 1},
        {cs::utf_8, "1B 1B 65", cs::gsm0338, "C2 A0 E2 82 AC", 0},
        {cs::iso_8859_1, "80", cs::gsm0338, "3F", 2},
        {cs::utf_16be, "FF FE 41 00", cs::utf_16le, "FE FF 00 41", 0},
        {cs::utf_8, "FF FE 41 00", cs::utf_16le, "EF BB BF 41", 0},
    };
    for (const conversion& c : cases) {
        SCOPED_TRACE(std::string(cs::name(c.source).view()) + " " + c.source_hex + " -> " +
                     std::string(cs::name(c.target).view()));
        int32_t errors = -1;
        EXPECT_EQ(hex(run(c.target, from_hex(c.source_hex), c.source, &errors)), c.expected_hex);
        EXPECT_EQ(errors, c.errors);
    }
}

TEST(CharsetConvert, InvalidIdsAppendNothing) {
    for (auto [target, source] :
         {std::pair(cs::utf_8, cs::none), std::pair(cs::utf_8, cs::id(13)), std::pair(cs::none, cs::utf_8),
          std::pair(cs::id(13), cs::utf_8), std::pair(cs::id(-1), cs::id(-1))}) {
        string out = "keep";
        EXPECT_EQ(cs::convert(out, target, bytes_of("abc"), source, 0xFFFD), 0x7FFFFFFF);
        EXPECT_EQ(out, "keep");
    }
    string out;
    EXPECT_EQ(cs::convert(out, cs::gsm0338, bytes_of(""), cs::utf_8, 0xFFFD), 0);
}

TEST(CharsetConvert, AppendsAndReplacementIsTheCallers) {
    string out = "x";
    EXPECT_EQ(cs::convert(out, cs::utf_16be,
                          bytes_of("\xFF"
                                   "A"),
                          cs::utf_8, '?'),
              1);
    EXPECT_EQ(hex(std::string(out)), "78 00 3F 00 41");
}

// Every pair of charsets converts plain ASCII text unchanged in meaning, with no error.
TEST(CharsetConvert, EveryPairCarriesAsciiText) {
    const std::string text = "Hello, World 0-9 (x)";
    std::string encoded[13];
    for (int id = cs::utf_8; id <= cs::gsm0338; ++id) encoded[id] = run(cs::id(id), text, cs::utf_8);
    EXPECT_EQ(encoded[cs::utf_16le].size(), text.size() * 2);
    EXPECT_EQ(encoded[cs::utf_32be].size(), text.size() * 4);
    for (int from = cs::utf_8; from <= cs::gsm0338; ++from) {
        for (int to = cs::utf_8; to <= cs::gsm0338; ++to) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            int32_t errors = -1;
            EXPECT_EQ(run(cs::id(to), encoded[from], cs::id(from), &errors), encoded[to]);
            EXPECT_EQ(errors, 0);
        }
    }
}

struct page {
    cs::id id;
    const char* iconv_name;
};
const page pages[] = {{cs::windows_1250, "CP1250"},   {cs::windows_1252, "CP1252"}, {cs::iso_8859_1, "ISO-8859-1"},
                      {cs::iso_8859_2, "ISO-8859-2"}, {cs::ibm850, "IBM850"},       {cs::ibm852, "IBM852"}};

TEST(CharsetConvert, CodePagesAgreeWithIconv) {
    for (const page& p : pages) {
        SCOPED_TRACE(p.iconv_name);
        for (int b = 0; b < 256; ++b) {
            const std::string byte(1, static_cast<char>(b));
            int32_t errors = -1;
            const std::string utf8 = run(cs::utf_8, byte, p.id, &errors);
            EXPECT_EQ(errors, 0);
            const std::optional<std::string> expected = iconv_convert(p.iconv_name, "UTF-8", byte);
            if (expected) {
                EXPECT_EQ(hex(utf8), hex(*expected)) << "byte " << b;
            } else if (p.id == cs::windows_1250) {
                EXPECT_EQ(hex(utf8), "00") << "unassigned byte " << b;
            } else {
                ASSERT_EQ(p.id, cs::windows_1252) << "byte " << b;
                EXPECT_EQ(utf8, run(cs::utf_8, byte, cs::iso_8859_1)) << "unassigned byte " << b << " reads as C1";
            }
            // Every byte above 0x7F except windows-1250's unassigned ones converts back to itself.
            if (b >= 0x80 && !(p.id == cs::windows_1250 && !expected)) {
                errors = -1;
                EXPECT_EQ(hex(run(p.id, utf8, cs::utf_8, &errors)), hex(byte));
                EXPECT_EQ(errors, 0);
            }
        }
        // A code point of no page: one error, '?'.
        int32_t errors = -1;
        EXPECT_EQ(run(p.id, "\xE2\x98\x83", cs::utf_8, &errors), "?");
        EXPECT_EQ(errors, 1);
    }
}

TEST(CharsetConvert, UnicodeFormsAgreeWithIconv) {
    const std::string text = "Grüße, Ελλάδα, 日本語, \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF end";
    const struct {
        cs::id id;
        const char* iconv_name;
    } forms[] = {{cs::utf_8, "UTF-8"},
                 {cs::utf_16be, "UTF-16BE"},
                 {cs::utf_16le, "UTF-16LE"},
                 {cs::utf_32be, "UTF-32BE"},
                 {cs::utf_32le, "UTF-32LE"}};
    for (const auto& from : forms) {
        const std::string source = *iconv_convert("UTF-8", from.iconv_name, text);
        for (const auto& to : forms) {
            SCOPED_TRACE(std::string(from.iconv_name) + " -> " + to.iconv_name);
            int32_t errors = -1;
            EXPECT_EQ(hex(run(to.id, source, from.id, &errors)), hex(*iconv_convert("UTF-8", to.iconv_name, text)));
            EXPECT_EQ(errors, 0);
        }
    }
}

TEST(CharsetGsm0338, DefaultAlphabetRoundTrips) {
    for (int b = 0; b < 128; ++b) {
        if (b == 0x1B) continue;
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        int32_t errors = -1;
        const std::string utf8 = run(cs::utf_8, byte, cs::gsm0338, &errors);
        EXPECT_EQ(errors, 0);
        // 0x09 reads as small c with cedilla, which is written as a plain c.
        EXPECT_EQ(hex(run(cs::gsm0338, utf8, cs::utf_8, &errors)), b == 0x09 ? "63" : hex(byte));
        EXPECT_EQ(errors, 0);
    }
    for (unsigned char second : {0x0A, 0x14, 0x28, 0x29, 0x2F, 0x3C, 0x3D, 0x3E, 0x40, 0x65}) {
        const std::string pair = {'\x1B', static_cast<char>(second)};
        const std::string utf8 = run(cs::utf_8, pair, cs::gsm0338);
        EXPECT_EQ(hex(run(cs::gsm0338, utf8, cs::utf_8)), hex(pair));
    }
}

TEST(CharsetGsm0338, EncodeOneResults) {
    unsigned char out[2] = {0, 0};
    EXPECT_EQ(zel::gsm0338::encode_one(0x0301, out), 0);
    EXPECT_EQ(zel::gsm0338::encode_one(0xFE2F, out), 0);
    EXPECT_EQ(zel::gsm0338::encode_one(0x00A2, out), -1);
    EXPECT_EQ(zel::gsm0338::encode_one(0x1F600, out), -1);
    EXPECT_EQ(zel::gsm0338::encode_one(0x007C, out), 2);
    EXPECT_EQ(out[0], 0x1B);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_EQ(zel::gsm0338::encode_one(0x2205, out), 1);
    EXPECT_EQ(out[0], 0x0B);
    string s;
    EXPECT_EQ(zel::gsm0338::append(s, 0x4E00), 1);
    EXPECT_EQ(zel::gsm0338::append(s, 'A'), 0);
    EXPECT_EQ(s, "?A");
}

TEST(CharsetNames, NameAndFromName) {
    EXPECT_EQ(cs::name(cs::none), "");
    EXPECT_EQ(cs::name(cs::utf_16le), "utf-16le");
    EXPECT_EQ(cs::name(cs::gsm0338), "gsm0338");
    EXPECT_EQ(cs::name(cs::id(13)), "!!!");
    EXPECT_EQ(cs::name(cs::id(-1)), "!!!");

    struct {
        const char* name;
        std::string_view data;
        bool found;
        cs::id expected;
    } cases[] = {
        {"UTF-16", "\xFF\xFE\x41\x00", true, cs::utf_16le},
        {"utf-16", "\xFE\xFF\x00\x41", true, cs::utf_16be},
        {"utf-16", "", true, cs::utf_16be},
        {"utf-16", "\xFF", true, cs::utf_16be},
        {"Utf-32", {"\xFF\xFE\x00\x00", 4}, true, cs::utf_32le},
        {"utf-32", "\xFF\xFE\x41\x00", true, cs::utf_32be},
        {"ISO-8859-1", "", true, cs::iso_8859_1},
        {"Windows-1252", "", true, cs::windows_1252},
        {"IBM852", "", true, cs::ibm852},
        {"utf-8", "", true, cs::utf_8},
        {"GSM0338", "", true, cs::gsm0338},
        {"", "", true, cs::none},
        {"utf16", "", false, cs::ibm850},
        {"utf-8 ", "", false, cs::ibm850},
        {"latin1", "", false, cs::ibm850},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cs::id out = cs::ibm850;
        EXPECT_EQ(cs::from_name(out, c.name, bytes_of(c.data)), c.found);
        EXPECT_EQ(out, c.expected);
    }
    for (int id = cs::utf_8; id <= cs::gsm0338; ++id) {
        cs::id out = cs::none;
        EXPECT_TRUE(cs::from_name(out, cs::name(cs::id(id)), bytes_of("")));
        EXPECT_EQ(out, id);
    }
}

TEST(CharsetDecoder, StepsOverInvalidBytesByCodeUnit) {
    cs::decoder d(bytes_of(std::string_view("\x41\x00\x3D\xD8\x42", 5)), cs::utf_16le, 0xFFFD);
    ASSERT_FALSE(d.at_end());
    EXPECT_EQ(d.code_point, 0x41u);
    EXPECT_EQ(d.used, 2);
    d.advance();
    EXPECT_EQ(d.code_point, 0xFFFDu);
    EXPECT_EQ(d.used, 0);
    d.advance();
    EXPECT_EQ(d.code_point, 0xFFFDu) << "one byte left";
    EXPECT_EQ(d.remaining, 1);
    d.advance();
    EXPECT_TRUE(d.at_end());
}

TEST(Utf16Wide, AppendFromDecoderAndBack) {
    zel::wstring wide = u"<";
    zel::utf16::wide_byte_sink sink(wide);
    EXPECT_EQ(sink.count(), 2);
    cs::decoder d(bytes_of("a\xC3\xA9\xF0\x9F\x98\x80\xFF\xF7\xBF\xBF\xBF"), cs::utf_8, 0xFFFD);
    EXPECT_EQ(zel::utf16::append_from_decoder(sink, d), 2) << "one invalid byte, one value beyond UTF-16";
    EXPECT_TRUE(d.at_end());
    EXPECT_EQ(std::u16string_view(wide), u"<a\u00E9\U0001F600\uFFFD\uFFFD");
    EXPECT_EQ(sink.count(), wide.size() * 2);

    string narrow = ">";
    zel::utf8::append_from_utf16(
        narrow, {reinterpret_cast<const unsigned char*>(wide.data()), static_cast<int32_t>(wide.size() * 2)});
    EXPECT_EQ(narrow, "><a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");

    const char16_t lone[] = {0xD800, u'x', 0xDC00};
    string out;
    zel::utf8::append_from_utf16(out, {reinterpret_cast<const unsigned char*>(lone), 6});
    EXPECT_EQ(hex(std::string(out)), "EF BF BD 78 ED B0 80");

    string bytes;
    zel::utf16::append_bytes_from_utf8(bytes, "A\xE2\x82\xAC\xC3");
    EXPECT_EQ(hex(std::string(bytes)), "41 00 AC 20 FD FF");
}

TEST(Utf16Wide, SinkFillsUnitsLowByteFirst) {
    zel::wstring wide;
    zel::utf16::wide_byte_sink sink(wide);
    sink.put(0x34);
    EXPECT_EQ(wide.size(), 1);
    EXPECT_EQ(wide[0], 0x0034);
    sink.put(0x12);
    sink.put(0xCD);
    EXPECT_EQ(wide.size(), 2);
    EXPECT_EQ(wide[0], 0x1234);
    EXPECT_EQ(wide[1], 0x00CD);
}

}  // namespace
