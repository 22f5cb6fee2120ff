#include "zel_protocol_tls_record2_connection_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto_test_support.h"
#include "zel_block_cipher_mode_cbc.h"
#include "zel_crypto_endian.h"
#include "zel_exception.h"
#include "zel_hash_hmac.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;
using tls::protocol_version;
using zel_test::from_hex;
using zel_test::to_hex;

constexpr tls::alert none = tls::alert::none();
constexpr tls::alert bad_record_mac = tls::alert::fatal(tls::alert_description::bad_record_mac);
constexpr tls::alert decode_error = tls::alert::fatal(tls::alert_description::decode_error);
constexpr tls::alert internal_error = tls::alert::fatal(tls::alert_description::internal_error);

void fill_pattern(unsigned char* p, int n, int start) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + start);
}

// Master secret and randoms of the generated vectors: bytes (i * 7 + s) mod 256 with s = 5, 1 and 2.
tls::security_parameters parameters(uint16_t suite, protocol_version version) {
    tls::security_parameters p;
    p.set_algorithms(tls::cipher_suite_parameters_for(tls::cipher_suite::of(suite), version));
    fill_pattern(p.master_secret, 48, 5);
    fill_pattern(p.client_random.bytes, 32, 1);
    fill_pattern(p.server_random.bytes, 32, 2);
    return p;
}

struct endpoint_pair {
    std::unique_ptr<rp::connection_state> client;
    std::unique_ptr<rp::connection_state> server;

    endpoint_pair(uint16_t suite, protocol_version version, int32_t kind = rp::transport_kind::tls, int32_t epoch = 0) {
        const tls::security_parameters p = parameters(suite, version);
        client = std::make_unique<rp::connection_state>(rp::role::client, kind, version, epoch, p);
        server = std::make_unique<rp::connection_state>(rp::role::server, kind, version, epoch, p);
    }
};

// A record in TLS form as the record layer hands it to seal.
zel::byte_array plain_record(std::string_view text, protocol_version version, bool datagram = false,
                             uint8_t type = 23) {
    zel::byte_array r;
    const unsigned char header[5] = {type, version.major, version.minor, static_cast<unsigned char>(text.size() >> 8),
                                     static_cast<unsigned char>(text.size())};
    r.append({header, 5});
    if (datagram) tls::store_protocol_version(version, true, {r.data() + 1, 2});
    r.append({reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size())});
    return r;
}

std::string hex(const zel::byte_array& b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }
std::string text_after_header(const zel::byte_array& b) {
    return std::string(reinterpret_cast<const char*>(b.data()) + 5, static_cast<size_t>(b.size() - 5));
}
zel::byte_array bytes_of(const std::string& hex_text) {
    const auto v = from_hex(hex_text);
    return zel::byte_array(zel::array_const_ref<unsigned char>(v.data(), static_cast<int32_t>(v.size())));
}

// Records built by an independent implementation (python3-cryptography with its own TLS PRF) from the same
// master secret and randoms: our sealing must give exactly these bytes, our opening the plaintext.
TEST(TlsRecordProtection, MatchesIndependentlyBuiltRecords) {
    struct row {
        const char* name;
        uint16_t suite;
        protocol_version version;
        int32_t kind;
        int32_t epoch;
        bool client_seals;
        std::vector<std::pair<std::string, std::string>> records;  // plaintext, wire bytes
    };
    const row rows[] = {
        {"TLS 1.2 AES-128-GCM",
         0x009C,
         {3, 3},
         rp::transport_kind::tls,
         0,
         true,
         {{"hello, record", "17030300250000000000000001b4e746cf1398e2aaa6e01a19a2b5076f941894c1d3bcd4c87f267bab57"}}},
        {"TLS 1.0 AES-128-CBC-SHA, chained across records",
         0x002F,
         {3, 1},
         rp::transport_kind::tls,
         0,
         true,
         {{"first", "170301002054ca6a9fc89a121c2f67bf4d437871d2591acbfa74691eecbecda5bb4e53166f"},
          {"second record",
           "170301003047213c977760498ca66972e5b84dcf5526a8060a9c28549c2f088872508167f6afcaf652dbc3bb97278e6a4e0511"
           "28f9"}}},
        {"TLS 1.2 AES-256-CBC-SHA384 from the server",
         0xC028,
         {3, 3},
         rp::transport_kind::tls,
         0,
         false,
         {{"from the server",
           "17030300500910171e252c333a41484f565d646b72f5b576b91109cd5dee7fa7a489e17edd3c392c85a75b2267957ef91df096"
           "0d63a254b6402b1038609c13eba4ad1f3e5fe41bbfed4cf96f78dde9cad9db6603ef"}}},
        {"DTLS 1.2 AES-256-GCM at epoch 1",
         0xC030,
         {3, 3},
         rp::transport_kind::dtls,
         1,
         true,
         {{"datagram", "17fefd0001000000000000002000000000000000018e85852b11c30b4274930f6728926a81b8f0df41a0ebb93c"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        endpoint_pair pair(r.suite, r.version, r.kind, r.epoch);
        for (const auto& [plaintext, wire] : r.records) {
            if (r.client_seals) {
                zel::byte_array record = plain_record(plaintext, r.version, r.kind == rp::transport_kind::dtls);
                ASSERT_EQ(pair.client->seal(record), none);
                EXPECT_EQ(hex(record), wire);
            }
            zel::byte_array received = bytes_of(wire);
            auto& opener = r.client_seals ? pair.server : pair.client;
            ASSERT_EQ(opener->open(received), none);
            EXPECT_EQ(text_after_header(received), plaintext);
            EXPECT_EQ(received[3] << 8 | received[4], static_cast<int>(plaintext.size()));
        }
    }
}

struct suite_case {
    uint16_t suite;
    const char* name;
};
const suite_case round_trip_suites[] = {
    {0x0000, "null"},
    {0x000A, "3DES-CBC-SHA"},
    {0x002F, "AES-128-CBC-SHA"},
    {0x003C, "AES-128-CBC-SHA256"},
    {0x0035, "AES-256-CBC-SHA"},
    {0xC028, "AES-256-CBC-SHA384"},
    {0x009C, "AES-128-GCM"},
    {0x009D, "AES-256-GCM"},
};

TEST(TlsRecordProtection, RoundTripsEverySuiteVersionAndTransportBothWays) {
    struct transport {
        int32_t kind;
        protocol_version version;
    };
    const transport transports[] = {{rp::transport_kind::tls, {3, 1}},
                                    {rp::transport_kind::tls, {3, 2}},
                                    {rp::transport_kind::tls, {3, 3}},
                                    {rp::transport_kind::dtls, {3, 2}},
                                    {rp::transport_kind::dtls, {3, 3}}};
    for (const suite_case& s : round_trip_suites) {
        for (const transport& t : transports) {
            SCOPED_TRACE(testing::Message() << s.name << " kind " << t.kind << " version 3." << int(t.version.minor));
            endpoint_pair pair(s.suite, t.version, t.kind, 2);
            const bool datagram = t.kind == rp::transport_kind::dtls;
            // The longest fragment once per suite: Triple DES is slow.
            const bool longest = t.kind == rp::transport_kind::tls && t.version == protocol_version{3, 3};
            for (int size : {0, 1, 15, 16, 17, 100, longest ? 16384 : 1000}) {
                const std::string text(static_cast<size_t>(size), static_cast<char>('a' + size % 26));
                for (bool from_client : {true, false}) {
                    zel::byte_array record = plain_record(text, t.version, datagram);
                    auto& sealer = from_client ? pair.client : pair.server;
                    auto& opener = from_client ? pair.server : pair.client;
                    ASSERT_EQ(sealer->seal(record), none);
                    EXPECT_LE(record.size(), (datagram ? 13 : 5) + size + 2048);
                    ASSERT_EQ(opener->open(record), none) << size;
                    ASSERT_EQ(record.size(), 5 + size);
                    EXPECT_EQ(text_after_header(record), text);
                }
            }
        }
    }
}

TEST(TlsRecordProtection, Rc4AndUnknownCiphersAreRefused) {
    for (uint32_t cipher : {uint32_t{tls::bulk_cipher::rc4_128}, 0u, 8u}) {
        tls::security_parameters p = parameters(0x002F, {3, 3});
        p.bulk_cipher = cipher;
        try {
            rp::connection_state s(rp::role::client, rp::transport_kind::tls, {3, 3}, 0, p);
            ADD_FAILURE() << cipher;
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(std::string(e.message().view()), "Unsupported TLS cipher algorithm");
        }
    }
}

TEST(TlsRecordProtection, CbcSizesAndPadding) {
    struct row {
        protocol_version version;
        int fragment;
        int sealed;  // bytes after the header
    };
    const row rows[] = {
        {{3, 1}, 0, 32},        // 20 MAC + 12 padding bytes
        {{3, 3}, 0, 16 + 32},   // explicit IV in front
        {{3, 1}, 12, 48},       // 12 + 20 is a whole number of blocks: a full block of padding
        {{3, 2}, 11, 16 + 32},  // one padding byte
    };
    for (const row& r : rows) {
        endpoint_pair pair(0x002F, r.version);
        zel::byte_array record = plain_record(std::string(static_cast<size_t>(r.fragment), 'x'), r.version);
        ASSERT_EQ(pair.client->seal(record), none);
        EXPECT_EQ(record.size(), 5 + r.sealed);
        EXPECT_EQ(record[3] << 8 | record[4], r.sealed);
    }
}

// Changing any byte behind the header (IV, ciphertext, MAC or padding) or the content type or version must
// fail as bad_record_mac, whatever the padding then looks like.
TEST(TlsRecordProtection, EveryTamperedByteEndsInBadRecordMac) {
    struct row {
        uint16_t suite;
        protocol_version version;
        int fragment;
    };
    const row rows[] = {
        {0x002F, {3, 1}, 3}, {0x002F, {3, 3}, 27}, {0x000A, {3, 1}, 9},
        {0xC028, {3, 2}, 0}, {0x009C, {3, 3}, 5},  {0x009D, {3, 3}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.suite << " 3." << int(r.version.minor));
        zel::byte_array sealed = plain_record(std::string(static_cast<size_t>(r.fragment), 'q'), r.version);
        {
            endpoint_pair pair(r.suite, r.version);
            ASSERT_EQ(pair.client->seal(sealed), none);
        }
        for (int32_t at = 0; at < sealed.size(); ++at) {
            if (at == 3 || at == 4) continue;  // the length field: decode_error below
            for (unsigned char flip : {0x01, 0x80}) {
                endpoint_pair pair(r.suite, r.version);
                zel::byte_array tampered = sealed;
                tampered[at] ^= flip;
                EXPECT_EQ(pair.server->open(tampered), bad_record_mac) << "byte " << at;
                EXPECT_TRUE(tampered.empty());
            }
        }
        endpoint_pair pair(r.suite, r.version);
        zel::byte_array intact = sealed;
        EXPECT_EQ(pair.server->open(intact), none);
    }
}

// A peer may pad with up to 256 bytes: the longest padding puts the MAC at the far end of the window that
// is scanned, and every padding length opens.
TEST(TlsRecordProtection, OpensEveryPaddingLengthAPeerMayChoose) {
    const protocol_version version{3, 3};
    const tls::security_parameters p = parameters(0x003C, version);  // AES-128-CBC-SHA256
    unsigned char key_block[32 + 32 + 16 + 16];
    unsigned char seed[64];
    p.server_client_randoms(seed);
    tls::prf::holder(2, {p.master_secret, 48}, "key expansion", {seed, 64}).generate({key_block, sizeof key_block});
    const unsigned char* client_mac_key = key_block;
    const unsigned char* client_key = key_block + 64;

    for (int padding = 1; padding <= 256; padding += 15) {
        SCOPED_TRACE(padding);
        const std::string text = "padded";
        unsigned char sequence[8] = {};
        zel::byte_array plain = plain_record(text, version);
        zel::hash::hmac_sha256 mac(client_mac_key, 32);
        mac.put({sequence, 8}).put(plain);
        zel::hash::hmac_sha256::digest digest;
        mac.finish(digest);
        zel::byte_array body;
        body.append({plain.data() + 5, plain.size() - 5});
        body.append({digest.data(), 32});
        // Round the padding up so that the body fills whole blocks.
        int total = padding;
        while ((body.size() + total) % 16 != 0) ++total;
        if (total > 256) total -= 16;
        for (int i = 0; i < total; ++i) body.push_back(static_cast<unsigned char>(total - 1));
        unsigned char iv[16] = {9, 9, 9};
        zel::block_cipher_mode_of_operation::cbc<zel::aes_optimized2> cbc;
        ASSERT_TRUE(cbc.cipher().set_key_reversed(client_key, 16));
        cbc.set_chaining_block(iv);
        cbc.encrypt(body);
        zel::byte_array wire;
        const unsigned char header[5] = {23, 3, 3, static_cast<unsigned char>((16 + body.size()) >> 8),
                                         static_cast<unsigned char>(16 + body.size())};
        wire.append({header, 5});
        wire.append({iv, 16});
        wire.append(body);

        rp::connection_state server(rp::role::server, rp::transport_kind::tls, version, 0, p);
        ASSERT_EQ(server.open(wire), none);
        EXPECT_EQ(text_after_header(wire), text);
    }
}

TEST(TlsRecordProtection, PaddingCheckTable) {
    struct row {
        std::vector<unsigned char> data;
        int32_t mac_length;
        bool good;
        int32_t length;
    };
    const row rows[] = {
        {{7, 7, 0}, 2, true, 1},
        {{7, 1, 1}, 1, true, 2},
        {{7, 2, 1}, 1, false, 0},  // padding byte differs from the padding length
        {{1, 1}, 1, false, 0},     // no room for the MAC
        {{1, 1}, 0, true, 2},
        {{5, 5, 5, 5}, 0, false, 0},  // padding longer than the data
        {std::vector<unsigned char>(300, 255), 20, true, 256},
    };
    for (const row& r : rows) {
        const auto c = rp::decryptor::check_padding(r.data.data(), static_cast<int32_t>(r.data.size()), r.mac_length);
        EXPECT_EQ(c.good, r.good ? ~0u : 0u);
        EXPECT_EQ(c.length, r.length);
    }
}

TEST(TlsRecordProtection, LengthErrors) {
    struct row {
        const char* name;
        uint16_t suite;
        protocol_version version;
        std::string body_hex;
        tls::alert expected;
    };
    const row rows[] = {
        {"CBC part of 17 bytes", 0x002F, {3, 1}, std::string(34, 'a'), decode_error},
        {"empty CBC part", 0x002F, {3, 1}, "", decode_error},
        {"explicit IV alone", 0x002F, {3, 3}, std::string(32, 'b'), decode_error},
        {"explicit IV shorter than a block", 0x002F, {3, 3}, std::string(30, 'b'), decode_error},
        {"one block cannot hold the MAC", 0x002F, {3, 1}, std::string(32, 'c'), bad_record_mac},
        {"GCM without its nonce", 0x009C, {3, 3}, std::string(14, 'd'), decode_error},
        {"GCM without room for the tag", 0x009C, {3, 3}, std::string(16 + 30, 'e'), decode_error},
        {"GCM tag only", 0x009C, {3, 3}, std::string(16 + 32, 'e'), bad_record_mac},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        endpoint_pair pair(r.suite, r.version);
        const auto body = from_hex(r.body_hex);
        zel::byte_array record;
        const unsigned char header[5] = {23, r.version.major, r.version.minor,
                                         static_cast<unsigned char>(body.size() >> 8),
                                         static_cast<unsigned char>(body.size())};
        record.append({header, 5});
        record.append({body.data(), static_cast<int32_t>(body.size())});
        EXPECT_EQ(pair.server->open(record), r.expected);
        EXPECT_TRUE(record.empty());
    }
    endpoint_pair pair(0x009C, {3, 3});
    zel::byte_array wrong_length = bytes_of("1703030005aabbcc");
    EXPECT_EQ(pair.server->open(wrong_length), decode_error);
    zel::byte_array header_only = bytes_of("17030300");
    EXPECT_EQ(pair.server->open(header_only), decode_error);
}

TEST(TlsRecordProtection, GcmNoncesCountAndBindTheRecord) {
    endpoint_pair pair(0x009C, {3, 3});
    zel::byte_array first = plain_record("one", {3, 3});
    zel::byte_array second = plain_record("two", {3, 3});
    ASSERT_EQ(pair.client->seal(first), none);
    ASSERT_EQ(pair.client->seal(second), none);
    EXPECT_EQ(to_hex(first.data() + 5, 8), "0000000000000001");
    EXPECT_EQ(to_hex(second.data() + 5, 8), "0000000000000002");

    // Opened under another sequence number (the first record skipped), the second record fails.
    zel::byte_array skipped = second;
    EXPECT_EQ(pair.server->open(skipped), bad_record_mac);
}

TEST(TlsRecordProtection, SequenceExhaustion) {
    for (int32_t kind : {rp::transport_kind::tls, rp::transport_kind::dtls}) {
        SCOPED_TRACE(kind);
        const bool datagram = kind == rp::transport_kind::dtls;
        endpoint_pair pair(0x009C, {3, 3}, kind);
        const uint64_t last = datagram ? 0xFFFFFFFFFFFFull : ~uint64_t{0};
        pair.client->set_sequences(last, 0);
        pair.server->set_sequences(0, last);
        zel::byte_array record = plain_record("last", {3, 3}, datagram);
        ASSERT_EQ(pair.client->seal(record), none);
        if (!datagram) {
            ASSERT_EQ(pair.server->open(record), none);
            zel::byte_array again = plain_record("x", {3, 3});
            EXPECT_EQ(pair.server->open(again), internal_error);
        }
        zel::byte_array next = plain_record("more", {3, 3}, datagram);
        EXPECT_EQ(pair.client->seal(next), internal_error);
        EXPECT_TRUE(next.empty());
    }
}

TEST(TlsRecordProtection, DatagramRecordsOpenAgainAndCheckTheirEpoch) {
    endpoint_pair pair(0xC02F, {3, 3}, rp::transport_kind::dtls, 1);
    zel::byte_array record = plain_record("twice", {3, 3}, true);
    ASSERT_EQ(pair.client->seal(record), none);
    EXPECT_EQ(record.size(), 13 + 8 + 5 + 16);
    EXPECT_EQ(to_hex(record.data() + 3, 8), "0001000000000000");
    for (int i = 0; i < 2; ++i) {
        zel::byte_array copy = record;
        ASSERT_EQ(pair.server->open(copy), none);
        EXPECT_EQ(text_after_header(copy), "twice");
    }
    EXPECT_EQ(pair.server->read_sequence(), uint64_t{1} << 48);

    zel::byte_array other_epoch = record;
    other_epoch[4] = 2;
    EXPECT_EQ(pair.server->open(other_epoch), internal_error);
    zel::byte_array short_record = bytes_of("17fefd000100000000000000");
    EXPECT_EQ(pair.server->open(short_record), decode_error);
}

}  // namespace
