#include "zel_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

template <typename... Args>
std::string fmt(const char* pattern, const Args&... args) {
    zel::string out;
    zel::format::format(out, pattern, args...);
    return str(out);
}

std::u16string wstr(const zel::wstring& s) { return std::u16string(s.data(), static_cast<size_t>(s.size())); }

template <typename... Args>
std::u16string wfmt(const char16_t* pattern, const Args&... args) {
    zel::wstring out;
    zel::format::format(out, pattern, args...);
    return wstr(out);
}

}  // namespace

namespace demo {

// A type of another layer taking part through its own append operation.
struct point {
    int x, y;
};

zel::string& append_formatted(zel::string& out, const point& p, zel::array_const_ref<char> spec) {
    if (std::string_view(spec) == "pretty") return zel::format::format(out, "(%{}, %{})", p.x, p.y);
    return zel::format::format(out, "%{},%{}", p.x, p.y);
}

}  // namespace demo

TEST(Format, DriverPairsPlaceholdersWithArguments) {
    EXPECT_EQ(fmt("%{}:%{}", "a", 7), "a:7");
    EXPECT_EQ(fmt("x=%{}", 1, 2), "x=12");  // surplus arguments follow directly
    EXPECT_EQ(fmt("%{} %{}", 5), "5 %{}");  // surplus placeholders stay
    EXPECT_EQ(fmt("100%%{} done"), "100%{} done");
    EXPECT_EQ(fmt("100%%{} done", 3), "100%{} done3");     // the escape is no placeholder
    EXPECT_EQ(fmt("%{encode:hex", "A"), "%{encode:hexA");  // unclosed: literal
    EXPECT_EQ(fmt("%%%{}", 9), "%%9");                     // "%%" then a placeholder
    EXPECT_EQ(fmt("%%", 1), "%%1");                        // a lone pair stays two
    EXPECT_EQ(fmt("a%{}b%{x}c", 1), "a1b%{x}c");
    EXPECT_EQ(fmt("%{a{b}c}|%{}", 1, 2), "1|2");  // nested braces belong to the format spec
    EXPECT_EQ(fmt("%{}%{}%{}", "", 0, ""), "0");
    EXPECT_EQ(fmt(""), "");
    EXPECT_EQ(fmt("", 1, "b"), "1b");

    zel::string out("keep:");
    zel::format::format(out, "%{}", 1);
    EXPECT_EQ(str(out), "keep:1");  // appended, never cleared
    EXPECT_EQ(str(zel::string::formatted("%{}-%{04X}", "id", 0xBEEF)), "id-BEEF");
    EXPECT_EQ(str(zel::string::formatted_view_2("<%{encode:url}>", "a b")), "<a%20b>");
    EXPECT_EQ(str(zel::string::formatted_view_2("%{}%{}", "x")), "x%{}");  // no argument: kept
}

TEST(Format, PlaceholderScanAndRest) {
    zel::array_const_ref<char> pattern("ab%{x{y}z}cd"), literal, spec;
    EXPECT_TRUE(zel::format::next_placeholder(literal, spec, pattern));
    EXPECT_EQ(str(literal), "ab");
    EXPECT_EQ(str(spec), "x{y}z");
    EXPECT_EQ(str(pattern), "cd");
    EXPECT_FALSE(zel::format::next_placeholder(literal, spec, pattern));
    EXPECT_EQ(str(literal), "cd");
    EXPECT_EQ(spec.size(), 0);
    EXPECT_EQ(pattern.size(), 0);

    zel::array_const_ref<char> unclosed("x%{a{}");
    EXPECT_FALSE(zel::format::next_placeholder(literal, spec, unclosed));
    EXPECT_EQ(str(literal), "x%{a{}");

    zel::string out;
    zel::format::append_rest(out, "a%%{b%{x%%{}}c%{");
    EXPECT_EQ(str(out), "a%{b%{x%%{}}c%{");  // literals unescaped, specs copied unchanged

    zel::string step;
    zel::array_const_ref<char> walk("[%{}|%{x}]");
    zel::format::format_string_step(step, walk, 1);
    EXPECT_EQ(str(step), "[1");
    zel::format::format_string_step(step, walk, 255);
    EXPECT_EQ(str(step), "[1|ff");
    zel::format::append_rest(step, walk);
    EXPECT_EQ(str(step), "[1|ff]");
}

TEST(Format, SpecParsing) {
    using zel::format::spec;
    spec s;
    s.width = 3;
    s.precision = 9;
    s.conversion = 'q';
    ASSERT_TRUE(zel::format::parse_spec(s, "-+ #0012.5llx"));
    EXPECT_TRUE(s.left_align && s.show_plus && s.space_sign && s.alternate && s.zero_pad);
    EXPECT_EQ(s.width, 12);
    EXPECT_EQ(s.precision, 5);
    EXPECT_EQ(s.conversion, 'x');

    spec defaults;
    defaults.width = 3;
    defaults.precision = 9;
    defaults.conversion = 'q';
    spec t = defaults;
    ASSERT_TRUE(zel::format::parse_spec(t, ""));
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.precision, 9);
    EXPECT_EQ(t.conversion, 'q');
    ASSERT_TRUE(zel::format::parse_spec(t, ".-3hhd"));
    EXPECT_EQ(t.precision, -3);

    // Failures leave the record as the caller filled it.
    for (const char* bad : {".", "5xy", ".x", "3.", "99999999999d", "hhdd"}) {
        spec u = defaults;
        u.zero_pad = false;
        EXPECT_FALSE(zel::format::parse_spec(u, bad)) << bad;
        EXPECT_EQ(u.width, 3) << bad;
        EXPECT_EQ(u.precision, 9) << bad;
        EXPECT_EQ(u.conversion, 'q') << bad;
    }
    spec w = defaults;
    EXPECT_TRUE(zel::format::parse_spec(w, "Lz"));  // "L" is the modifier, "z" the conversion
    EXPECT_EQ(w.conversion, 'z');
}

TEST(Format, IntegersFollowTheirSpec) {
    struct {
        const char* spec;
        int64_t value;
        const char* expected;
    } cases[] = {
        {"", 0, "0"},
        {"", -7, "-7"},
        {"05d", -42, "00-42"},  // the fill stands before the sign
        {"5d", -42, "  -42"},
        {"-5d", -42, "-42  "},
        {"+d", 42, "+42"},
        {" d", 42, " 42"},
        {"+.4", -42, "-0042"},
        {"x", 255, "ff"},
        {"X", 255, "FF"},
        {"#x", 255, "0xff"},
        {"#x", 0, "0x0"},
        {"x", -255, "-ff"},  // sign and magnitude, never two's complement
        {"08X", 48879, "0000BEEF"},
        {"#08x", 255, "00000xff"},
        {".4x", 255, "00ff"},
        {"#.4X", -255, "-0X00FF"},
        {".0d", 0, ""},
        {"5.0d", 0, "     "},
        {"+.0d", 0, "+"},
        {".2d", 5, "05"},
        {"s", 7, "7"},
        {"u", 7, "7"},
        {"lld", 7, "7"},
        {"hhd", 7, "7"},
        {"o", 8, "8"},  // decimal for every conversion but x and X
        {".", 7, "7"},  // malformed: defaults
        {"5xy", 7, "7"},
        {"-08d", 42, "42      "},  // '-' wins over '0'
        {"+ d", 5, "+5"},
        {"3d", 12345, "12345"},
        {"", std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {"X", std::numeric_limits<int64_t>::min(), "-8000000000000000"},
        {"", std::numeric_limits<int64_t>::max(), "9223372036854775807"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt(("%{" + std::string(c.spec) + "}").c_str(), c.value), c.expected) << c.spec;

    EXPECT_EQ(fmt("%{}", std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(fmt("%{x}", std::numeric_limits<uint64_t>::max()), "ffffffffffffffff");
    EXPECT_EQ(fmt("%{}", std::numeric_limits<int8_t>::min()), "-128");
    EXPECT_EQ(fmt("%{}", uint8_t{200}), "200");
    EXPECT_EQ(fmt("%{}", int16_t{-300}), "-300");
    EXPECT_EQ(fmt("%{}", std::numeric_limits<int32_t>::min()), "-2147483648");
    EXPECT_EQ(fmt("%{}|%{}", true, false), "1|0");
    EXPECT_EQ(fmt("%{.8X}-%{.4X}-%{.4X}", 0x1234u, 0xABu, 0u), "00001234-00AB-0000");
}

// The default rendering writes in place when the digits fit the room behind the text and grows
// the string otherwise: every room from none to more than the longest text, at every length.
TEST(Format, IntegersFillTheRoomBehindTheText) {
    const int64_t values[] = {0,
                              7,
                              -7,
                              42,
                              -42,
                              1234567890,
                              -1234567890,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min()};
    for (const int64_t value : values) {
        const std::string digits = std::to_string(value);
        for (int32_t room = 0; room <= 22; ++room) {
            zel::string out;
            out.reserve(3 + room);
            out.append("ab:", 3);
            zel::format::append_integer(out, zel::format::detail::magnitude_of(value), value < 0, 8, {});
            EXPECT_EQ(str(out), "ab:" + digits) << value << " room " << room;
            EXPECT_EQ(out.c_str()[out.size()], '\0') << value << " room " << room;
            if (static_cast<int32_t>(digits.size()) <= room) {
                EXPECT_EQ(out.capacity(), 3 + room) << value << " room " << room;
            }
        }
    }
}

TEST(Format, TextsAndTheirFilters) {
    struct {
        const char* spec;
        const char* text;
        const char* expected;
    } cases[] = {
        {"", "plain", "plain"},
        {"-10", "ab", "ab"},  // width and flags do not apply to texts
        {"encode:HEX", "Az", "417A"},
        {"encode:hex", "Az", "417a"},
        {"encode:base64", "abc", "YWJj"},
        {"encode:base64", "ab", "YWI="},
        {"encode:base64url", "\xfb\xff", "-_8="},
        {"encode:url", "a b&c", "a%20b%26c"},
        {"encode:url", "-_.!~*'():@/", "-_.!~*'():@%2F"},
        {"decode:url", "a%20b%2fc+d", "a b/c+d"},
        {"5encode:hex", "A", "A"},  // a width in front makes it no filter
        {"encode:Hex", "A", "A"},   // names are case-sensitive
        {"unknown", "A", "A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt(("%{" + std::string(c.spec) + "}").c_str(), c.text), c.expected) << c.spec;

    const char* null_text = nullptr;
    EXPECT_EQ(fmt("[%{}]", null_text), "[]");
    // Other pointers print their address; the format spec is not used.
    const int* p = reinterpret_cast<const int*>(uintptr_t{0xBEEF12});
    const void* null_pointer = nullptr;
    EXPECT_EQ(fmt("%{}|%{x}", p, null_pointer), "@0x0000000000BEEF12|@0x0000000000000000");
    zel::string out("p=");
    EXPECT_EQ(str(zel::string::append_pointer(out, reinterpret_cast<const void*>(uintptr_t{0xFFFFFFFFFFFFFFFF}), "d")),
              "p=@0xFFFFFFFFFFFFFFFF");
    EXPECT_EQ(fmt("%{}/%{}", zel::string("s"), std::string_view("v")), "s/v");
}

TEST(Format, ByteArraysDefaultToUpperCaseHex) {
    const unsigned char raw[] = {0x0A, 0xFF};
    const zel::array_const_ref<unsigned char> bytes(raw, 2);
    EXPECT_EQ(fmt("%{}", bytes), "0AFF");
    EXPECT_EQ(fmt("%{encode:hex}", bytes), "0aff");
    EXPECT_EQ(fmt("%{encode:HEX}", bytes), "0AFF");
    EXPECT_EQ(fmt("%{x}", bytes), "0AFF");
    EXPECT_EQ(fmt("%{encode:base64}", bytes), "Cv8=");
    EXPECT_EQ(fmt("%{encode:url}", bytes), "%0A%FF");
    zel::byte_array owned(raw, 2);
    EXPECT_EQ(fmt("%{}", owned), "0AFF");
    const unsigned char escaped[] = {'%', '4', '1'};
    EXPECT_EQ(fmt("%{decode:url}", zel::array_const_ref<unsigned char>(escaped, 3)), "A");
}

TEST(Format, WideTextInANarrowPattern) {
    EXPECT_EQ(fmt("%{}", u"h\u00e9\u20ac"), "h\xc3\xa9\xe2\x82\xac");  // UTF-8
    EXPECT_EQ(fmt("%{encode:hex}", u"A"), "4100");                     // the unit bytes, low first
    EXPECT_EQ(fmt("%{encode:HEX}", u"\u20ac"), "AC20");
    EXPECT_EQ(fmt("%{encode:base64}", u"A"), "QQA=");
    EXPECT_EQ(fmt("%{encode:url}", u"\u00e9 x"), "%C3%A9%20x");  // URL coding of the UTF-8
    EXPECT_EQ(fmt("%{decode:url}", u"%C3%A9"), "\xc3\xa9");
    EXPECT_EQ(fmt("%{}", zel::wstring(u"w")), "w");
    const char16_t lone[] = {0xD800, 'a'};
    EXPECT_EQ(fmt("%{}", zel::array_const_ref<char16_t>(lone, 2)),
              "\xef\xbf\xbd"
              "a");
}

TEST(Format, WidePatterns) {
    EXPECT_EQ(wfmt(u"%{}:%{05d}", u"w\u00e9", -42), u"w\u00e9:00-42");
    EXPECT_EQ(wfmt(u"%{}", "h\xc3\xa9"), u"h\u00e9");  // UTF-8 to UTF-16
    EXPECT_EQ(wfmt(u"%{}",
                   "a\xff"
                   "b"),
              u"a\ufffd"
              "b");  // invalid sequences replaced
    EXPECT_EQ(wfmt(u"%{encode:hex}", "Az"), u"417a");
    EXPECT_EQ(wfmt(u"%{encode:base64}", "abc"), u"YWJj");
    EXPECT_EQ(wfmt(u"%{encode:url}", "\xc3\xa9 "), u"%C3%A9%20");
    EXPECT_EQ(wfmt(u"%{decode:url}", "%C3%A9"), u"\u00e9");
    EXPECT_EQ(wfmt(u"%{encode:hex}", u"A"), u"4100");
    EXPECT_EQ(wfmt(u"%{encode:url}", u"\u00e9/"), u"%C3%A9%2F");
    EXPECT_EQ(wfmt(u"%{-6}|", u"ab"), u"ab|");
    EXPECT_EQ(wfmt(u"%{#06x} %{+}", 255, 3), u"000xff +3");
    EXPECT_EQ(wfmt(u"100%%{} %{} %{}", 1), u"100%{} 1 %{}");
    EXPECT_EQ(wfmt(u"x=%{}", 1, u"y"), u"x=1y");
}

TEST(Format, OtherTypesBringTheirOwnAppend) {
    EXPECT_EQ(fmt("at %{} / %{pretty}", demo::point{1, 2}, demo::point{3, 4}), "at 1,2 / (3, 4)");
    const zel::location here("dir\\sub/file.cpp", 120);
    EXPECT_EQ(fmt("[%{}]", here), "[file.cpp:120]");
}
