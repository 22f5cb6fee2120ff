#include "zel_platform_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "zel_platform_error.h"

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
std::u16string wstr(const zel::wstring& s) { return std::u16string(s.data(), static_cast<size_t>(s.size())); }
zel::wstring wide(const char16_t* s) { return zel::wstring(zel::array_const_ref<char16_t>(s)); }

TEST(PlatformText, Utf8AndUtf16) {
    zel::wstring w = wide(u"<");
    zel::win::utf8_to_utf16(w, "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(wstr(w), u"<a\u00e4\u20ac\U0001F600");
    EXPECT_EQ(wstr(zel::win::wstring_from_utf8("x\xFFy")), u"x\uFFFDy");
    zel::wstring v;
    zel::win::append_utf8_view_as_utf16(v, "abc", 2);
    zel::win::append_utf8_as_utf16(v, zel::string("!"));
    EXPECT_EQ(wstr(v), u"ab!");

    zel::string s(">");
    zel::win::utf16_to_utf8_array(s, w);
    EXPECT_EQ(str(s), "><a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    s.clear();
    zel::win::utf16_to_utf8(s, lone, 3);
    EXPECT_EQ(str(s),
              "a\xEF\xBF\xBD"
              "b");

    zel::string bytes;
    zel::win::utf8_to_utf16_bytes(bytes, "A\xE2\x82\xAC");
    EXPECT_EQ(str(bytes), std::string("A\0\xAC\x20", 4));
    zel::string back;
    zel::win::utf16_bytes_to_utf8(back, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(str(back), "A\xE2\x82\xAC");
}

TEST(PlatformText, WideToCodePage) {
    const zel::wstring text = wide(u"a\u00e4\u20ac\u0161\u4e2d");
    EXPECT_EQ(str(zel::win::wide_to_multibyte(text, 1252)), "a\xE4\x80\x9A?");
    EXPECT_EQ(str(zel::win::wide_to_multibyte(text, 28591)),
              "a\xE4??"
              "?");
    EXPECT_EQ(str(zel::win::wide_to_multibyte(text, 65001)), "a\xC3\xA4\xE2\x82\xAC\xC5\xA1\xE4\xB8\xAD");
    EXPECT_EQ(str(zel::win::wide_to_multibyte(zel::wstring(), 4242)), "");
    EXPECT_THROW(zel::win::wide_to_multibyte(text, 4242), zel::win::platform_exception);
}

TEST(PlatformText, ExpandsEnvironmentVariables) {
    setenv("ZEL_PLATFORM_TEXT_DIR", "/opt/z\xC3\xA4l", 1);
    unsetenv("ZEL_PLATFORM_TEXT_UNSET");
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"%ZEL_PLATFORM_TEXT_DIR%/etc/hosts", u"/opt/z\u00e4l/etc/hosts"},
        {u"a%ZEL_PLATFORM_TEXT_DIR%b%ZEL_PLATFORM_TEXT_DIR%", u"a/opt/z\u00e4lb/opt/z\u00e4l"},
        {u"%ZEL_PLATFORM_TEXT_UNSET%x", u"%ZEL_PLATFORM_TEXT_UNSET%x"},
        {u"%ZEL_PLATFORM_TEXT_UNSET%ZEL_PLATFORM_TEXT_DIR%", u"%ZEL_PLATFORM_TEXT_UNSET/opt/z\u00e4l"},
        {u"100%", u"100%"},
        {u"%%", u"%%"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        zel::wstring out = wide(u"=");
        zel::win::expand_environment_strings(out, wide(c.in));
        EXPECT_EQ(wstr(out), std::u16string(u"=") + c.out);
    }
    unsetenv("ZEL_PLATFORM_TEXT_DIR");
}

TEST(PlatformText, CaseInsensitiveComparisons) {
    EXPECT_EQ(zel::win::compare_ascii_ignore_case("abc", "ABC"), 0);
    EXPECT_EQ(zel::win::compare_ascii_ignore_case("a", "B"), -1);
    EXPECT_EQ(zel::win::compare_ascii_ignore_case("b", "A"), 1);
    EXPECT_EQ(zel::win::compare_ascii_ignore_case("abc", "ABCD"), -1);
    EXPECT_EQ(zel::win::compare_ascii_ignore_case("\xC3\x84pfel", "\xC3\xA4PFEL"), 0);
    EXPECT_EQ(zel::win::compare_ignore_case(u"Stra\u00dfe", u"STRA\u00dfE"), 0);
    EXPECT_EQ(zel::win::compare_ignore_case(u"x", u"Y"), -1);
    EXPECT_EQ(zel::win::compare_ignore_case(u"", u""), 0);

    EXPECT_TRUE(zel::win::equals_ignore_case(wide(u"ABC"), wide(u"abc")));
    EXPECT_FALSE(zel::win::equals_ignore_case(wide(u"abc"), wide(u"abcd")));
    EXPECT_TRUE(zel::win::equals_ignore_case(zel::wstring(), zel::wstring()));
    EXPECT_TRUE(zel::win::equals_ignore_case(wide(u"\u00c4"), wide(u"\u00e4")));
    EXPECT_FALSE(zel::win::equals_ignore_case(wide(u"ab"), wide(u"ac")));
    EXPECT_TRUE(zel::win::char_equals_ignore_case(u'Q', u'q'));
    EXPECT_FALSE(zel::win::char_equals_ignore_case(u'Q', u'r'));
}

TEST(PlatformText, AppendUint32) {
    zel::string out("n=");
    zel::win::append_uint32(out, 4294967295u);
    EXPECT_EQ(str(out), "n=4294967295");
}

}  // namespace
