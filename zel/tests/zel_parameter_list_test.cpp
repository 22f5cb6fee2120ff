#include "zel_parameter_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

entries parsed(const char* text) {
    zel::parameter_list list;
    list.parse(text);
    entries out;
    for (int32_t i = 0; i < list.size(); ++i)
        out.emplace_back(std::string(list[i].name.view().view()), std::string(list[i].value.view().view()));
    return out;
}

TEST(ParameterList, ParsesPairsInOrderOfFirstOccurrence) {
    EXPECT_EQ(parsed("a=1; B=2;c"), (entries{{"a", "1"}, {"B", "2"}, {"c", ""}}));
    EXPECT_EQ(parsed("a=1;;; \t b=2"), (entries{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(parsed("a=1; a=2"), (entries{{"a", "2"}}));
    EXPECT_EQ(parsed("x=\"p;q\"; z=1"), (entries{{"x", "p;q"}, {"z", "1"}}));
    EXPECT_EQ(parsed("q=\"a\\\"b\\\\c\""), (entries{{"q", "a\"b\\c"}}));
    EXPECT_EQ(parsed("n = v  ;m=  w"), (entries{{"n", "v"}, {"m", "w"}}));
    EXPECT_EQ(parsed(" lead=1"), (entries{{" lead", "1"}}));
    EXPECT_EQ(parsed(""), entries{});
    EXPECT_EQ(parsed(";a=1"), (entries{{"a", "1"}}));
    // An escaped backslash does not escape the quote after it: the quoted value ends there.
    EXPECT_EQ(parsed("a=\"x\\\\\"; b=1"), (entries{{"a", "x\\"}, {"b", "1"}}));
    // A final lone backslash inside the quotes is dropped.
    EXPECT_EQ(parsed("a=\"x\\\""), (entries{{"a", "x"}}));

    zel::parameter_list list;
    list.parse("a=1; B=2");
    EXPECT_EQ(&list.value_ref("b"), &list[1]);
    EXPECT_EQ(list.find("A"), &list[0]);
    EXPECT_EQ(list.find("c"), nullptr);
    list.value_ref("c");
    EXPECT_EQ(list.size(), 3);
}

TEST(ParameterList, WritesPairsQuotingWhenNeeded) {
    struct write_case {
        const char* name;
        const char* value;
        const char* expected;
    };
    const write_case cases[] = {
        {"q", "0.5", "q=0.5"},
        {"b", "a;b", "b=\"a;b\""},
        {"b", "x/y", "b=\"x/y\""},
        {"b", "say \"hi\"", "b=\"say \\\"hi\\\"\""},
        {"b", "two words", "b=two words"},
        {"bad name", "v", ""},
        {"", "v", ""},
        {"flag", "", "flag"},
        {"p", "c:\\d", "p=\"c:\\\\d\""},
    };
    for (const write_case& c : cases) {
        zel::string out;
        EXPECT_EQ(zel::parameter_list::append_pair(out, c.name, c.value), *c.expected != '\0');
        EXPECT_EQ(out, c.expected);
        if (out.empty() || std::string(c.value).empty()) continue;
        zel::parameter_list back;
        back.parse(out);
        EXPECT_EQ(back[0].value, c.value);
    }
}

// A control byte in a value would end the header or SDP line the pair is written into (a file name
// holding "\r\n" injects a line), so such a value is refused in both quoting modes: nothing is
// written and the caller is told. Tab is ordinary white space and is kept.
TEST(ParameterList, RefusesValuesHoldingControlBytes) {
    using q = zel::parameter_list::quoting;
    struct control_case {
        std::string value;
        bool written;
    };
    const control_case cases[] = {
        {"a\rb", false},
        {"a\nSubject: x", false},
        {std::string("a\0b", 3), false},
        {"a\x7F"
         "b",
         false},
        {"a\x01", false},
        {"\x1F", false},
        {"x;\r\ny", false},
        {"a\tb", true},
        {"caf\xC3\xA9", true},
    };
    for (q mode : {q::tspecials, q::non_tokens}) {
        for (const control_case& c : cases) {
            zel::string out("<");
            const zel::array_const_ref<char> value(c.value.data(), static_cast<int32_t>(c.value.size()));
            EXPECT_EQ(zel::parameter_list::append_pair(out, "name", value, mode), c.written) << c.value;
            if (!c.written) {
                EXPECT_EQ(out, "<");
                continue;
            }
            zel::parameter_list back;
            back.parse(zel::array_const_ref<char>(out.data() + 1, out.size() - 1));
            ASSERT_EQ(back.size(), 1);
            EXPECT_EQ(std::string(back[0].value.view().view()), c.value);
        }
    }
}

}  // namespace
