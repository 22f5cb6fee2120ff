#include "zel_wiped_buffer.h"

#include <gtest/gtest.h>

TEST(WipedBuffer, ResizeKeepsTheLeadingBytesAndZeroFillsTheRest) {
    const unsigned char bytes[] = {1, 2, 3};
    zel::wiped_buffer b(zel::array_const_ref<unsigned char>(bytes, 3));
    b.resize(5);
    ASSERT_EQ(b.size(), 5);
    EXPECT_EQ(b.data()[0], 1);
    EXPECT_EQ(b.data()[2], 3);
    EXPECT_EQ(b.data()[3], 0);
    EXPECT_EQ(b.data()[4], 0);
    b.resize(2);
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(b.data()[1], 2);
    b.resize(0);
    EXPECT_TRUE(b.empty());
}
