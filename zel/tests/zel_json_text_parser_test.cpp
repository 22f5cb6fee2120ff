#include "zel_json_text_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_base_n.h"
#include "zel_nesting_limit.h"

namespace {

using zel::json::dict;
using zel::json::kind;
using zel::json::object;
using zel::json::parse_array_text;
using zel::json::parse_dict_text;
using zel::json::parse_value_text;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }
std::string S(const zel::string& s) { return std::string(s.data(), static_cast<std::size_t>(s.size())); }

TEST(JsonTextParser, EmptyOrBlankTextFailsAfterTheWhiteSpace) {
    object v;
    int32_t consumed = -1;
    EXPECT_FALSE(parse_value_text(v, "", &consumed));
    EXPECT_EQ(consumed, 0);
    EXPECT_FALSE(parse_value_text(v, " \t\r\n ", &consumed));
    EXPECT_EQ(consumed, 5);
}

TEST(JsonTextParser, ContainersMayBeSurroundedByWhiteSpaceButNothingElse) {
    zel::json::array a;
    int32_t consumed = 0;
    EXPECT_TRUE(parse_array_text(a, " [1, 2] \n", &consumed));
    EXPECT_EQ(consumed, 9);
    EXPECT_EQ(a.size(), 2);
    zel::json::array b;
    EXPECT_FALSE(parse_array_text(b, "[1] x", &consumed));
    EXPECT_EQ(consumed, 4);
    zel::json::array c;
    EXPECT_FALSE(parse_array_text(c, "{}"));
    dict d;
    EXPECT_TRUE(parse_dict_text(d, "\t{ \"a\" : [] , \"b\":{} }\r\n"));
    EXPECT_EQ(d.size(), 2);
    dict e;
    EXPECT_FALSE(parse_dict_text(e, "[]"));
    for (const char* text : {"[1,]", "[1 2]", "{\"a\":1,}", "{\"a\":1 \"b\":2}", "[,]", "{,}", "[", "{\"a\":1",
                             "{\"a\" 1}", "{'a':1}", "{a:1}", "\"abc"}) {
        SCOPED_TRACE(text);
        object v;
        EXPECT_FALSE(parse_value_text(v, text));
    }
}

TEST(JsonTextParser, TheLastDuplicateKeyWins) {
    dict d;
    ASSERT_TRUE(parse_dict_text(d, "{\"a\":1,\"a\":2}"));
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d.find("a")->int_value(), 2);
}

TEST(JsonTextParser, LiteralsIgnoreCaseAndAPartialMatchFails) {
    struct literal_case {
        const char* text;
        bool ok;
        kind type;
    };
    const literal_case cases[] = {
        {"True", true, kind::boolean}, {"FALSE", true, kind::boolean}, {"Null", true, kind::null},
        {"tRuE", true, kind::boolean}, {"tru", false, kind::null},     {"tnull", false, kind::null},
        {"f5", false, kind::null},     {"nul", false, kind::null},     {"nullx", false, kind::null},
        {"x", false, kind::null},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        object v;
        EXPECT_EQ(parse_value_text(v, c.text), c.ok);
        if (c.ok) {
            EXPECT_EQ(v.type(), c.type);
        }
    }
    object v;
    ASSERT_TRUE(parse_value_text(v, "TRUE"));
    EXPECT_TRUE(v.bool_value());
}

TEST(JsonTextParser, NumbersFollowTheirOwnRules) {
    struct number_case {
        const char* text;
        bool ok;
        kind type;
        double value;
    };
    const number_case cases[] = {
        {"1e5", false, kind::null, 0},
        {"1.0e5", true, kind::floating, 100000.0},
        {"1.0E5", true, kind::floating, 100000.0},
        {"1.0e-5", false, kind::null, 0},
        {"1.0e+5", false, kind::null, 0},
        {"1.5e", true, kind::floating, 1.5},
        {"-.5", true, kind::floating, -0.5},
        {".5", true, kind::floating, 0.5},
        {".", true, kind::floating, 0.0},
        {"1.2.3", false, kind::null, 0},
        {"007", true, kind::integer, 7},
        {"-0", true, kind::integer, 0},
        {"-", false, kind::null, 0},
        {"+1", false, kind::null, 0},
        {"9223372036854775807", true, kind::integer, 9223372036854775807.0},
        {"-9223372036854775808", true, kind::integer, -9223372036854775808.0},
        {"9223372036854775808", false, kind::null, 0},
        {"92233720368547758080.5", true, kind::floating, 92233720368547758080.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        object v;
        ASSERT_EQ(parse_value_text(v, c.text), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(v.type(), c.type);
        EXPECT_EQ(v.as_double(), c.value);
    }
}

TEST(JsonTextParser, StringsDecodeEscapesAndCodePoints) {
    struct string_case {
        std::string text;
        bool ok;
        std::string decoded;
    };
    const string_case cases[] = {
        {R"("\u00e9")", true, "\xC3\xA9"},
        {R"("\uD83D\uDE00")", true, "\xF0\x9F\x98\x80"},
        {R"("\uDE00")", false, ""},
        {R"("\uD83D")", false, ""},
        {R"("\uD83Dx")", false, ""},
        {R"("\uD83D\u0041")", false, ""},
        {R"("a\xb")", true, "ab"},
        {R"("\"\\\/\b\f\n\r\t")", true, "\"\\/\b\f\n\r\t"},
        {R"("\u0000")", true, std::string(1, '\0')},
        {R"("\u00G0")", false, ""},
        {"\"a\xFF"
         "b\"",
         true,
         "a\xEF\xBF\xBD"
         "b"},
        {"\"\xE2\x82\"", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("\"a") + std::string(1, '\0') + "\"", false, ""},
        {"\"tab\tinside\"", true, "tab\tinside"},
        {"\"\xF0\x9F\x98\x80\"", true, "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        object v;
        ASSERT_EQ(parse_value_text(v, V(c.text)), c.ok);
        if (c.ok) {
            EXPECT_EQ(S(v.string_value()), c.decoded);
        }
    }
}

TEST(JsonTextParser, ConsumedCountsCodePoints) {
    object v;
    int32_t consumed = 0;
    EXPECT_TRUE(parse_value_text(v, "\"\xC3\xA9\xF0\x9F\x98\x80\"", &consumed));
    EXPECT_EQ(consumed, 4);
    EXPECT_FALSE(parse_value_text(v, "[\"\xC3\xA9\", x]", &consumed));
    EXPECT_EQ(consumed, 6);
}

TEST(JsonTextParser, NestingDeeperThanTheLimitFails) {
    const int32_t limit = zel::max_nesting_depth;
    object v;
    EXPECT_TRUE(parse_value_text(v, V(std::string(limit, '[') + std::string(limit, ']'))));
    object w;
    EXPECT_FALSE(parse_value_text(w, V(std::string(limit + 1, '[') + std::string(limit + 1, ']'))));
    object x;
    EXPECT_FALSE(parse_value_text(x, V(std::string(200000, '{'))));
}

std::string base64url(const std::string& text) {
    zel::string out;
    zel::base64::append_encoded_text(out, V(text), 1);
    std::string s = S(out);
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

TEST(JsonWebToken, DecodesHeaderAndPayloadWithoutVerifyingTheSignature) {
    const std::string header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const std::string payload = base64url(R"({"exp":1700000000,"sub":"alice"})");
    for (const std::string& token :
         {header + "." + payload, header + "." + payload + ".", header + "." + payload + ".c2lnbmF0dXJl"}) {
        SCOPED_TRACE(token);
        dict decoded_header;
        zel::string decoded_payload;
        ASSERT_EQ(zel::json::decode_web_token(V(token), decoded_header, decoded_payload), 0);
        EXPECT_EQ(decoded_header.find("alg")->string_value(), "HS256");
        dict claims;
        ASSERT_TRUE(parse_dict_text(claims, decoded_payload.view()));
        EXPECT_EQ(claims.get_int64("exp").value(), 1700000000);
    }
}

TEST(JsonWebToken, RejectsMalformedTokensAndLeavesTheOutputs) {
    const std::string header = base64url(R"({"alg":"none"})");
    const std::string payload = base64url(R"({"a":1})");
    const std::string not_object = base64url("[1]");
    for (const std::string& token :
         {std::string(), header, header + "." + payload + ".sig.x", not_object + "." + payload, header + ".a*b",
          header + "." + payload + ".s!g", std::string("!!!.") + payload, header + ".abcde"}) {
        SCOPED_TRACE(token);
        dict decoded_header;
        decoded_header.insert_or_assign("kept", object());
        zel::string decoded_payload("kept");
        EXPECT_EQ(zel::json::decode_web_token(V(token), decoded_header, decoded_payload), 2);
        EXPECT_NE(decoded_header.find("kept"), nullptr);
        EXPECT_EQ(decoded_payload, "kept");
    }
}

}  // namespace
