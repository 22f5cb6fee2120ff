#include "zel_json2.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_exception.h"

namespace {

using zel::stable_array;
using zel::json2::decode_string_literal;
using zel::json2::kind;
using zel::json2::value;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }
std::string S(view v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }

TEST(Json2Value, IndexingNullMakesADictionaryAndOtherKindsThrow) {
    value v;
    EXPECT_EQ(v.type(), kind::null);
    EXPECT_TRUE(v["k"].is_null());
    ASSERT_EQ(v.type(), kind::dict);
    EXPECT_EQ(v.dict_value().size(), 1);

    value s;
    s.set_string(stable_array<char>::intern("x"));
    value n;
    n.set_int64(1);
    value f;
    f.set_double(1.5);
    value b;
    b.emplace_bool() = true;
    value a;
    a.emplace_array();
    for (value* target : {&s, &n, &f, &b, &a}) {
        const kind before = target->type();
        try {
            (*target)["k"];
            FAIL() << "no exception";
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(e.message(), "String indexing used on non-dictionary and non-null json object.");
        }
        EXPECT_EQ(target->type(), before);
    }
}

TEST(Json2Value, KeysStaySortedAndSettingTwiceKeepsOneEntry) {
    value v;
    v["b"].set_int64(1);
    v["a"].set_int64(2);
    v["b"].set_int64(3);
    auto& d = v.dict_value();
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[0].key, "a");
    EXPECT_EQ(d[1].key, "b");
    EXPECT_EQ(d[1].value.int_value(), 3);

    value replacement;
    replacement.emplace_bool() = true;
    int32_t index = -1;
    d.set(stable_array<char>::intern("a"), std::move(replacement), &index);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(d[0].value.bool_value());
    EXPECT_EQ(d.size(), 2);
    EXPECT_EQ(d.find("c"), nullptr);
}

TEST(Json2Value, MovingLeavesTheSourceEmptyOfItsKind) {
    value dict_source;
    dict_source["k"].set_int64(1);
    value target(std::move(dict_source));
    EXPECT_EQ(dict_source.type(), kind::dict);
    EXPECT_TRUE(dict_source.dict_value().empty());
    EXPECT_EQ(target.dict_value().size(), 1);

    value text_source;
    text_source.set_string(stable_array<char>::intern("shared text"));
    value text_target;
    text_target.set_int64(5);
    text_target = std::move(text_source);
    EXPECT_EQ(text_source.type(), kind::string);
    EXPECT_TRUE(text_source.string_value().empty());
    EXPECT_EQ(text_target.string_value(), "shared text");

    value null_source;
    text_target = std::move(null_source);
    EXPECT_TRUE(text_target.is_null());

    // The source may live inside the target.
    value outer;
    outer["inner"]["x"].set_int64(7);
    outer = std::move(outer["inner"]);
    ASSERT_EQ(outer.type(), kind::dict);
    EXPECT_EQ(outer["x"].int_value(), 7);
}

TEST(Json2Value, EqualKeysOfSeparateDocumentsShareOneBuffer) {
    value first;
    value second;
    first["status"].set_int64(1);
    const int32_t count = first.dict_value()[0].key.reference_count();
    second["status"].set_int64(2);
    EXPECT_TRUE(first.dict_value()[0].key.same_buffer(second.dict_value()[0].key));
    EXPECT_EQ(first.dict_value()[0].key.reference_count(), count + 1);
    second.destroy();
    EXPECT_EQ(first.dict_value()[0].key.reference_count(), count);
}

TEST(Json2Value, DestroyingReleasesNestedContent) {
    value v;
    v["list"].emplace_array().push_back(value());
    v["list"].array_value()[0]["deep"].set_string(stable_array<char>::intern("deep text"));
    v.destroy();
    EXPECT_TRUE(v.is_null());
    v.destroy();
    EXPECT_TRUE(v.is_null());
}

struct literal_case {
    std::string body;  // the bytes after the opening quote
    bool ok;
    std::string decoded;
    std::string rest;  // from the closing quote on
};

TEST(Json2DecodeStringLiteral, DecodesEscapesAndKeepsBrokenOnesAsWritten) {
    const literal_case cases[] = {
        {R"(abc"tail)", true, "abc", R"("tail)"},
        {R"(a\/b")", true, "a/b", "\""},
        {R"(\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t", "\""},
        {R"(\u00e9")", true, "\xC3\xA9", "\""},
        {R"(\u20AC")", true, "\xE2\x82\xAC", "\""},
        {R"(\uD83D\uDE00")", true, "\xF0\x9F\x98\x80", "\""},
        {R"(\u0000")", true, std::string(1, '\0'), "\""},
        {R"(\uDE00\uD83D")", true, R"(\uDE00\uD83D)", "\""},
        {R"(\uD83Dx")", true, R"(\uD83Dx)", "\""},
        {R"(\uD83D\n")", true, "\\uD83D\n", "\""},
        {R"(\uD83D")", true, R"(\uD83D)", "\""},
        {R"(\uD83D\q")", true, R"(\uD83D\q)", "\""},
        {R"(\uD83D\u12")", true, R"(\uD83D\u12)", "\""},
        {R"(\uD83D\u12x")", true, R"(\uD83D\u12x)", "\""},
        {R"(\uD83D\uD83D\uDE00")", true, "\\uD83D\xF0\x9F\x98\x80", "\""},
        {R"(\uD83D\u0041")", true, R"(\uD83DA)", "\""},
        {R"(\u12G")", true, R"(\u12G)", "\""},
        {R"(\u12")", true, R"(\u12)", "\""},
        {R"(\u12\n")", true, R"(\u12\n)", "\""},
        {R"(\q")", true, R"(\q)", "\""},
        {"raw\x01\xFF\n\"", true, "raw\x01\xFF\n", "\""},
        {"abc", false, "abc", ""},
        {"abc\\", false, "abc", ""},
        {R"(abc\u12)", false, "abc", ""},
        {R"(x\uD83D)", false, "x", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        zel::string out;
        view rest("unchanged");
        EXPECT_EQ(decode_string_literal(out, V(c.body), &rest), c.ok);
        EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(out.size())), c.decoded);
        EXPECT_EQ(S(rest), c.ok ? c.rest : "unchanged");
    }
}

}  // namespace
