#include "zel_hidden.h"

#include <gtest/gtest.h>

#include <memory>

#include "zel_array.h"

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

TEST(HiddenOps, ZeroFillsClearExactlyTheirBlock) {
    struct fill_case {
        void (*fill)(void*);
        int size;
    };
    const fill_case cases[] = {{zel::hidden::zero_fill_16, 16},
                               {zel::hidden::zero_fill_512, 512},
                               {zel::hidden::zero_fill_16384, 16384}};
    for (const fill_case& c : cases) {
        std::unique_ptr<unsigned char[]> block(new unsigned char[c.size + 2]);
        std::memset(block.get(), 0xAB, c.size + 2);
        c.fill(block.get() + 1);
        EXPECT_EQ(block[0], 0xAB);
        for (int i = 1; i <= c.size; ++i) ASSERT_EQ(block[i], 0) << c.size << " " << i;
        EXPECT_EQ(block[c.size + 1], 0xAB);
    }
    zel::hidden::no_op();
}

TEST(HiddenOps, OutputGuardEmptiesTheOutputUnlessSucceeded) {
    zel::string out("partial");
    { zel::hidden::output_guard<zel::string> guard(out); }
    EXPECT_TRUE(out.empty());

    out = "complete";
    {
        zel::hidden::output_guard<zel::string> guard(out);
        guard.succeed();
    }
    EXPECT_EQ(out, "complete");
}

}  // namespace
