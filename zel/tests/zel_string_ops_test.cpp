#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zel_array.h"
#include "zel_exception.h"

namespace {

using zel::string;
using zel::wstring;

TEST(WideString, ReplaceFillInPlaceAndThroughGrowth) {
    for (int32_t room : {0, 10}) {
        SCOPED_TRACE(room);
        wstring w = u"abcd";
        w.reserve(w.size() + room);
        const char16_t* before = w.data();
        w.replace_fill(2, 1, u'x', 3);
        EXPECT_EQ(std::u16string_view(w), u"abxxxd");
        EXPECT_EQ(w.c_str()[6], u'\0');
        EXPECT_EQ(w.data() == before, room != 0) << "in place exactly when the capacity suffices";
    }
    // The unit may be one of the string's own, also when the string grows.
    wstring w = u"abcd";
    ASSERT_EQ(w.capacity(), 4);
    w.replace_fill(0, 0, w[3], 2);
    EXPECT_EQ(std::u16string_view(w), u"ddabcd");
}

TEST(WideString, AppendOwnSecondHalf) {
    for (int32_t room : {0, 10}) {
        SCOPED_TRACE(room);
        wstring w = u"abcdef";
        w.reserve(w.size() + room);
        w.append(zel::array_const_ref<char16_t>(w.data() + 3, 3));
        EXPECT_EQ(std::u16string_view(w), u"abcdefdef");
        EXPECT_EQ(w.c_str()[9], u'\0');
    }
}

TEST(WideString, GrownCapacityAndLimit) {
    wstring ten = u"0123456789";
    EXPECT_EQ(ten.grown_capacity(1), 15);
    EXPECT_EQ(ten.grown_capacity(20), 30);
    EXPECT_EQ(wstring().grown_capacity(1), 4);
    EXPECT_EQ(wstring::capacity_limit, 0x3FFFFFFA);
    EXPECT_EQ(string::capacity_limit, 0x7FFFFFF6);
    EXPECT_THROW(ten.grown_capacity(0x3FFFFFFA - 9), zel::general_exception);
    EXPECT_EQ(ten.grown_capacity(0x3FFFFFFA - 10), 0x3FFFFFFA);

    wstring w = u"keep";
    EXPECT_THROW(w.reserve(0x3FFFFFFB), zel::general_exception);
    EXPECT_EQ(std::u16string_view(w), u"keep");
}

TEST(String, AssignKeepsSuffixAndAllocatesExactly) {
    string s = "prefix-suffix";
    s.assign(zel::array_const_ref<char>(s.data() + 7, 6));
    EXPECT_EQ(s, "suffix");

    string fifty;
    fifty.reserve(50);
    const std::string hundred(100, 'a');
    fifty.assign(zel::array_const_ref<char>(hundred));
    EXPECT_EQ(fifty.capacity(), 100);
    EXPECT_EQ(std::string_view(fifty), hundred);

    // size < n <= capacity with a text inside the string's own buffer (behind the old size).
    string own = "abcdefgh";
    own.erase(2, 6);
    own.assign(zel::array_const_ref<char>(own.data() + 1, 1));
    EXPECT_EQ(own, "b");
}

TEST(ArrayConstRef, FromCString) {
    const zel::array_const_ref<char> null_text = zel::array_const_ref<char>::from_c_string(nullptr);
    EXPECT_NE(null_text.data(), nullptr);
    EXPECT_EQ(null_text.size(), 0);
    const char text[] = "ab\0cd";
    const zel::array_const_ref<char> v = zel::array_const_ref<char>::from_c_string(text);
    EXPECT_EQ(v.data(), text);
    EXPECT_EQ(v.size(), 2);
}

TEST(String, BracketedNames) {
    string s;
    s.append_bracketed_hex("sock", 0x1F);
    EXPECT_EQ(s, "sock[1F]");
    s.append_bracketed_hex("", 0);
    EXPECT_EQ(s, "sock[1F][0]");
    s.clear();
    s.append_bracketed_hex("p", 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(s, "p[FFFFFFFFFFFFFFFF]");
    s.clear();
    s.append_bracketed("call", "id-7");
    EXPECT_EQ(s, "call[id-7]");
}

}  // namespace
