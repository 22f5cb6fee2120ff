#include "zel_hash_md5.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"

using namespace zel_test;

namespace {

// Generated once with Python's hashlib: FIPS 180-4 / RFC 1321 example messages, patterned messages around the
// padding boundaries, and one million times "a".
const std::vector<digest_vector> vectors_md5 = {
    {"", -1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", -1, "900150983cd24fb0d6963f7d28e17f72"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1, "8215ef0796a20bcaaae116d3876c664a"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "03dd8807a93175fb062dfb55dc7d359c"},
    {nullptr, 1, "89e74e640b8c46257a29de0616794d5d"},
    {nullptr, 55, "d39f7454bbe034082797e66c125a31ad"},
    {nullptr, 56, "8e9dbcce67719f0304ad52c59ff3d743"},
    {nullptr, 63, "19a31d9b1afbd6867266fd6cf4c8821f"},
    {nullptr, 64, "8d9cfa334d4e690843fa68e59c798b84"},
    {nullptr, 65, "72d8b171f7f46898ee558ad1a86fb907"},
    {nullptr, 111, "daa4a47b47292ddebf82efcf19b8fb28"},
    {nullptr, 112, "f8b6c59d3ddd6eb757f49e15dd10be19"},
    {nullptr, 119, "ae6c390e7155118a1660c98861bc0d69"},
    {nullptr, 120, "b4a4ce125f8932c19665e554892473c4"},
    {nullptr, 127, "57aaebf11a34753459f9b60e725d4f4a"},
    {nullptr, 128, "8ce39ed43121181a0846c282c5ce287a"},
    {nullptr, 129, "5a9404193c887c3ea510ca8550471c2c"},
    {nullptr, 1000, "e722bbb0c3185d08f1a31567e66a825b"},
    {"a", 1000000, "7707d6ae4e027c70eea2a935c2296f21"},
};

}  // namespace

TEST(Md5, KnownDigestsWholeAndInPieces) { check_digest_vectors<zel::hash::md5::computer_optimized>(vectors_md5); }

TEST(Md5, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::md5::computer_optimized>("d41d8cd98f00b204e9800998ecf8427e",
                                                                 "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, PutOfOneByteEqualsPutOfAOneByteRange) { check_single_byte_puts<zel::hash::md5::computer_optimized>(); }
