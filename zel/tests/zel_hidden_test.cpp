#include "zel_hidden.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(HiddenOps, IsNonNullLooksOnlyAtTheHeldPointer) {
    struct holder {
        int* pointer;
        int rest;
        int* get() const { return pointer; }
    };
    int value = 0;
    EXPECT_FALSE(zel::hidden::is_non_null(holder{nullptr, 42}));
    EXPECT_TRUE(zel::hidden::is_non_null(holder{&value, 0}));
    EXPECT_TRUE(zel::hidden::is_non_null(std::make_unique<int>(1)));
}

TEST(HiddenOps, SetOneAndZeroPage) {
    std::int32_t out = -7;
    zel::hidden::set_one(out);
    EXPECT_EQ(out, 1);

    unsigned char page[4096 + 2];
    std::memset(page, 0xCC, sizeof(page));
    zel::hidden::zero_page(page + 1);
    EXPECT_EQ(page[0], 0xCC);
    for (int i = 1; i <= 4096; ++i) ASSERT_EQ(page[i], 0) << i;
    EXPECT_EQ(page[4097], 0xCC);
}

}  // namespace
