#include "zel_protocol_tls_prf.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto_test_support.h"
#include "zel_exception.h"
#include "zel_hash_computer.h"

namespace {

namespace tls = zel::protocol::tls;
using zel_test::bytes;
using zel_test::from_hex;
using zel_test::to_hex;

// Bytes (i * 7 + start) mod 256, the pattern the vectors below were generated with.
bytes pat(size_t n, int start = 0) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + start);
    return b;
}

zel::array_const_ref<unsigned char> view(const bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }
zel::array_ref<unsigned char> mut(bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }
zel::array_const_ref<unsigned char> text(const char* t) { return tls::prf::holder::as_bytes(t); }

bytes sequence(int first, int count) {
    bytes b(count);
    for (int i = 0; i < count; ++i) b[i] = static_cast<unsigned char>(first + i);
    return b;
}

// Generated with: openssl kdf -keylen 104 -kdfopt digest:D -kdfopt hexsecret:01 02 .. N
// -kdfopt hexseed:"key expansion" 64 65 .. A3 TLS1-PRF
TEST(TlsPrf, MatchesOpensslTls1Prf) {
    struct row {
        uint32_t prf;
        int secret_length;
        const char* expected;
    };
    const row rows[] = {
        {1, 47,
         "5df253be18240680b3e009b6447b63e608e4fa2f5c287fbd862f328fc3c08d2fbb82610b326c8f6f984e71635dda2eec93ad6ab9b0f52"
         "5"
         "93bf1fc2a94333ee639bcbe389f595dac9916d7305d6b51ba5d7faadf399cec4fe5065ee714677428642bf86c09707b56b"},
        {1, 48,
         "15a466d7a8be37da4bf567948d2cc8dfece82fa553d297b429b445257b85369e3b9dbedd3b979e25f89ae998e54ed6d8f4543e4b968aa"
         "4"
         "bf3450458eb70cfc5412885bcec3ea5df749ebf0ea54108652fbcceeb369d05e85635e8267d38a2fb9317bb573f367b910"},
        {1, 5,
         "267374c43d0640e394bfc440d8ef516c11ec5ae0acc4945d40696434bdd6705b640395b959083c0be34b09fd8d6ba8df2f0af74d15e59"
         "8"
         "586100d8195787b643bfbff46b0bf9552a9711edb1ba949d2f2f8c15a67357ae68488ba9547fcd8528cbfa773ae0ca66df"},
        {2, 47,
         "d7aba940ba5627248bb2d34a0cd768e9559dcb086d54f3b6949586d649f4d199c41a62204aeccdb815f5228595f1d3a7333a1d5612d6c"
         "6"
         "504806d47b9c83b15633c590f407f3608b3bbf4b055fc365095209f1d531b52e8c814347845b14c17225802fca4ec5425c"},
        {2, 48,
         "76ae4d20fd6ccf58a3e76186a16b203f4544e1de189f63dd88d70e4c6670fb46ae32f5c883bbff7bec7114bd022ce34dea1edbe9524ba"
         "3"
         "5942576dcc63c2788d4dafd3f8d1183154946b6836717c41be384e218b3e591fd272e270c5eeea1abbf7af73bcb614c917"},
        {2, 5,
         "d5b9052edb38909512a82b32a026a1ecc47f255050ab4824d8c7a5d2b4f485b08ddb080f60444f01d5714754446a3c8146d29ffdd8b2d"
         "e"
         "82aedaf854cf073c1dd351a5c8cd994a4756c6fde12b194d1b38fb93eef8ca03c01426dc615b8e8fd9cdfb75310c75f93f"},
        {3, 47,
         "959d6be13675a996281622ad5da7e5afca403669b3712d19b3d96ae43d4cb3e86f16a5e1fd3df7aa0a4a5012963900ca6be15d885829d"
         "e"
         "5e133ae4956391ce62519709c46a8eba03b7d721de0b86bdc81bf55f3dc3159a36573a0b56c78d5e0db27c825c972d04dc"},
        {3, 48,
         "34241bed4eae09097e5091f4a22ccc6bcb22b1208dbfde73a87d663cd65def7039799ab3f7e8c4a5421a4d191105c6f8e7c26a19855d0"
         "2"
         "52c24f3640b7efb0a0a3b051d936c64c38bee29985b806263fe1b90471393155b52b87e86e82b25124d898df943782b17e"},
        {3, 5,
         "829e61046c0b2e15478d5cfa7d94a3b4b02aadf728cbbb3ad2c3e1b54a0589dc0d5841c1f7bbcb2af0938139848974c5f3986ade54c4a"
         "1"
         "64aa41b855f4d64745cad8c7a8f03b3cfbeb86c1da6accf0c2f2f70c2ab50515f5c3010650ec2655a27785471df509090a"},
    };
    const bytes seed = sequence(100, 64);
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "prf " << r.prf << " secret " << r.secret_length);
        const bytes secret = sequence(1, r.secret_length);
        bytes whole(104);
        tls::prf::holder(r.prf, view(secret), text("key expansion"), view(seed)).generate(mut(whole));
        EXPECT_EQ(to_hex(whole), r.expected);

        // The same stream drawn in uneven pieces across block boundaries.
        tls::prf::holder stream(r.prf, view(secret), text("key expansion"), view(seed));
        bytes pieces(104);
        int32_t done = 0;
        for (int32_t size : {1, 15, 17, 3, 20, 48}) {
            stream.generate({pieces.data() + done, size});
            done += size;
        }
        EXPECT_EQ(pieces, whole);
    }
}

TEST(TlsPrf, VerifyComparesTheNextBytes) {
    const bytes secret = pat(48);
    const bytes seed = pat(64, 1);
    bytes expected(40);
    tls::prf::holder(2, view(secret), text("client finished"), view(seed)).generate(mut(expected));
    EXPECT_TRUE(tls::prf::holder(2, view(secret), text("client finished"), view(seed)).verify(view(expected)));
    for (size_t i : {size_t{0}, size_t{11}, size_t{39}}) {
        bytes changed = expected;
        changed[i] ^= 0x80;
        EXPECT_FALSE(tls::prf::holder(2, view(secret), text("client finished"), view(seed)).verify(view(changed)));
    }
    // verify draws its bytes: the following bytes continue the stream.
    tls::prf::holder stream(2, view(secret), text("client finished"), view(seed));
    EXPECT_TRUE(stream.verify({expected.data(), 12}));
    EXPECT_TRUE(stream.verify({expected.data() + 12, 28}));
}

TEST(TlsPrf, UnknownIdsThrow) {
    const bytes secret = pat(48);
    for (uint32_t id : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_THROW(tls::prf::holder(id, view(secret), text("x"), view(secret)), zel::general_exception);
        EXPECT_THROW(tls::finished_hash_computer::holder{id}, zel::general_exception);
    }
}

// The vectors of the following tests come from openssl kdf TLS1-PRF over hashlib digests of the same bytes.
struct logs {
    tls::handshake_messages tls_log{false};
    tls::handshake_messages dtls_log{true};
    bytes body = pat(0x1A5, 4);

    logs() {
        const bytes a = pat(5, 1), b = pat(3, 2), c = pat(2, 3);
        tls_log.append(0, view(bytes{1, 0, 0, 5}));
        tls_log.entries()[0].bytes.append(view(a));
        tls_log.append(1, view(bytes{2, 0, 0, 3}));
        tls_log.entries()[1].bytes.append(view(b));
        tls_log.append(2, view(bytes{16, 0, 0, 2}));
        tls_log.entries()[2].bytes.append(view(c));
        bytes message{11, 0, 1, 0xA5};
        message.insert(message.end(), body.begin(), body.end());
        dtls_log.append(3, view(message));
    }
};

TEST(TlsPrf, DatagramLogsHashEveryMessageAsOneFragment) {
    logs l;
    bytes expected{11, 0, 1, 0xA5, 0, 3, 0, 0, 0, 0, 1, 0xA5};
    expected.insert(expected.end(), l.body.begin(), l.body.end());
    zel::hash::computer direct(6);  // SHA-256
    direct.put(view(expected));
    const auto want = direct.finish();
    const std::string want_hex = to_hex(want);
    zel::hash::computer logged(6);
    l.dtls_log.hash_into(logged);
    EXPECT_EQ(to_hex(logged.finish()), want_hex);
}

TEST(TlsPrf, FinishedValues) {
    logs l;
    tls::security_parameters p;
    const bytes master = pat(48, 5);
    std::copy(master.begin(), master.end(), p.master_secret);

    p.prf = tls::prf_algorithm::sha256;
    bytes out(12);
    tls::make_client_finished(l.dtls_log, p, mut(out));
    EXPECT_EQ(to_hex(out), "cd334c128654ff6afe2e7179");
    EXPECT_TRUE(tls::verify_client_finished(l.dtls_log, p, view(out)));
    EXPECT_FALSE(tls::verify_server_finished(l.dtls_log, p, view(out)));
    out[11] ^= 1;
    EXPECT_FALSE(tls::verify_client_finished(l.dtls_log, p, view(out)));

    p.prf = tls::prf_algorithm::legacy;
    tls::make_server_finished(l.tls_log, p, mut(out));
    EXPECT_EQ(to_hex(out), "86de33105803315e5b1378e2");
    EXPECT_TRUE(tls::verify_server_finished(l.tls_log, p, view(out)));
    EXPECT_FALSE(tls::verify_server_finished(l.tls_log, p, {out.data(), 11}));
    EXPECT_FALSE(tls::verify_server_finished(l.tls_log, p, {}));
}

TEST(TlsPrf, ExtendedMasterSecretOverTheSessionHash) {
    logs l;
    const bytes pre_master = pat(48, 9);
    struct row {
        uint32_t prf;
        int32_t hash_bytes;
        const char* master;
    };
    const row rows[] = {
        {1, 36, "233367c2277b8d3a8f09a179b198422e9ff010bee3aecd8a1929de19bd9135108bdd7e42e23ed7a7fbaac656d1e9023e"},
        {3, 48, "99945be5d68f7905bd474789d383ba92a2c42b7d80f5d3e349a744334cc6db03b702ec46aa8624700295a4a4256bd72f"},
    };
    for (const row& r : rows) {
        zel::byte_array hash;
        tls::session_hash(l.tls_log, r.prf, hash);
        ASSERT_EQ(hash.size(), r.hash_bytes);
        unsigned char master[48];
        tls::derive_extended_master_secret(r.prf, view(pre_master), hash, master);
        EXPECT_EQ(to_hex(master, 48), r.master);
    }
}

TEST(TlsPrf, ExporterWithAndWithoutContext) {
    tls::exporter_secrets s;
    const bytes randoms = pat(64, 6);
    const bytes master = pat(48, 5);
    s.assign(view(randoms), view(master), tls::prf_algorithm::sha256);

    // Keys and salts of DTLS-SRTP drawn into several ranges form one stream.
    bytes keys(60);
    zel::array_ref<unsigned char> ranges[] = {{keys.data(), 16}, {keys.data() + 16, 16}, {keys.data() + 32, 28}};
    s.export_keying_material({ranges, 3}, "EXTRACTOR-dtls_srtp");
    EXPECT_EQ(to_hex(keys),
              "57b43add363e1b162e2a3e95eea54450ef858d81f5a07f6b1084ebeb1af5ebb0eb2699193c6d4ba1d7c77f05116ea682ca5fbe3d"
              "e221e64988bcbcf1");

    bytes out(20);
    zel::array_ref<unsigned char> one[] = {mut(out)};
    const zel::array_const_ref<unsigned char> empty_context[] = {{}};
    s.export_keying_material({one, 1}, "EXPORTER-test", {empty_context, 1});
    EXPECT_EQ(to_hex(out), "2f0b357fde1db690c7f1f6e6b4a718b94640aa77");

    s.prf = tls::prf_algorithm::sha384;
    const zel::array_const_ref<unsigned char> context[] = {text("ab"), text("cde")};
    s.export_keying_material({one, 1}, "EXPORTER-test", {context, 2});
    EXPECT_EQ(to_hex(out), "bec67cc4f48ba27ba635a1ef59ea21d4f398d543");

    s.clear();
    EXPECT_EQ(s.prf, 0u);
    EXPECT_EQ(to_hex(s.master_secret, 48), std::string(96, '0'));
}

TEST(TlsPrf, SecurityParametersRandomOrders) {
    tls::security_parameters p;
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = 1;
        p.server_random.bytes[i] = 2;
    }
    unsigned char out[64];
    p.client_server_randoms(out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[63], 2);
    p.server_client_randoms(out);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[63], 1);
}

}  // namespace
