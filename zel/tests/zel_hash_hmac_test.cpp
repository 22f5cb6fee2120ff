#include "zel_hash_hmac.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "support/wycheproof.h"

using namespace zel_test;

namespace {

// A key or message: hexadecimal (size -2), text (size -1), or pattern(size) when the text is null.
struct operand {
    const char* text;
    int size;
    bytes value() const { return text == nullptr ? pattern(size) : size == -2 ? from_hex(text) : from_text(text); }
};

struct hmac_vector {
    operand key;
    operand message;
    const char* mac;
};

// RFC 2202 (MD5, SHA-1) and RFC 4231 (SHA-256, SHA-384) test cases with the full-length MAC, then keys just
// below, at and above the block size and the empty key (expected values from Python's hmac module).
const std::vector<hmac_vector> vectors_md5 = {
    {{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", -2}, {"Hi There", -1}, "9294727a3638bb1c13f48ef8158bfc9d"},
    {{"4a656665", -2}, {"what do ya want for nothing?", -1}, "750c783e6ab0b503eaa86e310a5db738"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -2},
     {"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", -2},
     "56be34521d144c88dbb8c733f0e8b3f6"},
    {{"0102030405060708090a0b0c0d0e0f10111213141516171819", -2},
     {"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", -2},
     "697eaf0aca3a3aea3a75164746ffaa79"},
    {{"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", -2}, {"Test With Truncation", -1}, "56461ef2342edc00f9bab995690efd4c"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key - Hash Key First", -1},
     "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", -1},
     "6f630fad67cda0ee1fb1f562db3aa53e"},
    {{nullptr, 0}, {nullptr, 0}, "74e6f7298a9c2d168935f58c001bad88"},
    {{nullptr, 0}, {nullptr, 3}, "3bcc9a9a464d419d3ab8e9f5d2f38a1e"},
    {{nullptr, 63}, {nullptr, 3}, "f572a86627fbf3e45a3dc073586eca26"},
    {{nullptr, 64}, {nullptr, 3}, "b7ea4f42bda1e420ac9286bc8537eb93"},
    {{nullptr, 65}, {nullptr, 3}, "53d3e8f9abcd359f5c53922e5073c4cc"},
    {{nullptr, 128}, {nullptr, 300}, "80f5da2e50d743c7e4738451bf12cd0a"},
    {{nullptr, 100}, {nullptr, 1000}, "ce336a9c379c40747a363093b5d3eba2"},
};

const std::vector<hmac_vector> vectors_sha1 = {
    {{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", -2}, {"Hi There", -1}, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {{"4a656665", -2}, {"what do ya want for nothing?", -1}, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -2},
     {"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", -2},
     "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {{"0102030405060708090a0b0c0d0e0f10111213141516171819", -2},
     {"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", -2},
     "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {{"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", -2},
     {"Test With Truncation", -1},
     "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key - Hash Key First", -1},
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data", -1},
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {{nullptr, 0}, {nullptr, 0}, "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    {{nullptr, 0}, {nullptr, 3}, "a6493579c088b76508e5dad1d3bb410d76fa7bf6"},
    {{nullptr, 63}, {nullptr, 3}, "f9c9df5ef5d6e5df9c8fc08936f82c6633c710cb"},
    {{nullptr, 64}, {nullptr, 3}, "e0041396246b99bfc3d0857ff2123ce2241d677c"},
    {{nullptr, 65}, {nullptr, 3}, "356d31f4b504b40d9f66795939a2ec638f6facca"},
    {{nullptr, 128}, {nullptr, 300}, "64da60fa82c30cb880be32fd108fac0150dd0b0c"},
    {{nullptr, 100}, {nullptr, 1000}, "fb156cfdf3693b47ae0e368c4325028e7d87d6ad"},
};

const std::vector<hmac_vector> vectors_sha256 = {
    {{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", -2},
     {"Hi There", -1},
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {{"4a656665", -2},
     {"what do ya want for nothing?", -1},
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -2},
     {"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", -2},
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {{"0102030405060708090a0b0c0d0e0f10111213141516171819", -2},
     {"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", -2},
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {{"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", -2},
     {"Test With Truncation", -1},
     "a3b6167473100ee06e0c796c2955552bfa6f7c0a6a8aef8b93f860aab0cd20c5"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key - Hash Key First", -1},
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
      "before being used by the HMAC algorithm.",
      -1},
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {{nullptr, 0}, {nullptr, 0}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
    {{nullptr, 0}, {nullptr, 3}, "6df30cbc11684c2c9a45a134dd4b1e40d5a26891228cacea98e5422182cddefa"},
    {{nullptr, 63}, {nullptr, 3}, "da8c270efc3f1432e18e786fd051e8a8e0a991df37d3146986e1b1789d97f55c"},
    {{nullptr, 64}, {nullptr, 3}, "468d9941db18d95deeda1e2c4967f9b24a8e806254dd3a79974701a9cae74f8f"},
    {{nullptr, 65}, {nullptr, 3}, "45cb98cf8f890d9dbc44986fc6c33d07bfe8ea9d24689a1153e4e3ab75aef0fe"},
    {{nullptr, 128}, {nullptr, 300}, "a9efdf7dc65932bea58ee6c4178909dba12b546ebc849e87fe38ff4dc931c102"},
    {{nullptr, 100}, {nullptr, 1000}, "c42803c1a182b4503a88f95eaecd4f1941bee4c7af1da0108fec9e47bc929b42"},
};

const std::vector<hmac_vector> vectors_sha384 = {
    {{"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", -2},
     {"Hi There", -1},
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {{"4a656665", -2},
     {"what do ya want for nothing?", -1},
     "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", -2},
     {"dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", -2},
     "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {{"0102030405060708090a0b0c0d0e0f10111213141516171819", -2},
     {"cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", -2},
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {{"0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", -2},
     {"Test With Truncation", -1},
     "3abf34c3503b2a23a46efc619baef897f4c8e42c934ce55ccbae9740fcbc1af4ca62269e2a37cd88ba926341efe4aeea"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"Test Using Larger Than Block-Size Key - Hash Key First", -1},
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      -2},
     {"This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed "
      "before being used by the HMAC algorithm.",
      -1},
     "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {{nullptr, 0},
     {nullptr, 0},
     "6c1f2ee938fad2e24bd91298474382ca218c75db3d83e114b3d4367776d14d3551289e75e8209cd4b792302840234adc"},
    {{nullptr, 0},
     {nullptr, 3},
     "7b173b860cbe623fada2a38931fdaa58345bdd1960f8013a91be278a84127f01a87345b0db7d77fcb8416a5a34fe179a"},
    {{nullptr, 127},
     {nullptr, 3},
     "7389448a7440226a08493b669a21b7eb5a4b2add336f62bce2c5cc5492c9a3372b4aab3b9403df0929b1f491f4e0ac57"},
    {{nullptr, 128},
     {nullptr, 3},
     "eae47a039252ab7dcda07f4b0d4771e505a7ecc93bbf1fe9d7cf639d64caec6e283f797d24c2917f60c8d4b654ece509"},
    {{nullptr, 129},
     {nullptr, 3},
     "78d96593ee25b0ebbe0c0cf49f66daf842876ac6403a4aabdee27fce418e35860c7bf702a3c03d54fa709a6a0e673779"},
    {{nullptr, 256},
     {nullptr, 300},
     "5e89e571cd5971239dcd9ebec7e1504e557e34589d4305bd3b08a92dd877b91fdf01f24b69eec10d94220a060731208c"},
    {{nullptr, 100},
     {nullptr, 1000},
     "693c7ddcc6dd3aa315eea63f40c397052449451cb180b11a7a04dea331e1e1b71e16784d7524ef7aabe1450cde02dd3e"},
};

template <class Hmac>
std::string mac_of(Hmac& h, const bytes& m) {
    h.put(m.data(), static_cast<int32_t>(m.size()));
    typename Hmac::digest d;
    h.finish(d);
    return to_hex(d);
}

template <class Hmac>
void check_vectors(const std::vector<hmac_vector>& table) {
    for (const auto& v : table) {
        const bytes key = v.key.value();
        const bytes message = v.message.value();
        SCOPED_TRACE("key of " + std::to_string(key.size()) + " bytes, message of " + std::to_string(message.size()));
        Hmac h(key.data(), static_cast<int32_t>(key.size()));
        EXPECT_EQ(mac_of(h, message), v.mac);
        // The object stays keyed: the same message again, after an unrelated one, gives the same MAC.
        mac_of(h, pattern(77));
        EXPECT_EQ(mac_of(h, message), v.mac);
        // reset drops what was put.
        h.put(message.data(), static_cast<int32_t>(message.size()));
        h.reset();
        EXPECT_EQ(mac_of(h, message), v.mac);
    }
}

template <class Hmac>
void check_wycheproof(const char* file) {
    int checked = 0;
    for (const auto& c : read_wycheproof(file)) {
        SCOPED_TRACE(std::string(file) + " case " + c["tcId"]);
        const bytes key = from_hex(c["key"]);
        const bytes message = from_hex(c["msg"]);
        const std::string tag = c["tag"];
        Hmac h(key.data(), static_cast<int32_t>(key.size()));
        const std::string mac = mac_of(h, message).substr(0, tag.size());
        if (c.valid()) {
            EXPECT_EQ(mac, tag);
        } else if (c.invalid()) {
            EXPECT_NE(mac, tag);
        }
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace

TEST(Hmac, Md5KnownAnswers) { check_vectors<zel::hash::hmac_md5>(vectors_md5); }
TEST(Hmac, Sha1KnownAnswers) { check_vectors<zel::hash::hmac_sha1>(vectors_sha1); }
TEST(Hmac, Sha256KnownAnswers) { check_vectors<zel::hash::hmac_sha256>(vectors_sha256); }
TEST(Hmac, Sha384KnownAnswers) { check_vectors<zel::hash::hmac_sha384>(vectors_sha384); }

TEST(Hmac, WycheproofSha1) { check_wycheproof<zel::hash::hmac_sha1>("wycheproof/hmac_sha1_test.json"); }
TEST(Hmac, WycheproofSha256) { check_wycheproof<zel::hash::hmac_sha256>("wycheproof/hmac_sha256_test.json"); }
TEST(Hmac, WycheproofSha384) { check_wycheproof<zel::hash::hmac_sha384>("wycheproof/hmac_sha384_test.json"); }

TEST(Hmac, ByteAndRangePutsAgree) {
    const bytes key = pattern(20);
    zel::hash::hmac_sha1 a(key.data(), 20), b(key.data(), 20);
    a.put(':');
    const unsigned char colon = ':';
    b.put(&colon, 1);
    zel::hash::hmac_sha1::digest da, db;
    EXPECT_EQ(a.finish(da), b.finish(db));
}
