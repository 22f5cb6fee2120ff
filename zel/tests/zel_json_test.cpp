#include "zel_json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "support/decimal_comma_locale.h"
#include "zel_exception.h"

namespace {

using zel::json::array;
using zel::json::dict;
using zel::json::kind;
using zel::json::object;

object text(const char* s) {
    object v;
    v.emplace_string() = s;
    return v;
}
object integer(int64_t n) {
    object v;
    v.set_int64(n);
    return v;
}
object number(double d) {
    object v;
    v.set_double(d);
    return v;
}
object flag(bool b) {
    object v;
    v.emplace_bool() = b;
    return v;
}

std::string keys_of(const dict& d) {
    std::string out;
    for (const auto& e : d) out += std::string(e.key.c_str()) + ",";
    return out;
}

TEST(JsonObject, NewValueIsNullAndEmplaceKeepsContentOfTheSameKind) {
    object v;
    EXPECT_EQ(v.type(), kind::null);
    v.emplace_dict().insert_or_assign("a", integer(1));
    // Same kind: the entries stay.
    EXPECT_EQ(v.emplace_dict().size(), 1);
    // Another kind: the old content goes, the new kind starts empty.
    v.emplace_string() = "x";
    EXPECT_TRUE(v.is_string());
    EXPECT_TRUE(v.emplace_dict().empty());
    EXPECT_FALSE(v.emplace_bool());
    v.set_int64(7);
    EXPECT_EQ(v.int_value(), 7);
    v.reset_to_kind(kind::floating);
    EXPECT_EQ(v.double_value(), 0.0);
    v.reset();
    EXPECT_TRUE(v.is_null());
}

TEST(JsonObject, CopiesAreDeepAndSelfAssignmentChangesNothing) {
    object a;
    dict& d = a.emplace_dict();
    d.insert_or_assign("list", object());
    d.find("list")->emplace_array().push_back(text("t"));
    object b(a);
    b.dict_value().find("list")->array_value()[0].emplace_string() = "changed";
    EXPECT_EQ(a.dict_value().find("list")->array_value()[0].string_value(), "t");
    EXPECT_FALSE(a == b);

    const object before(a);
    object& alias = a;
    a = alias;
    EXPECT_TRUE(a == before);

    // Assigning a part of a value to the value itself keeps that part intact.
    object outer;
    outer.emplace_array().push_back(text("inner"));
    outer = outer.array_value()[0];
    EXPECT_EQ(outer.string_value(), "inner");
    object moved;
    moved.emplace_array().push_back(integer(5));
    moved = std::move(moved.array_value()[0]);
    EXPECT_EQ(moved.int_value(), 5);
}

TEST(JsonObject, SwapAndMoveExchangeContent) {
    object a = text("left");
    object b = integer(3);
    a.swap(b);
    EXPECT_EQ(a.int_value(), 3);
    EXPECT_EQ(b.string_value(), "left");
    object null;
    null.swap(b);
    EXPECT_EQ(null.string_value(), "left");
    EXPECT_TRUE(b.is_null());
    object taken(std::move(null));
    EXPECT_TRUE(null.is_null());
    EXPECT_EQ(taken.string_value(), "left");
}

struct reader_case {
    const char* name;
    object value;
    bool as_bool;
    int64_t as_int64;
    double as_double;
    const char* to_text;
};

TEST(JsonObject, TypedReadersGiveNeutralResultsForKindsThatDoNotFit) {
    object dict_value;
    dict_value.emplace_dict().insert_or_assign("k", integer(1));
    object array_value;
    array_value.emplace_array().push_back(integer(1));
    const reader_case cases[] = {
        {"string true", text("true"), false, 0, 0.0, "true"},
        {"string 1", text("1"), true, 1, 1.0, "1"},
        {"string +1", text("+1"), true, 1, 1.0, "+1"},
        {"string -1", text("-1"), true, -1, -1.0, "-1"},
        {"string -42", text("-42"), true, -42, -42.0, "-42"},
        {"string 0", text("0"), false, 0, 0.0, "0"},
        {"string with leading space", text(" 42"), false, 0, 42.0, " 42"},
        {"string 42abc", text("42abc"), false, 0, 42.0, "42abc"},
        {"string 3.5abc", text("3.5abc"), false, 0, 3.5, "3.5abc"},
        {"string above int64", text("9223372036854775808"), false, 0, 9223372036854775808.0, "9223372036854775808"},
        {"string without number", text("abc"), false, 0, 0.0, "abc"},
        {"bool true", flag(true), true, 1, 1.0, "1"},
        {"bool false", flag(false), false, 0, 0.0, "0"},
        {"int -1", integer(-1), false, -1, -1.0, "-1"},
        {"int 5", integer(5), true, 5, 5.0, "5"},
        {"float 0.5", number(0.5), true, 0, 0.5, "0.500000"},
        {"float -0.5", number(-0.5), false, 0, -0.5, "-0.500000"},
        {"float 3.9", number(3.9), true, 3, 3.9, "3.900000"},
        {"float -3.9", number(-3.9), false, -3, -3.9, "-3.900000"},
        {"float 1e20", number(1e20), true, INT64_MIN, 1e20, "100000000000000000000.000000"},
        {"null", object(), false, 0, 0.0, ""},
        {"dict", dict_value, false, 0, 0.0, ""},
        {"array", array_value, false, 0, 0.0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.as_bool(), c.as_bool);
        EXPECT_EQ(c.value.as_int64(), c.as_int64);
        EXPECT_EQ(c.value.as_double(), c.as_double);
        EXPECT_EQ(c.value.to_text(), c.to_text);
    }
    EXPECT_EQ(number(std::nan("")).as_int64(), INT64_MIN);
    EXPECT_EQ(number(-9223372036854775808.0).as_int64(), INT64_MIN);
}

// "%f" text up to 31 characters; beyond it, and below 1e-6 where "%f" would lose the value,
// the shortest text that reads back as the same double.
TEST(JsonObject, FloatTextKeepsTheValue) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1e24, "999999999999999983222784.000000"},  // 31 characters: still "%f"
        {1e25, "1.0e25"},
        {-1e24, "-1.0e24"},
        {1e-6, "0.000001"},
        {-1e-7, "-0.0000001"},
        {0.0, "0.000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.value).to_text(), c.text) << c.value;
}

TEST(JsonObject, NumbersReadAndWriteTheSameWhateverTheLocale) {
    const char* comma = zel::test::decimal_comma_locale();
    if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma available";
    std::setlocale(LC_ALL, comma);
    const double read = text("3.25").as_double();
    const zel::string written = number(1.5).to_text();
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(read, 3.25);
    EXPECT_EQ(written, "1.500000");
}

TEST(JsonDict, KeysSortBytewiseAndTheLastInsertionWins) {
    dict d;
    for (const char* key : {"b", "ab", "a", "B", "aa"}) d.insert_or_assign(key, text(key));
    EXPECT_EQ(keys_of(d), "B,a,aa,ab,b,");
    object first = integer(1);
    object second = integer(2);
    dict e;
    int32_t index = -1;
    e.insert_or_assign("b", first, &index);
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(first.is_null());
    e.insert_or_assign("a", integer(0));
    e.insert_or_assign("b", second, &index);
    EXPECT_EQ(index, 1);
    // The replaced value comes back to the caller.
    EXPECT_EQ(second.int_value(), 1);
    EXPECT_EQ(keys_of(e), "a,b,");
    EXPECT_EQ(e.find("b")->int_value(), 2);
    EXPECT_EQ(e.find("c"), nullptr);
    EXPECT_EQ(e.size(), 2);
    EXPECT_EQ(e.lower_bound("c"), 2);
    EXPECT_EQ(e.lower_bound(""), 0);
}

TEST(JsonDict, GetInt64ReadsIntsAndTruncatesFloats) {
    dict d;
    d.insert_or_assign("i", integer(-7));
    d.insert_or_assign("f", number(3.9));
    d.insert_or_assign("g", number(-3.9));
    d.insert_or_assign("s", text("5"));
    EXPECT_EQ(d.get_int64("i").value(), -7);
    EXPECT_EQ(d.get_int64("f").value(), 3);
    EXPECT_EQ(d.get_int64("g").value(), -3);
    EXPECT_FALSE(d.get_int64("s").has_value());
    EXPECT_FALSE(d.get_int64("missing").has_value());
}

TEST(JsonArray, InsertionMovesValuesAndPopRemovesFromTheBack) {
    array a;
    for (int i = 0; i < 5; ++i) a.push_back(integer(i));
    object v = text("x");
    a.insert_at(2, std::move(v));
    EXPECT_TRUE(v.is_null());
    a.insert_at(a.size(), integer(9));
    ASSERT_EQ(a.size(), 7);
    EXPECT_EQ(a[2].string_value(), "x");
    EXPECT_EQ(a[3].int_value(), 2);
    EXPECT_EQ(a[6].int_value(), 9);
    a.pop_back_n(3);
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(a[3].int_value(), 2);
    a.destroy();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 0);
}

TEST(JsonObject, SharedEmptyValuesAreEmpty) {
    EXPECT_TRUE(object::null_instance().is_null());
    EXPECT_TRUE(object::empty_string_instance().empty());
    EXPECT_TRUE(array::empty_instance().empty());
    EXPECT_TRUE(dict::empty_instance().empty());
}

TEST(JsonObject, GrowingPastTheLimitThrowsAndKeepsTheContainer) {
    EXPECT_EQ(array::limit, 89478483);
    EXPECT_EQ(dict::limit, 53687089);
    array a;
    a.push_back(integer(1));
    EXPECT_THROW(a.reserve(array::limit + 1), zel::general_exception);
    EXPECT_EQ(a.size(), 1);
    EXPECT_EQ(a[0].int_value(), 1);
}

}  // namespace
