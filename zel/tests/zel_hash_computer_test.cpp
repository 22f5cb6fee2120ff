#include "zel_hash_computer.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"

using namespace zel_test;
using view = zel::array_const_ref<unsigned char>;

namespace {

struct algorithm {
    int32_t id;
    int32_t digest_bytes;
    int32_t block_bytes;
    const char* empty;
    const char* abc;
};

const algorithm algorithms[] = {
    {1, 16, 64, "31d6cfe0d16ae931b73c59d7e0c089c0", "a448017aaf21d8525fc10ae87aa6729d"},
    {2, 16, 64, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72"},
    {3, 20, 64, "9c1185a5c5e9fc54612808977ee8f548b2258d31", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {4, 20, 64, "da39a3ee5e6b4b0d3255bfef95601890afd80709", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {5, 28, 64, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {6, 32, 64, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {7, 48, 128, "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {8, 64, 128,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a"
     "81a538327af927da3e",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
     "0e2a9ac94fa54ca49f"},
};

std::string hex(view v) { return to_hex(v.data(), static_cast<size_t>(v.size())); }
const view abc(reinterpret_cast<const unsigned char*>("abc"), 3);

}  // namespace

TEST(HashComputer, EachIdGivesItsAlgorithm) {
    for (const auto& a : algorithms) {
        SCOPED_TRACE(a.id);
        zel::hash::computer c(a.id);
        EXPECT_EQ(c.algorithm_id(), a.id);
        EXPECT_EQ(c.digest_bytes(), a.digest_bytes);
        EXPECT_EQ(c.digest_bits(), 8 * a.digest_bytes);
        EXPECT_EQ(c.block_bytes(), a.block_bytes);
        EXPECT_EQ(hex(c.put(abc).finish()), a.abc);
        EXPECT_EQ(hex(c.finish()), a.empty);  // a second finish: the empty message
        c.put(abc);
        c.reset();
        EXPECT_EQ(hex(c.finish()), a.empty);
    }
}

TEST(HashComputer, OtherIdsIgnoreInputAndGiveAnEmptyDigest) {
    for (int32_t id : {0, -1, 9, 1000}) {
        zel::hash::computer c(id);
        EXPECT_EQ(c.algorithm_id(), 0);
        EXPECT_EQ(c.digest_bytes(), 0);
        EXPECT_EQ(c.block_bytes(), 0);
        EXPECT_EQ(c.put(abc).finish().size(), 0) << id;
    }
}

TEST(HashComputer, PiecesGiveTheDigestOfTheirConcatenation) {
    const bytes m = pattern(300);
    for (int32_t id = 1; id <= 8; ++id) {
        zel::hash::computer whole(id), pieces(id);
        const std::string expected = hex(whole.put(view(m.data(), 300)).finish());
        const view parts[] = {view(m.data(), 1), view(m.data() + 1, 62), view(m.data() + 63, 0),
                              view(m.data() + 63, 130), view(m.data() + 193, 107)};
        EXPECT_EQ(hex(pieces.put(zel::array_const_ref<view>(parts, 5)).finish()), expected) << id;
        EXPECT_EQ(hex(pieces.put({view(m.data(), 150), view(m.data() + 150, 150)}).finish()), expected) << id;
        EXPECT_EQ(hex(pieces.put(zel::array_const_ref<view>()).finish()), hex(whole.finish())) << id;
    }
}

TEST(HashComputer, SelectDiscardsEarlierInput) {
    zel::hash::computer c(8);
    c.put(abc);
    c.select(2);
    const view digest = c.put(abc).finish();
    EXPECT_EQ(digest.size(), 16);
    EXPECT_EQ(hex(digest), "900150983cd24fb0d6963f7d28e17f72");
    c.put(abc);
    c.select(2);  // the same id again starts afresh
    EXPECT_EQ(hex(c.finish()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(HashComputer, CopiesCarryTheAbsorbedState) {
    zel::hash::computer c(6);
    c.put(view(abc.data(), 1));
    zel::hash::computer copy(c);
    EXPECT_EQ(hex(copy.put(view(abc.data() + 1, 2)).finish()), algorithms[5].abc);
    zel::hash::computer other(2);
    other = c;
    EXPECT_EQ(other.algorithm_id(), 6);
    EXPECT_EQ(hex(other.put(view(abc.data() + 1, 2)).finish()), algorithms[5].abc);
}
