#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zel_json.h"
#include "zel_json2.h"
#include "zel_nesting_limit.h"

namespace {

using zel::json::kind;
using zel::json::object;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }
std::string S(view v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }

bool parse(const std::string& text, object& out, std::string* rest = nullptr) {
    view input = V(text);
    view after;
    const bool ok = out.parse_trimmed(input, &after);
    if (rest != nullptr) *rest = ok ? S(after) : "";
    return ok;
}

TEST(JsonPrefixParser, ReadsOneValueAndHandsBackTheRest) {
    object v;
    std::string rest;
    ASSERT_TRUE(parse("5,6", v, &rest));
    EXPECT_EQ(v.int_value(), 5);
    EXPECT_EQ(rest, ",6");
    ASSERT_TRUE(parse("nullx", v, &rest));
    EXPECT_TRUE(v.is_null());
    EXPECT_EQ(rest, "x");
    ASSERT_TRUE(parse(" [1, \"a\" ,{}] tail", v, &rest));
    EXPECT_EQ(rest, " tail");
    ASSERT_EQ(v.array_value().size(), 3);
    EXPECT_TRUE(v.array_value()[2].is_dict());
}

TEST(JsonPrefixParser, RemovesLeadingWhiteSpaceFromTheCallersViewEvenOnFailure) {
    const std::string text = " \t\r\n@";
    view input = V(text);
    view rest("unchanged");
    object v;
    EXPECT_FALSE(v.parse_trimmed(input, &rest));
    EXPECT_EQ(S(input), "@");
    EXPECT_EQ(S(rest), "unchanged");
    const std::string form_feed = "\f1";
    input = V(form_feed);
    EXPECT_FALSE(v.parse_trimmed(input));
    const std::string blank = "  ";
    input = V(blank);
    EXPECT_FALSE(v.parse_trimmed(input));
    EXPECT_TRUE(input.empty());
}

struct number_case {
    const char* text;
    bool ok;
    kind type;
    double value;
    const char* rest;
};

TEST(JsonPrefixParser, NumbersAreIntegersUnlessAFractionOrExponentFollows) {
    const number_case cases[] = {
        {"0", true, kind::integer, 0, ""},
        {"-0", true, kind::integer, 0, ""},
        {"007", true, kind::integer, 7, ""},
        {"9223372036854775807", true, kind::integer, 9223372036854775807.0, ""},
        {"-9223372036854775808", true, kind::integer, -9223372036854775808.0, ""},
        {"9223372036854775808", false, kind::null, 0, ""},
        {"92233720368547758080.5", false, kind::null, 0, ""},
        {"1e5", true, kind::floating, 100000.0, ""},
        {"1.5E+3", true, kind::floating, 1500.0, ""},
        {"1.0e-5", true, kind::floating, 0.00001, ""},
        {"1.", true, kind::floating, 1.0, ""},
        {"-0.0", true, kind::floating, -0.0, ""},
        {"2.5]", true, kind::floating, 2.5, "]"},
        {"1.5e", false, kind::null, 0, ""},
        {"1e+", false, kind::null, 0, ""},
        {".5", false, kind::null, 0, ""},
        {"-.5", false, kind::null, 0, ""},
        {"-", false, kind::null, 0, ""},
        {"+1", false, kind::null, 0, ""},
        {"0x10", true, kind::integer, 0, "x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        object v;
        std::string rest;
        ASSERT_EQ(parse(c.text, v, &rest), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(v.type(), c.type);
        if (c.type == kind::integer) {
            EXPECT_EQ(static_cast<double>(v.int_value()), c.value);
        } else {
            EXPECT_EQ(v.double_value(), c.value);
            EXPECT_EQ(std::signbit(v.double_value()), std::signbit(c.value));
        }
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(JsonPrefixParser, LiteralsAreLowerCaseOnly) {
    object v;
    EXPECT_TRUE(parse("true", v) && v.bool_value());
    EXPECT_TRUE(parse("false", v) && !v.bool_value());
    for (const char* text : {"TRUE", "Null", "tru", "fals", "nul", "True"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text, v));
    }
}

TEST(JsonPrefixParser, ContainersRejectMissingAndTrailingCommas) {
    object v;
    EXPECT_TRUE(parse("[ ]", v) && v.array_value().empty());
    EXPECT_TRUE(parse("{ \t}", v) && v.dict_value().empty());
    for (const char* text : {"[1,]", "{\"a\":1,}", "[1 2]", "{\"a\":1 \"b\":2}", "[", "[1", "{\"a\"",
                             "{\"a\":", "{a:1}", "{\"a\" 1}", "[,1]", "{,}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text, v));
    }
}

TEST(JsonPrefixParser, StringsKeepRawBytesAndTheLastDuplicateKeyWins) {
    object v;
    ASSERT_TRUE(parse("{\"a\":1,\"b\":true,\"a\":2}", v));
    ASSERT_EQ(v.dict_value().size(), 2);
    EXPECT_EQ(v.dict_value().find("a")->int_value(), 2);
    const std::string raw = std::string("\"\x01\xFF") + std::string(1, '\0') + "\\x\\uDE00\"";
    ASSERT_TRUE(parse(raw, v));
    const std::string expected = std::string("\x01\xFF") + std::string(1, '\0') + "\\x\\uDE00";
    EXPECT_EQ(S(v.string_value().view()), expected);
}

TEST(JsonPrefixParser, DictionaryEntryPointNeedsABraceAndAddsToWhatIsThere) {
    zel::json::dict d;
    std::string text = R"({"b":1})";
    view input = V(text);
    ASSERT_TRUE(d.parse_trimmed(input));
    text = R"( {"a":2} rest)";
    input = V(text);
    view rest;
    ASSERT_TRUE(d.parse_trimmed(input, &rest));
    EXPECT_EQ(S(rest), " rest");
    EXPECT_EQ(d.size(), 2);
    text = "[1]";
    input = V(text);
    EXPECT_FALSE(d.parse_trimmed(input));
}

TEST(JsonPrefixParser, ArrayTargetKeepsItsElementsAndOtherKindsStartEmpty) {
    object v;
    ASSERT_TRUE(parse("[1]", v));
    view input("[2]");
    ASSERT_TRUE(v.parse_trimmed(input));
    EXPECT_EQ(v.array_value().size(), 2);
    input = view("{\"k\":1}");
    ASSERT_TRUE(v.parse_trimmed(input));
    EXPECT_EQ(v.dict_value().size(), 1);
}

TEST(JsonPrefixParser, NestingDeeperThanTheLimitFails) {
    object v;
    const int32_t limit = zel::max_nesting_depth;
    EXPECT_TRUE(parse(std::string(limit, '[') + std::string(limit, ']'), v));
    EXPECT_FALSE(parse(std::string(limit + 1, '[') + std::string(limit + 1, ']'), v));
    std::string dicts;
    for (int i = 0; i <= limit; ++i) dicts += "{\"a\":";
    dicts += "1" + std::string(limit + 1, '}');
    EXPECT_FALSE(parse(dicts, v));
    // Far deeper input fails without exhausting the stack.
    EXPECT_FALSE(parse(std::string(100000, '['), v));
}

TEST(JsonPrefixParser, SharedKeyFormInternsKeysAndStrings) {
    const std::string text = R"({"status":"ok","list":[1,2.5,true,null,"ok"]} rest)";
    zel::json2::value first;
    view input = V(text);
    view rest;
    ASSERT_TRUE(first.parse_trimmed(input, &rest));
    EXPECT_EQ(S(rest), " rest");
    zel::json2::value second;
    input = V(text);
    ASSERT_TRUE(second.parse_trimmed(input));
    auto& list = first["list"].array_value();
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].type(), zel::json2::kind::integer);
    EXPECT_EQ(list[1].double_value(), 2.5);
    EXPECT_TRUE(list[2].bool_value());
    EXPECT_TRUE(list[3].is_null());
    EXPECT_TRUE(list[4].string_value().same_buffer(first["status"].string_value()));
    EXPECT_TRUE(first.dict_value()[1].key.same_buffer(second.dict_value()[1].key));

    zel::json2::array items;
    const std::string array_text = " [\"x\", {}]";
    input = V(array_text);
    ASSERT_TRUE(items.parse_trimmed(input));
    EXPECT_EQ(items.size(), 2);
    input = V(text);
    EXPECT_FALSE(items.parse_trimmed(input));
}

}  // namespace
