#include "zel_hash_sha256.h"

#include <gtest/gtest.h>

#include "support/hash_test_harness.h"
#include "zel_cpu_features.h"

using namespace zel_test;

namespace {

// Generated once with Python's hashlib: FIPS 180-4 / RFC 1321 example messages, patterned messages around the
// padding boundaries, and one million times "a".
const std::vector<digest_vector> vectors_sha224 = {
    {"", -1, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {"abc", -1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1,
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
    {nullptr, 1, "00ecd5f138422b8ad74c9799fd826c531bad2fcabc7450bee2aa8c2a"},
    {nullptr, 55, "331b1a7470b28a48155fb1dd93b0de4641732e78b883aa96d7a26348"},
    {nullptr, 56, "3035bf3f46027f04f9794bf8bbb2800d8c8441f14dfb541da26a6b1c"},
    {nullptr, 63, "cdd8c16b6811726cbfd3cf15cdc0e8e46aebee2975240f7ca8756925"},
    {nullptr, 64, "8f568bb484ab9fd35065aaee1a9377ec4f646dda9f6709160ef82870"},
    {nullptr, 65, "3a2ff3ce2d21d3932dbb3fc576a29f807c4800efa836112f24d8fd23"},
    {nullptr, 111, "e46bf787ec1ccc797db62c931161f6c97561ac3e86419dd75b05815a"},
    {nullptr, 112, "d5b9fbb800cc82689bd8d2120426f40742550c602c801e6a8ffead18"},
    {nullptr, 119, "5d7fc83e9223dea453845ca05cac99ba4ebdb558da5877349855c487"},
    {nullptr, 120, "8a1924bcb5d5edfb64c8fa3dc00bfedbde760752890cf429bfa2ad8d"},
    {nullptr, 127, "c9a1212fa107566a7014b567213ae49172bc8fdceb79b36891a9503e"},
    {nullptr, 128, "fe39976cab5aef9f546a12c2f0f04b7119517bbbaad8416a162c8550"},
    {nullptr, 129, "482f1e66b8c195b7f11aae45e40550e4a8628a7787b2b1fff8f1c650"},
    {nullptr, 1000, "70c47d8f8efa57837f55f027e75b1f643d7418aa45297b81eb2eb713"},
    {"a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
};

const std::vector<digest_vector> vectors_sha256 = {
    {"", -1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", -1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", -1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     -1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {nullptr, 1, "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
    {nullptr, 55, "e40272620990d5f772101e014a0fe168d9ab13215739a04bdcb4b9cadc303c75"},
    {nullptr, 56, "5b3154594d65c2a11e797576e2b4ece47f48373d8acfc0ae2cc3b87ca7adaedc"},
    {nullptr, 63, "2caeed71c024d190f2f9633bdac2b8f283b1cb86dfe7709023ab70f11f747a1b"},
    {nullptr, 64, "3483dc12a3fea6618642162f88124ea56e797597a97483d5ba597a42d98aaf6b"},
    {nullptr, 65, "3a513663aae909c328f43e2d74265dc5ec35495c99dfde7b8f9dd37f297dfa40"},
    {nullptr, 111, "615aead7800ce6fbb9882c9d6c6693dad39942e7b225f070362a388eb5377572"},
    {nullptr, 112, "86f5f86c605e58525356b9c2ebdd1bfee4e5964e819caae8f37a1f8d5a0529f4"},
    {nullptr, 119, "c06b1fcfb8d206bb4fe8e8cde10de7af236f619ff29c720de0083f7377491fd9"},
    {nullptr, 120, "f425d2567f5c636c99335e5e8bb04669475b3b8b6f7523bbabbd11115cef8550"},
    {nullptr, 127, "2388ace1b8d638348c6720ec543c3dc1a2db3d73bf5c5f029536827b27b9b45f"},
    {nullptr, 128, "43a42610c7b657d1ce21bf0255e86be7ea01aa9dddf0701f596e99a4c6f61001"},
    {nullptr, 129, "35b3c29046f207cfca0f9e23b9ed7f9fd19084699c413286eadbc80833f374b6"},
    {nullptr, 1000, "008549d94fa71e7a0a483d84380d05a923a4b18e79ba1f8a8ddac923956d32ef"},
    {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

}  // namespace

TEST(Sha224, KnownDigestsWholeAndInPieces) {
    check_digest_vectors<zel::hash::sha224::computer_optimized>(vectors_sha224);
}

TEST(Sha224, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::sha224::computer_optimized>(
        "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f",
        "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
}

TEST(Sha224, PortableAndAcceleratedCompressionAgree) {
    for (unsigned mask : {0u, ~0u}) {
        SCOPED_TRACE(mask == 0 ? "portable" : "accelerated when available");
        zel::cpu::restrict_features(mask);
        check_digest_vectors<zel::hash::sha224::computer_optimized>(vectors_sha224);
    }
    zel::cpu::restrict_features(~0u);
}

TEST(Sha256, KnownDigestsWholeAndInPieces) {
    check_digest_vectors<zel::hash::sha256::computer_optimized>(vectors_sha256);
}

TEST(Sha256, FinishLeavesComputerReadyForTheNextMessage) {
    check_computer_lifecycle<zel::hash::sha256::computer_optimized>(
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PortableAndAcceleratedCompressionAgree) {
    for (unsigned mask : {0u, ~0u}) {
        SCOPED_TRACE(mask == 0 ? "portable" : "accelerated when available");
        zel::cpu::restrict_features(mask);
        check_digest_vectors<zel::hash::sha256::computer_optimized>(vectors_sha256);
    }
    zel::cpu::restrict_features(~0u);
}

TEST(Sha256, PutOfOneByteEqualsPutOfAOneByteRange) { check_single_byte_puts<zel::hash::sha256::computer_optimized>(); }

TEST(Sha224, PutOfOneByteEqualsPutOfAOneByteRange) { check_single_byte_puts<zel::hash::sha224::computer_optimized>(); }
