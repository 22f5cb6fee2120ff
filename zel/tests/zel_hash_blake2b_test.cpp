#include "zel_hash_blake2b.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"

using namespace zel_test;

namespace {

struct blake2b_vector {
    int32_t digest_size;
    int32_t key_size;  // key = pattern(key_size)
    const char* text;  // the message, or null for pattern(message_size)
    int32_t message_size;
    const char* digest;
};

// RFC 7693 appendix A, and digests from Python's hashlib.blake2b for other lengths, keys and block boundaries.
const std::vector<blake2b_vector> vectors = {
    {1, 0, "", 0, "2e"},                                                                 // empty message
    {32, 0, "", 0, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},  // empty message
    {64, 0, "", 0,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d"
     "56f701afe9be2ce"},                                                                    // empty message
    {1, 0, "abc", 3, "6b"},                                                                 // abc
    {32, 0, "abc", 3, "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},  // abc
    {64, 0, "abc", 3,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab"
     "92386edd4009923"},  // abc: the RFC 7693 appendix A vector
    {64, 0, nullptr, 127,
     "5f8a41fd3d5b287842ed67efbadb3fd81b1abf3bc6baa74a071e982f0031ea2410faf6ec945fac25a40cb02878c15d7210059d4fdee1eac0e"
     "2d33e9a9de4e23e"},  // 127 bytes
    {64, 0, nullptr, 128,
     "5c23d3ea3ad7b5fb06cc11fbc3688899878ac3d23c38253231fa9377f0ddd1e01b65eb9822d685eaea423aff18d1c08a2d9cb13659bd4ae2f"
     "5862d1e10d80bcc"},  // 128 bytes
    {64, 0, nullptr, 129,
     "87e5ad731dac5faee8b3aa3b44dcd7a0848a94efcf43d633e1a399877b8c64f0b2973e6f23f9c66f0f3e4edd9129aa5017ff0cda2d0840eee"
     "ff3323d383869d1"},  // 129 bytes
    {64, 0, nullptr, 255,
     "21a3acc0e0f2cc295ec33bf73c37d4503e281da4e73132ba0b63821ca6f3e85287e0297f05af5174dd1996e8b1351813c97c2e2f9870c9651"
     "00b8469f967f86a"},  // 255 bytes
    {64, 0, nullptr, 256,
     "f0312ea06eae3fac76813dbd7f249d7fa53175a0f94cc1ef7a112867a15f44b92a50a9a6c182840d8872eb2ec964d419f13e2caf9aaa63b43"
     "f17b90c23def8ce"},  // 256 bytes
    {64, 0, nullptr, 257,
     "13bf1b3f70d28d84d944934ca011b0be368b3435d22da18739788f1c8346bf10b8d2b8d7cb04eb0ca4864c1b5bab9245aee0fdfdeddf6f4c7"
     "78514908453555d"},  // 257 bytes
    {64, 0, nullptr, 1000,
     "d9d6d77e0408eef086662db306f66af8852e2c70cebbf2e43ccb33c99499687b7a43897b49716c13096986f090042091052ff2c30a095c246"
     "fd4c56f16dd1ee8"},  // 1000 bytes
    {64, 1, "", 0,
     "98fa2c9406008d4068feaa4f8a8acf22e9dfcc89f074f442c30ef719f91213e8d013cc488e18d2ee39fde72c10a47e35d4198b333202b7550"
     "a2d5780a6ac8d4b"},  // key of 1 bytes, empty message
    {32, 1, nullptr, 200, "2a14961f8114fab86fa006a4a21b67caea31079cbf4db85b38ed63c767101613"},  // key of 1 bytes
    {64, 32, "", 0,
     "7d44a510a83a88d73ea6f2c6690da53a6e11bab501a57790c0bede252549500b1fcc75369629502b94eef11b2fe3090de0fd3e2d9351dc31a"
     "978ba7a37f04271"},  // key of 32 bytes, empty message
    {32, 32, nullptr, 200, "82f71bcf1dbfd6c634e32c3120d5ada5848d5ff94696d6358449cb6fbff239da"},  // key of 32 bytes
    {64, 64, "", 0,
     "126b774ac5a102263d320269830b4cf0c06e086a88ba4d4433ab4ea7e9ad5ab203da0db841ecdbdd49a8c863477a2ee1afcd40405df1165de"
     "43f8e3267edc693"},  // key of 64 bytes, empty message
    {32, 64, nullptr, 200, "82b50880e1497ec5f52e743639d9c56f16c5ef4770781b58d3cb7e1814faede7"},  // key of 64 bytes
};

std::string digest_of(zel::hash::blake2b& h, const bytes& m, size_t piece) {
    for (size_t i = 0; i < m.size(); i += piece)
        h.put(m.data() + i, static_cast<int32_t>(std::min(piece, m.size() - i)));
    unsigned char out[64];
    h.finish(out);
    return to_hex(out, static_cast<size_t>(h.digest_size()));
}

}  // namespace

TEST(Blake2b, KnownDigestsWholeAndInPieces) {
    for (const auto& v : vectors) {
        const bytes key = pattern(static_cast<size_t>(v.key_size));
        const bytes m = v.text ? from_text(v.text) : pattern(static_cast<size_t>(v.message_size));
        SCOPED_TRACE(std::to_string(v.digest_size) + "-byte digest, key " + std::to_string(v.key_size) + ", message " +
                     std::to_string(m.size()));
        zel::hash::blake2b h(v.digest_size, key.data(), v.key_size);
        for (size_t piece : {m.size() + 1, size_t{1}, size_t{127}, size_t{128}})
            EXPECT_EQ(digest_of(h, m, piece), v.digest);
    }
}

TEST(Blake2b, FinishAndResetReturnToTheKeyedStart) {
    const bytes key = pattern(32);
    zel::hash::blake2b h(64, key.data(), 32);
    const std::string empty = digest_of(h, {}, 1);
    EXPECT_EQ(digest_of(h, {}, 1), empty);  // twice in a row: the keyed empty message both times
    h.put(key.data(), 20);
    h.reset();
    EXPECT_EQ(digest_of(h, {}, 1), empty);
    EXPECT_EQ(empty,
              "7d44a510a83a88d73ea6f2c6690da53a6e11bab501a57790c0bede252549500b1fcc75369629502b94eef11b2fe3090de0fd3e2d"
              "9351dc31a978ba7a37f04271");
}
