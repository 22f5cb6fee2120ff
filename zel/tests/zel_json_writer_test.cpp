#include "zel_json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "zel_exception.h"
#include "zel_json_text_parser.h"

namespace {

using zel::json::dict;
using zel::json::object;
using zel::json2::writer_context;
using view = zel::array_const_ref<char>;

std::string S(const zel::string& s) { return std::string(s.data(), static_cast<std::size_t>(s.size())); }
view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }

object parsed(const std::string& text) {
    object v;
    view input = V(text);
    EXPECT_TRUE(v.parse_trimmed(input)) << text;
    return v;
}

std::string formatted(const object& v, int32_t width) {
    zel::string out;
    v.write(out, writer_context{width, zel::json2::concrete_type_formatters::default_instance()}, 0);
    return S(out);
}

std::string formatted2(const std::string& text, int32_t width) {
    zel::json2::value v;
    view input = V(text);
    EXPECT_TRUE(v.parse_trimmed(input)) << text;
    zel::string out;
    writer_context context;
    context.indent_width = width;
    v.write(out, context, 0);
    return S(out);
}

std::string indented(const object& v, const char* unit) { return S(zel::json::write_value_text(v, unit)); }

// One document with every kind. Both writers' texts below read back in Python's json.loads as
// {"a": 1, "b": [1, 2], "e": {}, "f": 0.5, "l": [], "n": null, "s": "x\ty\u0001\u00e9\U0001F600",
//  "t": true}.
const std::string document =
    R"({"t":true,"s":"x\ty\u0001\u00e9\uD83D\uDE00","n":null,"l":[],"f":0.5,"e":{},"b":[1,2],"a":1})";

TEST(JsonWriters, IndentUnitLayouts) {
    const object v = parsed(document);
    EXPECT_EQ(indented(v, ""),
              "{\"a\":1,\"b\":[1,2],\"e\":{},\"f\":0.500000,\"l\":[],\"n\":null,"
              "\"s\":\"x\\ty\\u0001\xC3\xA9\\uD83D\\uDE00\",\"t\":true}");
    EXPECT_EQ(indented(v, "  "),
              "{\n"
              "  \"a\" : 1,\n"
              "  \"b\" : [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"e\" : {\n"
              "  },\n"
              "  \"f\" : 0.500000,\n"
              "  \"l\" : [\n"
              "  ],\n"
              "  \"n\" : null,\n"
              "  \"s\" : \"x\\ty\\u0001\xC3\xA9\\uD83D\\uDE00\",\n"
              "  \"t\" : true\n"
              "}\n");
    EXPECT_EQ(indented(parsed(R"({"a":1})"), "  "), "{\n  \"a\" : 1\n}\n");
    EXPECT_EQ(S(zel::json::write_dict_text(dict(), "  ")), "{\n}\n");
    EXPECT_EQ(S(zel::json::write_dict_text(dict())), "{}");
    EXPECT_EQ(indented(parsed("[[]]"), "\t"), "[\n\t[\n\t]\n]\n");
}

TEST(JsonWriters, FormatterLayouts) {
    const object v = parsed(document);
    EXPECT_EQ(formatted(v, 0),
              "{\"a\":1,\"b\":[1,2],\"e\":{},\"f\":5.0e-1,\"l\":[],\"n\":null,"
              "\"s\":\"x\\ty\\u0001\xC3\xA9\xF0\x9F\x98\x80\",\"t\":true}");
    EXPECT_EQ(formatted(v, 2),
              "{\n"
              "  \"a\": 1,\n"
              "  \"b\": [\n"
              "    1,\n"
              "    2\n"
              "  ],\n"
              "  \"e\": {\n"
              "  },\n"
              "  \"f\": 5.0e-1,\n"
              "  \"l\": [\n"
              "  ],\n"
              "  \"n\": null,\n"
              "  \"s\": \"x\\ty\\u0001\xC3\xA9\xF0\x9F\x98\x80\",\n"
              "  \"t\": true\n"
              "}\n");
    EXPECT_EQ(formatted(parsed("[]"), 4), "[\n]\n");
    EXPECT_EQ(formatted(parsed("7"), 4), "7");
    // The shared-key form writes the same texts.
    EXPECT_EQ(formatted2(document, 2), formatted(v, 2));
    EXPECT_EQ(formatted2(document, 0), formatted(v, 0));
}

TEST(JsonWriters, NumberForms) {
    struct number_case {
        double value;
        const char* formatter;
        const char* indent_unit;
    };
    const number_case cases[] = {
        {0.5, "5.0e-1", "0.500000"},   {100.0, "1.0e2", "100.000000"}, {-0.0, "-0.0e0", "-0.000000"},
        {1e-7, "1.0e-7", "0.0000001"}, {0.1, "1.0e-1", "0.100000"},    {123456.789, "1.23456789e5", "123456.789000"},
        {1e30, "1.0e30", "1.0e30"},
    };
    for (const auto& c : cases) {
        object v;
        v.set_double(c.value);
        EXPECT_EQ(formatted(v, 0), c.formatter) << c.value;
        EXPECT_EQ(indented(v, ""), c.indent_unit) << c.value;
    }
    object special;
    special.set_double(std::numeric_limits<double>::infinity());
    EXPECT_EQ(formatted(special, 0), "inf");
    special.set_double(std::nan(""));
    EXPECT_EQ(formatted(special, 0), "nan");
    object n;
    n.set_int64(INT64_MIN);
    EXPECT_EQ(formatted(n, 0), "-9223372036854775808");
    EXPECT_EQ(indented(n, ""), "-9223372036854775808");
}

// Floats whose "%f" text would not fit in 31 characters or would lose the value are written
// in the shortest text that reads back as the same double. The whole-text parser reads every
// text back, also inside a pretty-printed document; so does the prefix parser.
TEST(JsonWriters, IndentUnitFloatsReadBackExactly) {
    const double values[] = {1e24,     -1e24,  1e25,    1.7976931348623157e308,  -1.7976931348623157e308,
                             1e300,    5e-324, -5e-324, 2.2250738585072014e-308, 1e-7,
                             -2.5e-10, 4.9e-7, 1e-6,    9.999999999999999e-7,    123456.5,
                             -0.0,     1e23,   0x1p-20, 6.02214076e23,           -6.02214076e23};
    for (double value : values) {
        object v;
        v.set_double(value);
        const std::string text = indented(v, "");
        object whole;
        ASSERT_TRUE(zel::json::parse_value_text(whole, V(text))) << text;
        ASSERT_TRUE(whole.is_float()) << text;
        EXPECT_EQ(whole.double_value(), value) << text;
        EXPECT_EQ(std::signbit(whole.double_value()), std::signbit(value)) << text;
        // The prefix parser refuses an integer part beyond the int64 range by design ("%f"
        // texts from 2^63 up to the 31-character limit).
        if (std::fabs(value) < 0x1p63 || text.find('e') != std::string::npos) {
            const object prefix = parsed(text);
            ASSERT_TRUE(prefix.is_float()) << text;
            EXPECT_EQ(prefix.double_value(), value) << text;
        }

        dict d;
        d.insert_or_assign("v", object(v));
        const std::string document_text = S(zel::json::write_dict_text(d, "  "));
        dict back;
        ASSERT_TRUE(zel::json::parse_dict_text(back, V(document_text))) << document_text;
        ASSERT_NE(back.find("v"), nullptr) << document_text;
        EXPECT_EQ(back.find("v")->as_double(), value) << document_text;
    }
    object smallest;
    smallest.set_double(5e-324);
    EXPECT_EQ(indented(smallest, ""), "0." + std::string(323, '0') + "5");
    object largest;
    largest.set_double(-1.7976931348623157e308);
    EXPECT_EQ(indented(largest, ""), "-1.7976931348623157e308");
}

TEST(JsonWriters, EscapingDiffersByWriter) {
    struct escape_case {
        std::string text;
        std::string byte_escaped;
        std::string code_point_escaped;
    };
    const escape_case cases[] = {
        {"\t\x01", "\\t\\u0001", "\\t\\u0001"},
        {"\b\f\n\r\"\\/", "\\b\\f\\n\\r\\\"\\\\/", "\\b\\f\\n\\r\\\"\\\\/"},
        {"\x1F\x7F", "\\u001F\x7F", "\\u001F\x7F"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        {"a\xFF"
         "b",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBF\xBF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zel::string bytes;
        zel::json2::append_escaped_bytes(bytes, V(c.text));
        EXPECT_EQ(S(bytes), c.byte_escaped);
        EXPECT_EQ(S(zel::json::escaped_copy(V(c.text))), c.code_point_escaped);
        zel::string appended("x");
        zel::json::escape_text(appended, V(c.text));
        EXPECT_EQ(S(appended), "x" + c.code_point_escaped);
    }
}

// Byte sequences that are well formed in shape but name no Unicode scalar value: encoded
// surrogates and values above U+10FFFF. The whole-text parser and the indent-unit writer's escaper
// both put one U+FFFD in place of each such sequence; neither passes it on nor drops it.
TEST(JsonWriters, SurrogatesAndValuesBeyondUnicodeBecomeOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct sequence_case {
        std::string bytes;
        std::string decoded;  // what the whole-text parser reads inside a string
        int32_t code_points;  // what it counts for the bytes
        std::string escaped;  // what the escaper writes for the bytes
    };
    const sequence_case cases[] = {
        {"\xED\xA0\x80", fffd, 1, fffd},                            // U+D800
        {"\xED\xB0\x80", fffd, 1, fffd},                            // U+DC00
        {"\xED\xBF\xBF", fffd, 1, fffd},                            // U+DFFF
        {"\xED\xA0\xBD\xED\xB8\x80", fffd + fffd, 2, fffd + fffd},  // a pair encoded half by half
        {"\xF4\x90\x80\x80", fffd, 1, fffd},                        // U+110000
        {"\xF5\x80\x80\x80", fffd, 1, fffd},                        // lead byte F5
        {"\xF6\xBF\xBF\xBF", fffd, 1, fffd},                        // lead byte F6
        {"\xF7\xBF\xBF\xBF", fffd, 1, fffd},                        // U+1FFFFF
        {"a\xF5\x80\x80\x80"
         "b",
         "a" + fffd + "b", 3, "a" + fffd + "b"},
        {"\xED\x9F\xBF", "\xED\x9F\xBF", 1, "\xED\x9F\xBF"},            // U+D7FF stays
        {"\xEE\x80\x80", "\xEE\x80\x80", 1, "\xEE\x80\x80"},            // U+E000 stays
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1, "\\uDBFF\\uDFFF"},  // U+10FFFF stays
        // Not a sequence at all: one U+FFFD per byte, as before.
        {"\xF8\x88\x80\x80\x80", fffd + fffd + fffd + fffd + fffd, 5, fffd + fffd + fffd + fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        object v;
        int32_t consumed = 0;
        ASSERT_TRUE(zel::json::parse_value_text(v, V("\"" + c.bytes + "\""), &consumed));
        EXPECT_EQ(S(v.string_value()), c.decoded);
        EXPECT_EQ(consumed, c.code_points + 2);
        object text;
        text.emplace_string().assign(V(c.bytes));
        EXPECT_EQ(S(zel::json::write_value_text(text)), "\"" + c.escaped + "\"");
        EXPECT_EQ(S(zel::json::escaped_copy(V(c.bytes))), c.escaped);
    }
    // Outside a string such a sequence is no JSON and the parse stops in front of it.
    object v;
    int32_t consumed = 0;
    EXPECT_FALSE(zel::json::parse_value_text(v, "[1,\xED\xA0\x80]", &consumed));
    EXPECT_EQ(consumed, 3);
}

TEST(JsonWriters, FormatterSetDecidesEveryScalar) {
    writer_context context;
    context.formatters.null_formatter = [](zel::string& out, std::nullptr_t) -> zel::string& {
        out.append("nil");
        return out;
    };
    context.formatters.double_formatter = [](zel::string& out, double) -> zel::string& {
        out.append("D");
        return out;
    };
    zel::json2::value v;
    const std::string text = R"({"k":[null,1.5,"s"]})";
    view input = V(text);
    ASSERT_TRUE(v.parse_trimmed(input));
    zel::string out;
    v.write(out, context, 0);
    EXPECT_EQ(S(out), R"({"k":[nil,D,"s"]})");
}

TEST(JsonWriters, OutputReadsBackThroughTheParsers) {
    const object v = parsed(document);
    object whole;
    ASSERT_TRUE(zel::json::parse_value_text(whole, zel::json::write_value_text(v, "  ").view()));
    EXPECT_TRUE(whole == v);
    // The formatter writer's exponent form is read by the prefix parser.
    object prefix = parsed(formatted(v, 2));
    EXPECT_TRUE(prefix == v);
}

}  // namespace
