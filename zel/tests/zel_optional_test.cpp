#include "zel_optional.h"

#include <gtest/gtest.h>

#include "zel_array.h"

namespace {

struct two_strings {
    zel::string first;
    zel::string second;
};

TEST(Optional, ReadingAnEmptyOptionalThrows) {
    zel::optional<int> empty;
    EXPECT_FALSE(empty);
    try {
        (void)empty.value();
        FAIL() << "nothing thrown";
    } catch (const zel::optional_is_null_exception& e) {
        EXPECT_STREQ(e.what(), "Optional value is null");
        EXPECT_EQ(e.where().file_name(), "zel_optional.h");
    }
    EXPECT_THROW(*empty, zel::optional_is_null_exception);
    zel::optional<two_strings> no_strings;
    EXPECT_THROW((void)no_strings->first, zel::optional_is_null_exception);
    EXPECT_EQ(empty.value_or(7), 7);
}

TEST(Optional, MoveLeavesTheSourceHoldingMovedFromValues) {
    zel::optional<two_strings> source(two_strings{zel::string("name"), zel::string("value")});
    zel::optional<two_strings> target(std::move(source));
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(source->first.empty());
    EXPECT_TRUE(source->second.empty());
    EXPECT_EQ(target->first, "name");
    EXPECT_EQ(target->second, "value");
}

TEST(Optional, MoveAssignmentCases) {
    using opt = zel::optional<zel::string>;
    {  // empty onto a value: the value is destroyed, the target empty
        opt target(zel::string("old"));
        opt source;
        target = std::move(source);
        EXPECT_FALSE(target);
    }
    {  // value onto empty
        opt target;
        opt source(zel::string("new"));
        target = std::move(source);
        EXPECT_EQ(*target, "new");
        EXPECT_TRUE(source.has_value());
        EXPECT_TRUE(source->empty());
    }
    {  // value onto value
        opt target(zel::string("old"));
        opt source(zel::string("new"));
        target = std::move(source);
        EXPECT_EQ(*target, "new");
    }
    {  // both empty
        opt target;
        opt source;
        target = std::move(source);
        EXPECT_FALSE(target);
        EXPECT_FALSE(source);
    }
}

TEST(Optional, CopyResetAndEmplace) {
    zel::optional<zel::string> a(zel::string("text"));
    zel::optional<zel::string> b(a);
    EXPECT_EQ(*b, "text");
    EXPECT_TRUE(a == b);
    b.reset();
    EXPECT_FALSE(b);
    EXPECT_FALSE(a == b);
    b.emplace("other");
    EXPECT_EQ(*b, "other");
    a = b;
    EXPECT_EQ(*a, "other");
    a = zel::string("third");
    EXPECT_EQ(*a, "third");
}

}  // namespace
