#include "zel_hash_sha1.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"
#include "zel_cpu_features.h"

using namespace zel_test;

namespace {

// Generated once with Python's hashlib: FIPS 180-4 / RFC 1321 example messages, patterned messages around the
// padding boundaries, and one million times "a".
const std::vector<digest_vector> vectors_sha1 = {
    {"", -1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", -1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "a49b2446a02c645bf419f995b67091253a04a259"},
    {nullptr, 1, "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4"},
    {nullptr, 55, "c202e9e11f5bda66687974ab362835d5d87c9d62"},
    {nullptr, 56, "383f141cb0aacb1103b2f3f8bbddea6f2adfe9ef"},
    {nullptr, 63, "6302ea997467a0bc7fc262133682663723856355"},
    {nullptr, 64, "3667bcd4b1c361807c4e19aeb17dcaf39637dd07"},
    {nullptr, 65, "153a75a42e6d24d7a2fc3652e961591cb18d88e9"},
    {nullptr, 111, "771bc5e4984a03d26588ae38bbdeba7cdbf7f257"},
    {nullptr, 112, "39658b9a38bdeb98dcbd9bb88092e6ffb785ad47"},
    {nullptr, 119, "75741df01fde03a1f745df72092d87282286be60"},
    {nullptr, 120, "14d1d42d8e99cb283a9b157246eae6ca135319d2"},
    {nullptr, 127, "0d04e9522cab99fb944922dd149f555cc53522d3"},
    {nullptr, 128, "90c5a30961e3b39065f3dbd1c3403e017b506c65"},
    {nullptr, 129, "7e7eec8bacf7bc2f6c71b58c599dfe8d6589fd01"},
    {nullptr, 1000, "5ed35694ea7f5e781d0896a9d0c18f4ed1dcd537"},
    {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

}  // namespace

TEST(Sha1, KnownDigestsWholeAndInPieces) { check_digest_vectors<zel::hash::sha1::computer_optimized>(vectors_sha1); }

TEST(Sha1, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::sha1::computer_optimized>("da39a3ee5e6b4b0d3255bfef95601890afd80709",
                                                                  "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, PortableAndAcceleratedCompressionAgree) {
    for (unsigned mask : {0u, ~0u}) {
        SCOPED_TRACE(mask == 0 ? "portable" : "accelerated when available");
        zel::cpu::restrict_features(mask);
        check_digest_vectors<zel::hash::sha1::computer_optimized>(vectors_sha1);
    }
    zel::cpu::restrict_features(~0u);
}

TEST(Sha1, PutOfOneByteEqualsPutOfAOneByteRange) { check_single_byte_puts<zel::hash::sha1::computer_optimized>(); }
