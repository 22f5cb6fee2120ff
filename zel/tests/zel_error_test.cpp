#include "zel_error.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_result.h"

namespace {

std::string text(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string describe(const zel::exception& e) { return text(e.describe()); }

TEST(ExceptionText, EmptyMessageWithoutLocation) { EXPECT_EQ(describe(zel::general_exception("")), " [:0]"); }

TEST(ExceptionText, NotesAddedToACopyAppearInTheOriginalThatSharesTheChain) {
    zel::runtime_exception original("disk full");
    original.init_location(zel::location("/src/zel/zel_file.cpp", 40));
    original.add_context(zel::location("cache.cpp", 3), "opening the cache");
    zel::runtime_exception copy(original);
    copy.add_context(zel::location("C:\\src\\store.cpp", 7), "saving settings");
    copy.add_context(zel::location("app.cpp", 99), "handling registration error on account 3");
    EXPECT_EQ(describe(original),
              "disk full [zel_file.cpp:40]"
              "\n.. while opening the cache [cache.cpp:3]"
              "\n.. while saving settings [store.cpp:7]"
              "\n.. while handling registration error on account 3 [app.cpp:99]");
    zel::string out("> ");
    zel::exception::append_description(out, copy);
    EXPECT_EQ(text(out), "> " + describe(original));
}

TEST(ExceptionText, BacktraceRunsAreWrittenOnceWithTheirLength) {
    struct {
        std::vector<uint64_t> slots;
        std::string frames;
    } cases[] = {
        {{}, ""},
        {{0, 0x20}, ""},
        {{0x10, 0x10, 0x10, 0x20},
         "\n.. from #00  pc 0000000000000010 (3 recursions)\n.. from #03  pc 0000000000000020"},
        {{0x10, 0x20, 0x20}, "\n.. from #00  pc 0000000000000010\n.. from #01  pc 0000000000000020 (2 recursions)"},
        {{0x10, 0x20, 0x10},
         "\n.. from #00  pc 0000000000000010\n.. from #01  pc 0000000000000020"
         "\n.. from #02  pc 0000000000000010"},
    };
    for (const auto& c : cases) {
        zel::general_exception e("boom");
        for (size_t i = 0; i < c.slots.size(); ++i) e.backtrace_slots().slots()[i] = c.slots[i];
        EXPECT_EQ(describe(e), "boom [:0]" + c.frames);
    }
}

TEST(ExceptionText, ErrorStackListsTheOutermostNoteFirstAndTheFailureLast) {
    zel::io_exception e("read failed");
    e.init_location(zel::location("src/zel_file.cpp", 12));
    zel::error_stack alone;
    zel::exception::to_error_stack(e, alone);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].code, 3);
    EXPECT_EQ(alone[0].domain, &zel::generic_error::domain());
    EXPECT_EQ(alone[0].location.line, 12);
    EXPECT_EQ(alone[0].note, "read failed");

    e.add_context(zel::location("inner.cpp", 1), "loading the cache");
    e.add_context(zel::location("outer.cpp", 2), "starting");
    zel::error_stack stack;
    stack.push(zel::generic_error::protocol_error, zel::generic_error::domain(), zel::location("earlier.cpp", 5));
    zel::exception::to_error_stack(e, stack);
    zel::string out;
    stack.to_string(out);
    EXPECT_EQ(text(out),
              "GENERIC(5): Protocol Error\nIn earlier.cpp:5\n"
              "GENERIC(3): Subcomponent Failure\nIn outer.cpp:2\nNote: starting\n"
              "GENERIC(3): Subcomponent Failure\nIn inner.cpp:1\nNote: loading the cache\n"
              "GENERIC(3): Subcomponent Failure\nIn zel_file.cpp:12\nNote: read failed");
    zel::string reversed;
    stack.to_string_reversed(reversed);
    EXPECT_EQ(text(reversed).substr(0, 54), "GENERIC(3): Subcomponent Failure\nIn zel_file.cpp:12\nNo");
    EXPECT_EQ(text(reversed).substr(text(reversed).size() - 31), "Protocol Error\nIn earlier.cpp:5");
}

TEST(ErrorDomain, DescribeWritesNameCodeAndText) {
    struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "GENERIC(0): No Error"},
        {1, "GENERIC(1): Out of Memory"},
        {2, "GENERIC(2): Precondition Violation"},
        {3, "GENERIC(3): Subcomponent Failure"},
        {4, "GENERIC(4): Syntax Error"},
        {5, "GENERIC(5): Protocol Error"},
        {9, "GENERIC(9): !!!"},
        {-7, "GENERIC(-7): !!!"},
    };
    for (const auto& c : cases) {
        zel::string out;
        zel::generic_error::domain().describe(out, c.code);
        EXPECT_EQ(out, c.text);
    }
}

TEST(ErrorStack, EntryTextAndSeparators) {
    zel::error_stack s;
    zel::string empty;
    s.to_string(empty);
    EXPECT_TRUE(empty.empty());
    s.push(2, zel::generic_error::domain(), zel::location("/a/b/c.cpp", 31));
    zel::string one;
    s.to_string(one);
    EXPECT_EQ(one, "GENERIC(2): Precondition Violation\nIn c.cpp:31");
    s.insert(0, zel::error_stack::entry{4, &zel::generic_error::domain(), zel::location("d.cpp", 1), "bad token"});
    zel::string two;
    zel::error_stack::entry_to_string(two, s[0]);
    EXPECT_EQ(two, "GENERIC(4): Syntax Error\nIn d.cpp:1\nNote: bad token");
}

TEST(ErrorStack, PushAndCopyFromItsOwnEntries) {
    zel::error_stack s;
    s.push(1, zel::generic_error::domain(), zel::location("x.cpp", 1), "first note, long enough to be on the heap");
    for (int round = 0; round < 6; ++round) {
        zel::error_stack::entry copy = s[0];
        s.push(std::move(copy));
    }
    s.append_copies(s);
    ASSERT_EQ(s.size(), 14);
    for (const auto& e : s) EXPECT_EQ(e.note, "first note, long enough to be on the heap");
    zel::error_stack other(s);
    EXPECT_EQ(other.size(), 14);
    EXPECT_EQ(other[13].note, s[13].note);
}

TEST(ErrorRecord, TextJoinsTheNonEmptyParts) {
    struct {
        zel::error_record r;
        const char* text;
    } cases[] = {
        {{"Registration failed", 0, 403, "Forbidden", "check the password"},
         "Registration failed:403\nForbidden\ncheck the password"},
        {{"Timeout", 0, -1, "", "no answer"}, "Timeout:-1\nno answer"},
        {{"", 0, 0, "", ""}, ":0"},
    };
    for (const auto& c : cases) {
        zel::string out;
        c.r.to_string(out);
        EXPECT_EQ(out, c.text);
    }
}

TEST(ResultText, FullTextOfAnErrorReadAsValue) {
    zel::result<int32_t, zel::string> r(zel::string("no such table"));
    try {
        r.value("Failed to check migration table");
        FAIL() << "nothing thrown";
    } catch (const zel::no_value_in_result_exception<zel::string>& e) {
        const std::string full = describe(e);
        EXPECT_EQ(full.find("Failed to check migration table [zel_error_test.cpp:"), 0u) << full;
        EXPECT_NE(full.find("\n.. while Err: no such table [zel_error_test.cpp:"), std::string::npos) << full;
    }
    zel::error_stack stack;
    stack.push(4, zel::generic_error::domain(), zel::location("json.cpp", 8), "unexpected '}'");
    zel::result<void, zel::error_stack> failed(stack);
    try {
        failed.check("Failed to read the settings");
        FAIL() << "nothing thrown";
    } catch (const zel::no_value_in_result_exception<zel::error_stack>& e) {
        EXPECT_EQ(e.error().size(), 1);
        EXPECT_EQ(e.context()->first.text, "Err: GENERIC(4): Syntax Error\nIn json.cpp:8\nNote: unexpected '}'");
    }
}

}  // namespace
