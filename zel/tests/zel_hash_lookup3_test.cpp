#include "zel_hash_lookup3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

zel::array_const_ref<unsigned char> bytes_of(const void* p, std::int32_t n) {
    return {static_cast<const unsigned char*>(p), n};
}

TEST(Lookup3, EmptyTextIsTheInitialValue) {
    EXPECT_EQ(zel::hash::lookup3({}, 0), 0xDEADBEEFu);
    EXPECT_EQ(zel::hash::lookup3(bytes_of(nullptr, 0), 0), 0xDEADBEEFu);
    EXPECT_EQ(zel::hash::lookup3({}, 0xDEADBEEFu), 0xBD5B7DDEu);
}

TEST(Lookup3, PublishedValues) {
    // The self-test values published with lookup3.c for hashlittle.
    const char* text = "Four score and seven years ago";
    EXPECT_EQ(zel::hash::lookup3(bytes_of(text, 30), 0), 0x17770551u);
    EXPECT_EQ(zel::hash::lookup3(bytes_of(text, 30), 1), 0xCD628161u);
}

// Prefixes of the bytes (i * 7 + 3) & 0xFF, covering tails of 1 to 12 bytes, the 12/13 boundary between
// "one final block" and "one mixed block plus a final byte", and several mixed blocks.
struct vector_case {
    std::int32_t length;
    std::uint32_t seed0;
    std::uint32_t seed_golden;  // seed 0x9E3779B9
};
constexpr vector_case vectors[] = {
    {1, 0xbb60a9ceu, 0x28774d79u},  {2, 0xb97dd76bu, 0x35e1c755u},  {3, 0x147ae71fu, 0xa9cac5b5u},
    {4, 0xdd608fecu, 0x2baeb5abu},  {5, 0x1694ce8du, 0x0fca0e39u},  {11, 0x5be3b601u, 0x13dc45f3u},
    {12, 0xe96b1a98u, 0x43799eabu}, {13, 0xd3177396u, 0x39adaae2u}, {23, 0x0a8e79fbu, 0x9245172fu},
    {24, 0xb448afabu, 0xdd7d9bc6u}, {25, 0x13438157u, 0x9a01d5cau}, {36, 0x23e17057u, 0x665f3bd2u},
    {37, 0x7af75402u, 0x2bd88d0du}, {40, 0x8b09eb3cu, 0xcf4b2175u},
};

TEST(Lookup3, SameValueAtEveryAlignment) {
    alignas(8) unsigned char buffer[64];
    for (int offset = 0; offset < 4; ++offset) {
        unsigned char* text = buffer + offset;
        for (int i = 0; i < 40; ++i) text[i] = static_cast<unsigned char>(i * 7 + 3);
        for (const auto& v : vectors) {
            // Bytes behind the text must not change the value.
            std::memset(text + v.length, 0xA5, sizeof(buffer) - offset - v.length);
            EXPECT_EQ(zel::hash::lookup3(bytes_of(text, v.length), 0), v.seed0)
                << "offset " << offset << " length " << v.length;
            EXPECT_EQ(zel::hash::lookup3(bytes_of(text, v.length), 0x9E3779B9u), v.seed_golden)
                << "offset " << offset << " length " << v.length;
            for (int i = v.length; i < 40; ++i) text[i] = static_cast<unsigned char>(i * 7 + 3);
        }
    }
}

}  // namespace
