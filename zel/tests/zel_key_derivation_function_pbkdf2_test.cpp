#include "zel_key_derivation_function_pbkdf2.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"
#include "support/wycheproof.h"
#include "zel_exception.h"

using namespace zel_test;
using namespace zel::key_derivation_function;
using view = zel::array_const_ref<unsigned char>;

namespace {

struct pbkdf2_vector {
    const char* password;  // hexadecimal
    const char* salt;
    int32_t iterations;
    const char* derived;  // as many bytes as are read
};

// The RFC 6070 inputs (and a few others) with HMAC-SHA-512 as the pseudo-random function; expected values from
// Python's hashlib.pbkdf2_hmac.
const pbkdf2_vector vectors[] = {
    {"70617373776f7264", "73616c74", 1,
     "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68b1da55"
     "e"
     "63f73b60a57fce"},
    {"70617373776f7264", "73616c74", 2,
     "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77a6068e0"
     "4"
     "112754f27ccf4e"},
    {"70617373776f7264", "73616c74", 4096,
     "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84376060ecd532e039b"
     "7"
     "42a239434af2d5"},
    {"70617373776f726450415353574f524470617373776f7264",
     "73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74", 4096,
     "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd9532fa33e0f75aefe30225c583a186cd82bd"
     "4"
     "daea9724a3d3b804f75bdd41494fa324cab24bcc680fb3b96a30cf5d21fac3c2875913919f3399b1d9ce7e"},
    {"7061737300776f7264", "7361006c74", 4096, "9d9e9c4cd21fe4be24d5b8244c759665"},
    {"", "73616c74", 2, "cc5eacbb057f2a5982fce67bf70f79fccf4adf28"},
};

bytes derive(pbkdf2& kdf, size_t n, size_t piece) {
    bytes out(n);
    for (size_t i = 0; i < n; i += piece) kdf.read({out.data() + i, static_cast<int32_t>(std::min(piece, n - i))});
    return out;
}

view as_view(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }

}  // namespace

TEST(Pbkdf2, KnownAnswersReadWholeAndAcrossBlockBoundaries) {
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string(v.password) + " / " + std::to_string(v.iterations));
        const bytes password = from_hex(v.password), salt = from_hex(v.salt), expected = from_hex(v.derived);
        for (size_t piece : {expected.size(), size_t{1}, size_t{7}, size_t{63}, size_t{65}}) {
            pbkdf2 kdf(random_key{as_view(password)}, as_view(salt), v.iterations);
            EXPECT_EQ(to_hex(derive(kdf, expected.size(), piece)), v.derived) << piece;
        }
    }
}

TEST(Pbkdf2, KeysLongerThanTheBlockAreHashedFirst) {
    // 129- and 128-byte keys: the first is replaced by its SHA-512 digest, the second is used as it is.
    const bytes long_key = pattern(129), block_key = pattern(128), salt = pattern(16);
    pbkdf2 a(random_key{as_view(long_key)}, as_view(salt), 3);
    EXPECT_EQ(to_hex(derive(a, 130, 130)),
              "2b05512902c9359526562cf72099fe72691ae962e1ab0b5db942a2f6b01867cdcad81066d58d81d92888147b44857e34c8a0e6da"
              "b3e176c37a46b4efccd4a8a4417e3069a330864b2f6bc3b7c2f0502e01567b6a9f3d5d4463c304e14f8ddbd90d0c5e282427d7dd"
              "3af294b952e9e45feef8ff4ca31cee7dbe2a45cd33bd9cbd0a3d");
    pbkdf2 b(random_key{as_view(block_key)}, view(), 5);
    EXPECT_EQ(to_hex(derive(b, 64, 64)),
              "029139f537bd405750df7b5e58f7a638994563255e7f771c2e1077ffc963f6a4cfc558f448fb88a67ddf7100e4f49e602148566f"
              "08a2837e8f3f5001b2fb6b89");
}

TEST(Pbkdf2, Wycheproof) {
    int checked = 0;
    for (const auto& c : read_wycheproof("wycheproof/pbkdf2_hmacsha512_test.json")) {
        SCOPED_TRACE("case " + c["tcId"]);
        const bytes password = from_hex(c["password"]), salt = from_hex(c["salt"]), dk = from_hex(c["dk"]);
        pbkdf2 kdf(random_key{as_view(password)}, as_view(salt), c.number("iterationCount"));
        EXPECT_EQ(derive(kdf, dk.size(), dk.size()), dk);
        ++checked;
    }
    EXPECT_EQ(checked, 58);
}

TEST(Pbkdf2, BlocksAreReadStepByStep) {
    const bytes password = from_text("password"), salt = from_text("salt");
    pbkdf2 kdf(random_key{as_view(password)}, as_view(salt), 2);
    EXPECT_EQ(kdf.unread().size(), 0);
    kdf.next_block();
    ASSERT_EQ(kdf.unread().size(), 64);
    EXPECT_EQ(to_hex(kdf.unread().data(), 4), "e1d9c16a");
    kdf.consume(60);
    EXPECT_EQ(to_hex(kdf.unread().data(), 4), "f27ccf4e");
    kdf.consume(10);  // more than is unread: the block is used up
    EXPECT_EQ(kdf.unread().size(), 0);
}

TEST(Pbkdf2, NonPositiveIterationCountsThrow) {
    const bytes secret = pattern(16);
    for (int32_t count : {0, -1}) {
        try {
            pbkdf2 kdf(random_key{as_view(secret)}, view(), count);
            ADD_FAILURE() << count;
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(std::string(e.message().view()), "_iteration_count <= 0");
        }
    }
}

TEST(Pbkdf2, HumanPasswordsNeedAProperWorkFactor) {
    const bytes password = from_text("correct horse battery staple"), salt = from_text("0123456789abcdef");
    for (int32_t count : {1, 1000, pbkdf2::minimum_password_iteration_count - 1}) {
        EXPECT_THROW(pbkdf2(human_password{as_view(password)}, as_view(salt), count), zel::general_exception) << count;
    }
    EXPECT_THROW(pbkdf2(human_password{as_view(password)}, as_view(salt), 0), zel::general_exception);
    pbkdf2 kdf(human_password{as_view(password)}, as_view(salt), pbkdf2::minimum_password_iteration_count);
    EXPECT_EQ(to_hex(derive(kdf, 32, 32)), "319cc4b4fc35329a3bece76418e453b7f5a22b28bf20de0fa7b8646ded10dd70");
}
