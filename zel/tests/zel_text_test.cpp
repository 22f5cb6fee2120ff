#include "zel_text.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_location.h"

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
zel::array_const_ref<char> view(const std::string& s) {
    return zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size()));
}

}  // namespace

TEST(TextHelpers, FileNamePartOfAPath) {
    struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"a/b\\c.cpp", "c.cpp"}, {"noslash.cpp", "noslash.cpp"}, {"dir/", ""}, {"dir\\", ""}, {"", ""}, {"/x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(zel::path::file_name_of(c.path)), c.name) << c.path;
        EXPECT_EQ(str(zel::location(c.path, 1).file_name()), c.name) << c.path;
    }
    EXPECT_EQ(str(zel::location(nullptr, 1).file_name()), "");
    EXPECT_EQ(str(zel::location("dir\\sub\\file.cpp", 120).to_string()), "file.cpp:120");
    zel::string out("at ");
    zel::location("src/zel_text.cpp", 7).append_to(out);
    EXPECT_EQ(str(out), "at zel_text.cpp:7");
}

TEST(TextHelpers, PrintableRenderingForLogs) {
    struct {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\n"},
        {"ABC\x1b"
         "D",
         "ABC<1B>D"},
        {"OK", "4F4B"},  // fewer than four printable bytes: binary
        {"", ""},
        {std::string(40, '\0'), std::string(64, '0') + "\n" + std::string(16, '0')},
        {"abcd" + std::string(12, '\x01'), "abcd" +
                                               [] {
                                                   std::string s;
                                                   for (int i = 0; i < 12; ++i) s += "<01>";
                                                   return s;
                                               }()},            // exactly 3/4 not printable: still text
        {"a\x01\x02\x03\x04\x05\x06\x07", "6101020304050607"},  // 7/8 not printable
        {std::string("caf\xc3\xa9\t1\x00", 8), "caf<C3><A9>\t1<00>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str(zel::text::printable(view(c.bytes))), c.expected) << c.bytes;
    }
    EXPECT_TRUE(zel::text::looks_binary(""));
    EXPECT_TRUE(zel::text::looks_binary("abc"));
    EXPECT_FALSE(zel::text::looks_binary("abcd"));
    EXPECT_FALSE(zel::text::looks_binary(view("abcd" + std::string(12, '\x7f'))));
    EXPECT_TRUE(zel::text::looks_binary(view("abcd" + std::string(13, '\x80'))));

    std::string long_binary(100, '\xff');
    zel::string hex = zel::text::printable(view(long_binary));
    EXPECT_EQ(hex.size(), 200 + 3);  // lines of 64, 64, 64 and 8 digits
    EXPECT_EQ(hex[64], '\n');
    EXPECT_EQ(hex[129], '\n');
    EXPECT_NE(hex[hex.size() - 1], '\n');

    zel::string clean("all printable");
    const char* buffer = clean.data();
    zel::string same = zel::text::append_printable(static_cast<zel::string&&>(clean));
    EXPECT_EQ(same.data(), buffer);  // the buffer is reused
    zel::string roomy;
    roomy.reserve(64);
    roomy.append("xx\x1by\x7fz", 6);
    buffer = roomy.data();
    zel::string escaped = zel::text::append_printable(static_cast<zel::string&&>(roomy));
    EXPECT_EQ(str(escaped), "xx<1B>y<7F>z");
    EXPECT_EQ(escaped.data(), buffer);
}

TEST(TextHelpers, ReplaceTakesCharactersFromTheOriginalText) {
    {
        zel::string s("abc");
        zel::text::replace(s, 0, 1, zel::array_const_ref<char>(s.data() + 1, 2));
        EXPECT_EQ(str(s), "bcbc");
    }
    {
        zel::string s("hello world");
        zel::text::replace(s, 0, 5, "hi");  // shorter: in place, tail moved down
        EXPECT_EQ(str(s), "hi world");
        zel::text::replace(s, 3, 5, zel::array_const_ref<char>(s.data(), 2));
        EXPECT_EQ(str(s), "hi hi");
        zel::text::replace(s, 5, 0, "!");
        EXPECT_EQ(str(s), "hi hi!");
    }
    struct {
        const char* text;
        int32_t position, count, from, length;
        const char* expected;
    } in_place[] = {
        {"abcdefghij", 1, 1, 6, 3, "aghicdefghij"},        // view wholly in the tail
        {"abcdefghij", 1, 2, 0, 5, "aabcdedefghij"},       // view before and over the range
        {"abcdefghij", 2, 1, 1, 6, "abbcdefgdefghij"},     // view across range and tail
        {"abcdefghij", 4, 2, 4, 4, "abcdefghghij"},        // view starting at the range
        {"abcdefghijkl", 0, 0, 8, 4, "ijklabcdefghijkl"},  // insertion at the front from the end
        {"abcdefghijkl", 10, 2, 0, 3, "abcdefghijabc"},    // at the end
    };
    for (const auto& c : in_place) {
        zel::string s;
        s.reserve(64);
        s.append(c.text);
        const char* buffer = s.data();
        zel::text::replace(s, c.position, c.count, zel::array_const_ref<char>(s.data() + c.from, c.length));
        EXPECT_EQ(str(s), c.expected) << c.position << "," << c.count << "," << c.from << "," << c.length;
        EXPECT_EQ(s.data(), buffer);
    }
    {
        zel::string s("abcdefgh");  // capacity 8: grows
        zel::text::replace(s, 2, 1, zel::array_const_ref<char>(s.data() + 4, 4));
        EXPECT_EQ(str(s), "abefghdefgh");
        EXPECT_EQ(s.capacity(), 8 + 4);  // size + max(extra 3, size / 2)
        zel::string t("ab");
        zel::text::replace(t, 1, 1, "xyz");
        EXPECT_EQ(str(t), "axyz");
        EXPECT_EQ(t.capacity(), 4);
    }
}

TEST(TextHelpers, TrimRightAndSkipLeadingChars) {
    struct {
        std::string text;
        std::string trimmed;
    } trims[] = {
        {"", ""},          {"abc", "abc"},        {"abc \t\r\n\v\f", "abc"}, {"  a b  ", "  a b"},
        {" \t\n", ""},     {"x\xA0", "x\xA0"},  // a byte above 0x7F is never white space
        {std::string("a\0 ", 3), std::string("a\0", 2)},
    };
    for (const auto& c : trims) EXPECT_EQ(str(zel::text::trim_right(view(c.text))), c.trimmed) << c.text;

    struct {
        std::string text;
        std::string set;
        std::string rest;
    } skips[] = {
        {"; \t;a=b; c", "; \t", "a=b; c"}, {"a", "; \t", "a"}, {";;;", ";", ""}, {"", ";", ""}, {"  x", "", "  x"},
    };
    for (const auto& c : skips)
        EXPECT_EQ(str(zel::text::skip_leading_chars(view(c.text), view(c.set))), c.rest) << c.text;
}

TEST(TextHelpers, AsciiCaseFoldingLeavesOtherBytesAlone) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"MULTIPART", "multipart", true},
        {"", "", true},
        {"a", "ab", false},
        {"@[`{", "`{@[", false},  // the bytes next to the letters do not fold
        {"\xC4", "\xE4", false},  // Latin-1 capital and small a umlaut: not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(zel::text::equals_ascii_ignore_case(view(c.a), view(c.b)), c.equal) << c.a;
    EXPECT_EQ(zel::text::ascii_lower('Z'), 'z');
    EXPECT_EQ(zel::text::ascii_lower('['), '[');
    EXPECT_EQ(zel::text::ascii_lower('\xC4'), '\xC4');
}

TEST(TextHelpers, AsciiCaseFoldingOrder) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"sip.Audio", "SIP.AUDIO", 0},
        {"audio", "AudioX", -1},  // a prefix first
        {"B", "a", 1},
        {"_", "a", -1},    // '_' (0x5F) before 'a', though after 'A'
        {"\xE4", "z", 1},  // bytes from 0x80 up are unsigned and unfolded
        {"", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zel::text::compare_ascii_ignore_case(view(c.a), view(c.b)), c.order) << c.a << " " << c.b;
        EXPECT_EQ(zel::text::compare_ascii_ignore_case(view(c.b), view(c.a)), -c.order) << c.b << " " << c.a;
    }
}
