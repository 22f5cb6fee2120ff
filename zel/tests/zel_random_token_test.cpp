#include "zel_random_token.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(RandomToken, HasTheRequestedLengthOfLettersAndDigits) {
    for (int32_t length : {1, 4, 5, 16, 17, 64, 101}) {
        const zel::string token = zel::random::token_string(length);
        ASSERT_EQ(token.size(), length);
        for (char c : token) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << length << " " << c;
    }
    EXPECT_TRUE(zel::random::token_string(0).empty());
    EXPECT_TRUE(zel::random::token_string(-3).empty());
}

TEST(RandomToken, NeverHoldsBase64PunctuationAndDiffersEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const zel::string token = zel::random::token_string(24);
        const std::string text(token.data(), static_cast<std::size_t>(token.size()));
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

struct registration {
    int32_t priority;
    const char* name;
};

std::string order_of(registration** list) {
    std::string out;
    for (int i = 0; list[i] != nullptr; ++i) out += std::to_string(list[i]->priority) + ",";
    return out;
}

TEST(PriorityList, SortsOnceHighestFirst) {
    registration a{5, "a"}, b{10, "b"}, c{1, "c"}, d{-2, "d"}, e{0, "e"}, f{10, "f"};
    registration* list[] = {&a, &b, &c, nullptr};
    uint8_t sorted = 0;
    zel::sort_by_priority_once(sorted, list);
    EXPECT_EQ(sorted, 1);
    EXPECT_EQ(order_of(list), "10,5,1,");

    registration* signs[] = {&d, &a, &e, &f, &c, &b, nullptr};
    uint8_t flag = 0;
    zel::sort_by_priority_once(flag, signs);
    EXPECT_EQ(order_of(signs), "10,10,5,1,0,-2,");

    registration* empty[] = {nullptr};
    uint8_t empty_flag = 0;
    zel::sort_by_priority_once(empty_flag, empty);
    EXPECT_EQ(empty_flag, 1);
    EXPECT_EQ(empty[0], nullptr);
    registration* one[] = {&a, nullptr};
    uint8_t one_flag = 0;
    zel::sort_by_priority_once(one_flag, one);
    EXPECT_EQ(one[0], &a);
    EXPECT_EQ(one_flag, 1);
}

}  // namespace
