#include "zel_hash_ripemd160.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"

using namespace zel_test;

namespace {

// Generated once with Python's hashlib: FIPS 180-4 / RFC 1321 example messages, patterned messages around the
// padding boundaries, and one million times "a".
const std::vector<digest_vector> vectors_ripemd160 = {
    {"", -1, "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"abc", -1, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1, "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "6f3fa39b6b503c384f919a49a7aa5c2c08bdfb45"},
    {nullptr, 1, "5be9259e9478202dd0c1f4eb0c4ed0442dbeb2cd"},
    {nullptr, 55, "e14f456fc8af4896a15a3d0678e4ac48d7d1d000"},
    {nullptr, 56, "ad771238081ee3f4f44a5cde66d69b8f3bd101ad"},
    {nullptr, 63, "8a584a6028dfc358cb25d1d1a309f630428457d5"},
    {nullptr, 64, "823b32f8fb5e99221aebc8db6e9d0493702db296"},
    {nullptr, 65, "f1f6bf67279ef277af072221dbd7c3d205cad3f1"},
    {nullptr, 111, "9f85a56f8bd79fd65a27534f0d8b941e62f5a847"},
    {nullptr, 112, "8a8a158d337c1c482cc394d2da6ca50add3185d7"},
    {nullptr, 119, "6b01a3483a92691ad36a3f5707b1f30398f49b8a"},
    {nullptr, 120, "59ed74a0d14f1d9e5f61b0e39c052f7c90b33d4b"},
    {nullptr, 127, "fde06a479d8dc73644d5d33523254f900f071f44"},
    {nullptr, 128, "08abde535593c7849df6f7e440d11587e90482d0"},
    {nullptr, 129, "db0091b3b84d460cd5c75cf97c93882caed436c4"},
    {nullptr, 1000, "af2f4ba06b490ff3ba3b5db1525f8789d1fc2f6c"},
    {"a", 1000000, "52783243c1697bdbe16d37f97f68f08325dc1528"},
};

}  // namespace

TEST(Ripemd160, KnownDigestsWholeAndInPieces) {
    check_digest_vectors<zel::hash::ripemd160::computer>(vectors_ripemd160);
}

TEST(Ripemd160, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::ripemd160::computer>("9c1185a5c5e9fc54612808977ee8f548b2258d31",
                                                             "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc");
}
