#include "zel_aead_gcm_ghash.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/crypto_test_support.h"
#include "zel_cpu_features.h"

using namespace zel_test;
using namespace zel::aead::gcm;

namespace {

struct ghash_vector {
    int additional_size;  // additional data: pattern(size + 3) without its first 3 bytes
    int text_size;        // ciphertext: pattern(size + 5) without its first 5 bytes
    const char* result;   // with H = pattern(16)
};

// From a bit-by-bit reference GHASH in Python (checked against the GCM test cases 2 and 4 below).
const ghash_vector vectors[] = {
    {0, 0, "00000000000000000000000000000000"},      {0, 1, "84fd1ef28083f36aa0fb8db9e35b7986"},
    {1, 0, "4d98347836257341468baaa094dece98"},      {16, 16, "70595b56a756f2cb1697b6ffe186624b"},
    {13, 200, "b8ebbc1595714437cc5f0330e6507593"},   {200, 13, "3f8051169bd4d2b2be68f92a5d8987cc"},
    {128, 1400, "fb5ca95478decadc3116022fbea2703f"}, {0, 129, "a884c37197840073560ff2226cba1859"},
    {17, 255, "0cd436700bc01a51d07a1672c4bbf4e3"},
};

bytes slice(size_t n, size_t skip) {
    bytes b = pattern(n + skip);
    return bytes(b.begin() + static_cast<long>(skip), b.end());
}

std::string ghash_in_pieces(ghash_state& s, const bytes& a, const bytes& c, size_t piece) {
    for (size_t i = 0; i < a.size(); i += piece)
        ghash_update(s, a.data() + i, static_cast<int32_t>(std::min(piece, a.size() - i)));
    ghash_start_text(s);
    for (size_t i = 0; i < c.size(); i += piece)
        ghash_update(s, c.data() + i, static_cast<int32_t>(std::min(piece, c.size() - i)));
    unsigned char out[16];
    ghash_finish(s, out);
    return to_hex(out, 16);
}

class Ghash : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { zel::cpu::restrict_features(GetParam()); }
    void TearDown() override { zel::cpu::restrict_features(~0u); }
    std::unique_ptr<ghash_state> state = std::make_unique<ghash_state>();
};

}  // namespace

TEST_P(Ghash, GcmReferenceTestCases) {
    // Test case 2 (one ciphertext block) and test case 4 (20 bytes of additional data, 60 of ciphertext).
    init_hash_subkey(*state, from_hex("66e94bd4ef8a2c3b884cfa59ca342b2e").data());
    EXPECT_EQ(ghash_in_pieces(*state, {}, from_hex("0388dace60b6a392f328c2b971b2fe78"), 100),
              "f38cbb1ad69223dcc3457ae5b6b0f885");
    init_hash_subkey(*state, from_hex("b83b533708bf535d0aa6e52980d53b78").data());
    const bytes a = from_hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
    const bytes c = from_hex(
        "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b39"
        "6a0aac973d58e091");
    for (size_t piece : {1, 7, 16, 100})
        EXPECT_EQ(ghash_in_pieces(*state, a, c, piece), "698e57f70e6ecc7fd9463b7260a9ae5f");
}

TEST_P(Ghash, LengthsOnAndOffBlockBoundariesInAnyPieces) {
    init_hash_subkey(*state, pattern(16).data());
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::to_string(v.additional_size) + " + " + std::to_string(v.text_size));
        const bytes a = slice(static_cast<size_t>(v.additional_size), 3);
        const bytes c = slice(static_cast<size_t>(v.text_size), 5);
        // The same state serves message after message.
        for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{129}, size_t{5000}})
            EXPECT_EQ(ghash_in_pieces(*state, a, c, piece), v.result) << piece;
    }
}

TEST_P(Ghash, WipeClearsTheTableAndTheSubkey) {
    init_hash_subkey(*state, pattern(16).data());
    ghash_wipe(*state);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(state.get());
    for (size_t i = 0; i < sizeof(ghash_state); ++i) ASSERT_EQ(p[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(TableAndCarrylessMultiplication, Ghash, ::testing::Values(0u, ~0u));
