#include "zel_text_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::text::view;

std::vector<std::string> strings_of(const zel::array<zel::string>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.emplace_back(p.view());
    return out;
}

std::vector<std::string> strings_of(const zel::array<view>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.emplace_back(p.view());
    return out;
}

struct split_case {
    const char* text;
    const char* separators;
    std::int32_t max_parts;
    bool trim;
    std::vector<std::string> parts;
};

const split_case split_cases[] = {
    {"a,b,,c", ",", INT32_MAX, false, {"a", "b", "", "c"}},
    {"a,b,,c", ",", 2, false, {"a", "b,,c"}},
    {"a,b,,c", ",", 1, false, {"a,b,,c"}},
    {"a,b,,c", ",", 0, false, {}},
    {"", ",", INT32_MAX, false, {""}},
    {"a,", ",", INT32_MAX, false, {"a", ""}},
    {",", ",", INT32_MAX, false, {"", ""}},
    {" a , b ", ",", INT32_MAX, true, {"a", "b"}},
    {" a , b ", ",", INT32_MAX, false, {" a ", " b "}},
    {"\t\r\n \v\f", ",", INT32_MAX, true, {""}},
    {"a;b,c", ",;", INT32_MAX, false, {"a", "b", "c"}},
    {"a;b,c", "", INT32_MAX, false, {"a;b,c"}},
    {"a b c d", " ", 3, false, {"a", "b", "c d"}},
};

TEST(TextSplit, SplitToStringsAndViews) {
    for (const auto& c : split_cases) {
        zel::array<zel::string> strings;
        zel::text::split(strings, c.text, c.separators, c.max_parts, c.trim);
        EXPECT_EQ(strings_of(strings), c.parts) << '"' << c.text << "\" max " << c.max_parts;

        zel::array<view> views;
        zel::text::split_to_list(views, c.text, c.separators, c.max_parts, c.trim);
        EXPECT_EQ(strings_of(views), c.parts) << '"' << c.text << "\" max " << c.max_parts;
    }
}

TEST(TextSplit, AppendsToWhatTheArrayHolds) {
    zel::array<zel::string> parts;
    parts.push_back(zel::string("x"));
    zel::text::split(parts, "a,b", ",");
    EXPECT_EQ(strings_of(parts), (std::vector<std::string>{"x", "a", "b"}));
}

TEST(TextSplit, ViewsPointIntoTheText) {
    const char* text = "key=value";
    zel::array<view> parts;
    zel::text::split_to_list(parts, view(text, 9), "=");
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].data(), text);
    EXPECT_EQ(parts[1].data(), text + 4);
}

TEST(TextSplit, SplitViewsStopsAtTheRangeCapacity) {
    view out[4];
    EXPECT_EQ(zel::text::split_views(zel::array_ref<view>(out, 3), "a b c d", " "), 3);
    EXPECT_EQ(out[0], view("a"));
    EXPECT_EQ(out[1], view("b"));
    EXPECT_EQ(out[2], view("c d"));

    EXPECT_EQ(zel::text::split_views(zel::array_ref<view>(out, 4), " x , y", ",", true), 2);
    EXPECT_EQ(out[0], view("x"));
    EXPECT_EQ(out[1], view("y"));

    EXPECT_EQ(zel::text::split_views(zel::array_ref<view>(out, 0), "a b", " "), 0);
}

TEST(TextSplit, TakeUntil) {
    struct {
        const char* text;
        const char* separator;
        const char* out;
        const char* rest;
    } const cases[] = {
        {"a::b::c", "::", "a", "b::c"}, {"abc", ";", "abc", ""}, {"::x", "::", "", "x"}, {"ab:", ":", "ab", ""},
        {"a:", "::", "a:", ""},         {"aab", "ab", "a", ""},  {"abc", "", "", "abc"}, {"x;;y", ";", "x", ";y"},
    };
    for (const auto& c : cases) {
        view text(c.text);
        view out("unchanged");
        EXPECT_TRUE(zel::text::take_until(out, text, c.separator)) << c.text;
        EXPECT_EQ(out, view(c.out)) << c.text << " / " << c.separator;
        EXPECT_EQ(text, view(c.rest)) << c.text << " / " << c.separator;
    }

    view empty;
    view out("unchanged");
    EXPECT_FALSE(zel::text::take_until(out, empty, ","));
    EXPECT_EQ(out, view("unchanged"));
}

TEST(TextSplit, TakeLine) {
    struct {
        const char* text;
        const char* line;
        const char* rest;
    } const cases[] = {
        {"one\r\ntwo", "one", "two"},
        {"one\n\rtwo", "one", "two"},
        {"one\r\rtwo", "one", "\rtwo"},
        {"one\n\ntwo", "one", "\ntwo"},
        {"one\n", "one", ""},
        {"one", "one", ""},
        {"\r\n", "", ""},
        {"\ntwo", "", "two"},
    };
    for (const auto& c : cases) {
        view text(c.text);
        view line;
        EXPECT_TRUE(zel::text::take_line(line, text)) << c.text;
        EXPECT_EQ(line, view(c.line)) << c.text;
        EXPECT_EQ(text, view(c.rest)) << c.text;
    }

    view empty;
    view line("unchanged");
    EXPECT_FALSE(zel::text::take_line(line, empty));
    EXPECT_EQ(line, view("unchanged"));
}

TEST(TextSplit, TakeLineWalksAllLines) {
    view text("a\r\nb\n\nc");
    view line;
    std::vector<std::string> lines;
    while (zel::text::take_line(line, text)) lines.emplace_back(line.view());
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
}

}  // namespace
