// The two JSON parsers side by side: the whole-text parser (zel::json::parse_value_text) and the
// prefix parser (zel::json::object::parse_trimmed) differ on purpose; these tables hold both
// behaviours for the same texts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/decimal_comma_locale.h"
#include "zel_json.h"
#include "zel_json2.h"
#include "zel_json_bson.h"
#include "zel_json_text_parser.h"
#include "zel_json_writer.h"

namespace {

using zel::json::kind;
using zel::json::object;
using view = zel::array_const_ref<char>;

view V(const std::string& s) { return view(s.data(), static_cast<int32_t>(s.size())); }

std::string hex(const char* data, int32_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The canonical form shared with gen_json_test_suite.py: n, t, f, i<decimal>, d<IEEE bits in
// hex>, s<UTF-8 in hex>, [a,b], {<key in hex>:v,...} in key order.
std::string canonical(const object& v) {
    switch (v.type()) {
        case kind::null:
            return "n";
        case kind::boolean:
            return v.bool_value() ? "t" : "f";
        case kind::integer:
            return "i" + std::to_string(v.int_value());
        case kind::floating: {
            uint64_t bits;
            const double d = v.double_value();
            std::memcpy(&bits, &d, sizeof(bits));
            char text[20];
            std::snprintf(text, sizeof(text), "d%016llx", static_cast<unsigned long long>(bits));
            return text;
        }
        case kind::string:
            return "s" + hex(v.string_value().data(), v.string_value().size());
        case kind::array: {
            std::string out = "[";
            for (int32_t i = 0; i < v.array_value().size(); ++i) {
                if (i > 0) out += ",";
                out += canonical(v.array_value()[i]);
            }
            return out + "]";
        }
        case kind::dict: {
            std::string out = "{";
            for (int32_t i = 0; i < v.dict_value().size(); ++i) {
                const auto& entry = v.dict_value()[i];
                if (i > 0) out += ",";
                out += hex(entry.key.data(), entry.key.size()) + ":" + canonical(entry.value);
            }
            return out + "}";
        }
    }
    return "?";
}

// "fail" or the canonical value; for the prefix parser followed by " rest=<hex>" when text is
// left after the value.
std::string whole_text(const std::string& text) {
    object v;
    return zel::json::parse_value_text(v, V(text)) ? canonical(v) : "fail";
}
std::string prefix(const std::string& text) {
    object v;
    view input = V(text);
    view rest;
    if (!v.parse_trimmed(input, &rest)) return "fail";
    std::string out = canonical(v);
    if (!rest.empty()) out += " rest=" + hex(rest.data(), rest.size());
    return out;
}

struct difference {
    std::string text;
    std::string whole_text;
    std::string prefix;
};

TEST(JsonParsers, DifferOnPurposeOnTheseTexts) {
    const difference table[] = {
        {"TRUE", "t", "fail"},
        {"Null", "n", "fail"},
        {"1e5", "fail", "d40f86a0000000000"},
        {"1.0e-5", "fail", "d3ee4f8b588e368f1"},
        {"1.5e", "d3ff8000000000000", "fail"},
        {".5", "d3fe0000000000000", "fail"},
        {"-.5", "dbfe0000000000000", "fail"},
        {"12345678901234567890.5", "d43e56a95319d63e1", "fail"},
        {"5,6", "fail", "i5 rest=2c36"},
        {R"("a\xb")", "s6162", "s615c7862"},
        {R"("\uDE00")", "fail", "s5c7544453030"},
        {"\"a\xFF\"", "s61efbfbd", "s61ff"},
        {std::string("\"a\0\"", 4), "fail", "s6100"},
        {" \t\n\r1", "i1", "i1"},
        {"1 ", "i1", "i1 rest=20"},
        {"[1,2]", "[i1,i2]", "[i1,i2]"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(whole_text(row.text), row.whole_text);
        EXPECT_EQ(prefix(row.text), row.prefix);
    }
}

// Every reader of JSON objects (both parsers, both value forms, BSON) keeps the keys in byte order
// with the last of repeated keys, and builds a large object in n log n: 200,000 keys in descending
// order took minutes while each key was inserted at its sorted place.
TEST(JsonParsers, ObjectsOfManyKeysInAnyOrderBuildSortedWithTheLastRepeat) {
    struct order_case {
        std::string text;
        std::string expected;
    };
    const order_case cases[] = {
        {R"({"b":1,"a":2,"b":3})", "{61:i2,62:i3}"},
        {R"({"c":1,"b":2,"a":3,"a":4,"c":5})", "{61:i4,62:i2,63:i5}"},
        {R"({"ab":1,"a":2,"b":{"y":1,"x":2,"y":3},"":0})", "{:i0,61:i2,6162:i1,62:{78:i2,79:i3}}"},
        {R"({"\u00e9":1,"z":2,"e":3})", "{65:i3,7a:i2,c3a9:i1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(whole_text(c.text), c.expected);
        EXPECT_EQ(prefix(c.text), c.expected);
        zel::json2::value shared;
        view input = V(c.text);
        ASSERT_TRUE(shared.parse_trimmed(input));
        zel::string written;
        shared.write(written, zel::json2::writer_context(), 0);
        object again;
        view written_view = written.view();
        ASSERT_TRUE(again.parse_trimmed(written_view));
        EXPECT_EQ(canonical(again), c.expected);
    }

    constexpr int32_t n = 200000;
    std::string text = "{";
    zel::byte_array bson;
    auto put_le = [&bson](uint32_t v) {
        for (int i = 0; i < 4; ++i) bson.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put_le(0);
    for (int32_t i = n; i > 0; --i) {
        char key[16];
        std::snprintf(key, sizeof(key), "k%07d", i);
        text += std::string(i < n ? "," : "") + "\"" + key + "\":" + std::to_string(i);
        bson.push_back(0x10);
        for (const char* k = key; *k != 0; ++k) bson.push_back(static_cast<unsigned char>(*k));
        bson.push_back(0);
        put_le(static_cast<uint32_t>(i));
    }
    text += "}";
    bson.push_back(0);
    const auto size = static_cast<uint32_t>(bson.size());
    for (int i = 0; i < 4; ++i) bson[i] = static_cast<unsigned char>(size >> (8 * i));

    auto check = [n](const zel::json::dict& d) {
        ASSERT_EQ(d.size(), n);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(d[i].value.int_value(), i + 1);
    };
    object whole;
    ASSERT_TRUE(zel::json::parse_value_text(whole, V(text)));
    check(whole.dict_value());
    object front;
    view input = V(text);
    ASSERT_TRUE(front.parse_trimmed(input));
    check(front.dict_value());
    object from_bson;
    ASSERT_TRUE(zel::json::from_bson(bson.view(), from_bson));
    check(from_bson.dict_value());
    zel::json2::value shared;
    input = V(text);
    ASSERT_TRUE(shared.parse_trimmed(input));
    const zel::json2::dict& d = shared.dict_value();
    ASSERT_EQ(d.size(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(d[i].value.int_value(), i + 1);
}

// Parsing into a dictionary that holds entries already adds to them, the parsed value winning for
// a key in both, also when the text repeats it.
TEST(JsonParsers, ParsingIntoAFilledDictionaryMergesInKeyOrder) {
    const std::string text = R"({"d":3,"a":4,"b":5,"a":6})";
    auto filled = [] {
        zel::json::dict d;
        d.insert_or_assign("b", object());
        d.insert_or_assign("d", object());
        return d;
    };
    zel::json::dict by_text = filled();
    ASSERT_TRUE(zel::json::parse_dict_text(by_text, V(text)));
    zel::json::dict by_prefix = filled();
    view input = V(text);
    ASSERT_TRUE(by_prefix.parse_trimmed(input));
    for (const zel::json::dict* d : {&by_text, &by_prefix}) {
        object v;
        v.emplace_dict() = *d;
        EXPECT_EQ(canonical(v), "{61:i6,62:i5,64:i3}");
    }
    // A parse that fails keeps the members it completed, in key order, as before.
    const std::string unfinished = R"({"e":1,"c":2,"a":3,"x":[)";
    zel::json::dict failed = filled();
    input = V(unfinished);
    EXPECT_FALSE(failed.parse_trimmed(input));
    object v;
    v.emplace_dict() = failed;
    EXPECT_EQ(canonical(v), "{61:i3,62:n,63:i2,64:n,65:i1}");
    zel::json::dict failed_text = filled();
    EXPECT_FALSE(zel::json::parse_dict_text(failed_text, V(unfinished)));
    v.emplace_dict() = failed_text;
    EXPECT_EQ(canonical(v), "{61:i3,62:n,63:i2,64:n,65:i1}");
    zel::json2::array items;
    const std::string list = R"([3,"x",[1],)";
    input = V(list);
    EXPECT_FALSE(items.parse_trimmed(input));
    EXPECT_EQ(items.size(), 3);
}

TEST(JsonParsers, NumbersIgnoreTheProcessLocale) {
    const char* comma = zel::test::decimal_comma_locale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
    std::setlocale(LC_ALL, comma);
    const std::string whole = whole_text("[2.25, 1.5e]");
    const std::string front = prefix("[2.25, 1e-1]");
    object half;
    half.set_double(0.5);
    const zel::string fixed = zel::json::write_value_text(half);
    zel::string shortest;
    half.write(shortest, zel::json2::writer_context{}, 0);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(whole, "[d4002000000000000,d3ff8000000000000]");
    EXPECT_EQ(front, "[d4002000000000000,d3fb999999999999a]");
    EXPECT_EQ(fixed, "0.500000");
    EXPECT_EQ(shortest, "5.0e-1");
}

struct suite_case {
    const char* name;
    const char* input;
    int32_t length;
    const char* python;  // Python's canonical value, "" when Python rejects the input
};

const suite_case suite[] = {
#include "data/json_test_suite_cases.inc"
};

// Where our parsers part from Python's json on the suite: {name, whole-text outcome, prefix
// outcome}; "=" stands for Python's value, "fail" for a rejection, anything else is our canonical
// value. Every case not listed gives Python's value through both parsers when Python accepts it
// and fails both when Python rejects it.
struct recorded_outcome {
    const char* name;
    const char* whole_text;
    const char* prefix;
};

const recorded_outcome departures[] = {
    // Exponents: the whole-text parser takes 'e' only after a '.' and never an exponent sign.
    {"i_number_double_huge_neg_exp.json", "fail", "="},
    {"i_number_neg_int_huge_exp.json", "fail", "="},
    {"i_number_pos_double_huge_exp.json", "fail", "="},
    {"i_number_real_neg_overflow.json", "fail", "="},
    {"i_number_real_pos_overflow.json", "fail", "="},
    {"i_number_real_underflow.json", "fail", "="},
    {"n_number_2.e+3.json", "fail", "[d409f400000000000]"},
    {"n_number_2.e-3.json", "fail", "[d3f60624dd2f1a9fc]"},
    {"y_number.json", "fail", "="},
    {"y_number_0e+1.json", "fail", "="},
    {"y_number_0e1.json", "fail", "="},
    {"y_number_int_with_exp.json", "fail", "="},
    {"y_number_real_capital_e.json", "fail", "="},
    {"y_number_real_capital_e_neg_exp.json", "fail", "="},
    {"y_number_real_capital_e_pos_exp.json", "fail", "="},
    {"y_number_real_exponent.json", "fail", "="},
    {"y_number_real_neg_exp.json", "fail", "="},
    {"y_number_real_pos_exponent.json", "fail", "="},
    {"y_object_extreme_numbers.json", "fail", "="},
    // Integers beyond the signed 64-bit range fail both parsers.
    {"i_number_too_big_neg_int.json", "fail", "fail"},
    {"i_number_too_big_pos_int.json", "fail", "fail"},
    {"i_number_very_big_negative_int.json", "fail", "fail"},
    // Surrogate escapes: the whole-text parser needs complete pairs; the prefix parser keeps broken
    // escapes as written.
    {"i_object_key_lone_2nd_surrogate.json", "fail", "{5c7544464141:i0}"},
    {"i_string_1st_surrogate_but_2nd_missing.json", "fail", "[s5c7544414441]"},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", "fail", "[s5c7544383838e188b4]"},
    {"i_string_incomplete_surrogate_and_escape_valid.json", "fail", "[s5c75443830300a]"},
    {"i_string_incomplete_surrogate_pair.json", "fail", "[s5c754464316561]"},
    {"i_string_incomplete_surrogates_escape_valid.json", "fail", "[s5c75443830305c75443830300a]"},
    {"i_string_invalid_lonely_surrogate.json", "fail", "[s5c7564383030]"},
    {"i_string_invalid_surrogate.json", "fail", "[s5c7564383030616263]"},
    {"i_string_inverted_surrogates_U+1D11E.json", "fail", "[s5c75446431655c7544383334]"},
    {"i_string_lone_second_surrogate.json", "fail", "[s5c7544464141]"},
    {"n_string_1_surrogate_then_escape_u.json", "fail", "[s5c75443830305c75]"},
    {"n_string_1_surrogate_then_escape_u1.json", "fail", "[s5c75443830305c7531]"},
    {"n_string_1_surrogate_then_escape_u1x.json", "fail", "[s5c75443830305c753178]"},
    {"n_string_incomplete_escaped_character.json", "fail", "[s5c75303041]"},
    {"n_string_incomplete_surrogate.json", "fail", "[s5c75443833345c754464]"},
    {"n_string_incomplete_surrogate_escape_invalid.json", "fail", "[s5c75443830305c75443830305c78]"},
    {"n_string_invalid-utf-8-in-escape.json", "fail", "[s5c75efbfbd]"},
    {"n_string_invalid_unicode_escape.json", "fail", "[s5c7571717171]"},
    // Unknown escapes: dropped with the backslash by the whole-text parser, kept by the prefix parser.
    {"n_string_backslash_00.json", "[s]", "[s5c00]"},
    {"n_string_escape_x.json", "[s3030]", "[s5c783030]"},
    {"n_string_escaped_ctrl_char_tab.json", "[s]", "[s5c09]"},
    {"n_string_escaped_emoji.json", "[s]", "[s5cf09f8c80]"},
    {"n_string_invalid_backslash_esc.json", "[s]", "[s5c61]"},
    {"n_string_invalid_utf8_after_escape.json", "[s]", "[s5cefbfbd]"},
    {"n_string_unicode_CapitalU.json", "s41363644", "s5c5541363644"},
    // Raw control characters inside strings are kept (a NUL fails the whole-text parser).
    {"n_string_unescaped_ctrl_char.json", "fail", "[s610061]"},
    {"n_string_unescaped_newline.json", "[s6e65770a6c696e65]", "[s6e65770a6c696e65]"},
    {"n_string_unescaped_tab.json", "[s09]", "[s09]"},
    // Number forms: leading zeros, a '.' without digits around it, an 'e' without digits.
    {"n_number_-01.json", "[i-1]", "[i-1]"},
    {"n_number_-2..json", "[dc000000000000000]", "[dc000000000000000]"},
    {"n_number_0.3e.json", "[d3fd3333333333333]", "fail"},
    {"n_number_0.e1.json", "[d0000000000000000]", "[d0000000000000000]"},
    {"n_number_1.0e.json", "[d3ff0000000000000]", "fail"},
    {"n_number_2.e3.json", "[d409f400000000000]", "[d409f400000000000]"},
    {"n_number_neg_int_starting_with_zero.json", "[i-12]", "[i-12]"},
    {"n_number_neg_real_without_int_part.json", "[dbfbf7ced916872b0]", "fail"},
    {"n_number_real_without_fractional_part.json", "[d3ff0000000000000]", "[d3ff0000000000000]"},
    {"n_number_starting_with_dot.json", "[d3fbf7ced916872b0]", "fail"},
    {"n_number_with_leading_zero.json", "[i12]", "[i12]"},
    // Literals ignore letter case in the whole-text parser.
    {"n_structure_capitalized_True.json", "[t]", "fail"},
    // Text after the value: the prefix parser hands it back as the rest.
    {"n_array_comma_after_close.json", "fail", "[s] rest=2c"},
    {"n_array_extra_close.json", "fail", "[s78] rest=5d"},
    {"n_multidigit_number_then_00.json", "fail", "i123 rest=00"},
    {"n_object_trailing_comment.json", "fail", "{61:s62} rest=2f2a2a2f"},
    {"n_object_trailing_comment_open.json", "fail", "{61:s62} rest=2f2a2a2f2f"},
    {"n_object_trailing_comment_slash_open.json", "fail", "{61:s62} rest=2f2f"},
    {"n_object_trailing_comment_slash_open_incomplete.json", "fail", "{61:s62} rest=2f"},
    {"n_object_with_trailing_garbage.json", "fail", "{61:s62} rest=23"},
    {"n_string_with_trailing_garbage.json", "fail", "s rest=78"},
    {"n_structure_array_trailing_garbage.json", "fail", "[i1] rest=78"},
    {"n_structure_array_with_extra_array_close.json", "fail", "[i1] rest=5d"},
    {"n_structure_close_unopened_array.json", "fail", "i1 rest=5d"},
    {"n_structure_double_array.json", "fail", "[] rest=5b5d"},
    {"n_structure_number_with_trailing_garbage.json", "fail", "i2 rest=40"},
    {"n_structure_object_followed_by_closing_object.json", "fail", "{} rest=7d"},
    {"n_structure_object_with_trailing_garbage.json", "fail", "{61:t} rest=20227822"},
    {"n_structure_trailing_#.json", "fail", "{61:s62} rest=237b7d"},
    {"y_array_with_trailing_space.json", "=", "[i2] rest=20"},
    {"y_number_double_close_to_zero.json", "=", "[dafbda48ce468e7c7] rest=0a"},
    {"y_structure_trailing_newline.json", "=", "[s61] rest=0a"},
    {"y_structure_whitespace_array.json", "=", "[] rest=20"},
};

TEST(JsonParsers, JsonTestSuiteOutcomes) {
    std::set<std::string> names;
    for (const auto& c : suite) {
        names.insert(c.name);
        const std::string python = c.python;
        std::string expected_whole = python.empty() ? "fail" : python;
        std::string expected_prefix = expected_whole;
        for (const auto& d : departures) {
            if (std::strcmp(d.name, c.name) != 0) continue;
            expected_whole = std::strcmp(d.whole_text, "=") == 0 ? python : d.whole_text;
            expected_prefix = std::strcmp(d.prefix, "=") == 0 ? python : d.prefix;
        }
        const std::string text(c.input, static_cast<std::size_t>(c.length));
        EXPECT_EQ(whole_text(text), expected_whole) << c.name;
        EXPECT_EQ(prefix(text), expected_prefix) << c.name;
    }
    for (const auto& d : departures) EXPECT_EQ(names.count(d.name), 1u) << d.name;
}

}  // namespace
