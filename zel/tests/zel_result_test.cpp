#include "zel_result.h"

#include <gtest/gtest.h>

namespace {

zel::result<int32_t, zel::string> parse_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    return zel::string("not a digit");
}

TEST(Result, ValueReadsWithoutThrowing) {
    auto r = parse_digit('7');
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value("Failed to parse"), 7);
    EXPECT_THROW(r.error(), zel::result_exception);
}

TEST(Result, ReadingTheValueOfAnErrorThrowsWithMessageNoteAndError) {
    const auto r = parse_digit('x');
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "not a digit");
    int line = 0;
    try {
        line = __LINE__ + 1;
        r.value("Failed to check migration table");
        FAIL() << "nothing thrown";
    } catch (const zel::no_value_in_result_exception<zel::array<char, 0>>& e) {
        EXPECT_EQ(e.message(), "Failed to check migration table");
        EXPECT_EQ(e.error(), "not a digit");
        EXPECT_EQ(e.where().line, line);
        EXPECT_EQ(e.where().file_name(), "zel_result_test.cpp");
        ASSERT_NE(e.context(), nullptr);
        EXPECT_EQ(e.context()->first.text, "Err: not a digit");
        EXPECT_EQ(e.context()->first.where.line, line);
        EXPECT_EQ(e.context()->first.next, nullptr);
    }
    EXPECT_THROW(r.check("check"), zel::result_exception);
}

struct opaque_error {
    int32_t code;
};

TEST(Result, AnErrorWithoutTextGetsNoNote) {
    zel::result<zel::string, opaque_error> r(opaque_error{5});
    try {
        r.value("Failed");
        FAIL() << "nothing thrown";
    } catch (const zel::no_value_in_result_exception<opaque_error>& e) {
        EXPECT_EQ(e.error().code, 5);
        EXPECT_EQ(e.context(), nullptr);
    }
}

TEST(Result, TagByteIsOneForTheValueAndZeroForTheError) {
    using r = zel::result<zel::string, zel::string>;
    EXPECT_TRUE(r(zel::value_tag, "v").has_value());
    EXPECT_TRUE(r(zel::error_tag, "e").has_error());
    EXPECT_EQ(r(zel::error_tag, "e").error(), "e");
}

TEST(Result, VoidResultIsSuccessOrError) {
    zel::result<void, zel::string> ok;
    EXPECT_TRUE(ok);
    EXPECT_NO_THROW(ok.check("never"));
    zel::result<void, zel::string> failed(zel::string("broken"));
    EXPECT_THROW(failed.check("Failed to save"), zel::no_value_in_result_exception<zel::string>);
}

TEST(Result, MovedFromResultHoldsNeither) {
    auto r = parse_digit('3');
    auto taken = std::move(r);
    EXPECT_EQ(taken.value("x"), 3);
    EXPECT_FALSE(r.has_value());
    EXPECT_FALSE(r.has_error());
    EXPECT_THROW(r.value("Failed"), zel::result_exception);
}

}  // namespace
