#include "zel_hash_crc32.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"

using namespace zel_test;

TEST(Crc32, CheckValueOfTheNineDigits) {
    zel::hash::crc32 crc;
    EXPECT_EQ(crc.put(reinterpret_cast<const unsigned char*>("123456789"), 9).finish(), 0xCBF43926u);
}

TEST(Crc32, EmptyMessageAndRepeatedFinishGiveZero) {
    zel::hash::crc32 crc;
    EXPECT_EQ(crc.finish(), 0u);
    crc.put(reinterpret_cast<const unsigned char*>("abc"), 3);
    EXPECT_EQ(crc.finish(), 0x352441C2u);
    EXPECT_EQ(crc.finish(), 0u);
}

TEST(Crc32, PiecesGiveTheSameValueAsOnePut) {
    const bytes m = pattern(1000);
    zel::hash::crc32 crc;
    const uint32_t whole = crc.put(m.data(), 1000).finish();
    EXPECT_EQ(whole, 0x711EBE2Bu);  // zlib.crc32(pattern(1000))
    for (int32_t piece : {1, 7, 333}) {
        for (int32_t i = 0; i < 1000; i += piece) crc.put(m.data() + i, std::min(piece, 1000 - i));
        EXPECT_EQ(crc.finish(), whole) << piece;
    }
    crc.put(m.data(), 10);
    crc.reset();
    EXPECT_EQ(crc.put(m.data(), 1000).finish(), whole);
}
