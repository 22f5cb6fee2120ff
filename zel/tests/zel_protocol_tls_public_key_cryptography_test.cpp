#include "zel_protocol_tls_public_key_cryptography.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"
#include "zel_hash_computer.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_domain.h"
#include "zel_public_key_cryptography_rsa_key_generation.h"

namespace {

namespace tls = zel::protocol::tls;
namespace pkc = zel::public_key_cryptography;
using tls::signature_and_hash_algorithm;
using zel_test::bytes;
using zel_test::from_hex;
using zel_test::to_hex;
using view = zel::array_const_ref<unsigned char>;
using pair_view = zel::array_const_ref<signature_and_hash_algorithm>;

view v(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }
bytes b(view x) { return bytes(x.data(), x.data() + x.size()); }
std::string as_text(const bytes& x) { return std::string(x.begin(), x.end()); }

// Keys and certificates made once by OpenSSL: RSA 2048, P-256 and P-384 self-signed certificates, the keys in
// PKCS #8 and in their traditional forms, and a leaf certificate for the RSA key issued by a P-256 CA.
class TlsKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new zel::test::temp_folder();
        const std::string script =
            "set -e\n"
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key\n"
            "openssl rsa -in rsa.key -traditional -out rsa_traditional.key\n"
            "openssl req -x509 -key rsa.key -subj /CN=rsa -days 2 -out rsa.crt\n"
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key\n"
            "openssl ec -in p256.key -out p256_sec1.key\n"
            "openssl req -x509 -key p256.key -subj /CN=p256 -days 2 -out p256.crt\n"
            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out p384.key\n"
            "openssl req -x509 -key p384.key -subj /CN=p384 -days 2 -out p384.crt\n"
            "openssl req -new -key rsa.key -subj /CN=leaf -out leaf.csr\n"
            "openssl x509 -req -in leaf.csr -CA p256.crt -CAkey p256.key -CAcreateserial -days 2 -out leaf.crt\n";
        zel::test::write_file(*folder / "make.sh", script);
        const std::string command = "cd '" + folder->path() + "' && sh make.sh >/dev/null 2>&1";
        made = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(made) << "openssl could not make the test keys"; }

    static std::string path(const std::string& name) { return *folder / name; }

    // The PEM blocks of the files, in order.
    static zel::array<pkc::pem::block> blocks(std::initializer_list<std::string> files) {
        pkc::pem::binary_data data;
        for (const std::string& f : files) {
            const std::string text = zel::test::read_file(path(f));
            pkc::pem::decode(data, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
        }
        return std::move(data.blocks);
    }
    static zel::shared_ptr<tls::private_certificate> certificate(std::initializer_list<std::string> files) {
        const zel::array<pkc::pem::block> list = blocks(files);
        return zel::make_shared<tls::private_certificate>(&list);
    }
    static tls::peer_public_key peer_key(const tls::private_certificate& c) {
        tls::peer_public_key key;
        EXPECT_TRUE(key.extract_peer_key(c.certificate()));
        return key;
    }

    static int run(const std::string& command) {
        const std::string full = "cd '" + folder->path() + "' && " + command + " >/dev/null 2>&1";
        return std::system(full.c_str());
    }
    static void write(const std::string& name, const bytes& content) {
        zel::test::write_file(path(name), as_text(content));
    }
    static bytes read(const std::string& name) {
        const std::string text = zel::test::read_file(path(name));
        return bytes(text.begin(), text.end());
    }

    static zel::test::temp_folder* folder;
    static bool made;
};

zel::test::temp_folder* TlsKeys::folder = nullptr;
bool TlsKeys::made = false;

bytes digest_of(int32_t hash_id, const std::string& text) {
    zel::hash::computer c(hash_id);
    return b(
        c.put(view(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()))).finish());
}

// ---- Private certificate ----------------------------------------------------------------------------------------

TEST_F(TlsKeys, PrivateCertificateTakesTheFirstKeyThatReads) {
    struct case_t {
        const char* name;
        std::initializer_list<std::string> files;
        bool usable, rsa, ec;
    };
    const case_t cases[] = {
        {"RSA PKCS #8 after the certificate", {"rsa.crt", "rsa.key"}, true, true, false},
        {"RSA PRIVATE KEY before the certificate", {"rsa_traditional.key", "rsa.crt"}, true, true, false},
        {"P-256 PKCS #8", {"p256.crt", "p256.key"}, true, false, true},
        {"EC PRIVATE KEY", {"p256.crt", "p256_sec1.key"}, true, false, true},
        {"P-384", {"p384.key", "p384.crt"}, true, false, true},
        {"two keys, the first wins", {"rsa.crt", "p256.key", "rsa.key"}, true, false, true},
        {"chain of leaf and CA", {"leaf.crt", "p256.crt", "rsa.key"}, true, true, false},
        {"no key", {"rsa.crt"}, false, false, false},
        {"no certificate", {"rsa.key"}, false, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pc = certificate(c.files);
        EXPECT_EQ(pc->is_usable(), c.usable);
        EXPECT_EQ(pc->has_rsa_key(), c.rsa);
        EXPECT_EQ(pc->has_ec_key(), c.ec);
    }
    EXPECT_FALSE(tls::private_certificate(nullptr).is_usable());
}

TEST_F(TlsKeys, PrivateCertificateKeepsTheChainInBlockOrder) {
    const auto pc = certificate({"leaf.crt", "rsa.key", "p256.crt"});
    ASSERT_TRUE(pc->is_usable());
    const zel::array<pkc::pem::block> leaf = blocks({"leaf.crt"}), ca = blocks({"p256.crt"});
    ASSERT_EQ(pc->chain().size(), 2);
    EXPECT_EQ(b(pc->chain()[0].view()), b(leaf[0].data.view()));
    EXPECT_EQ(b(pc->chain()[1].view()), b(ca[0].data.view()));
}

TEST_F(TlsKeys, PrivateCertificateLabelsIgnoreCaseAndBadBlocksAreSkipped) {
    zel::array<pkc::pem::block> list = blocks({"rsa.crt", "rsa_traditional.key"});
    list[0].label.assign("certificate");
    list[1].label.assign("rsa private key");
    EXPECT_TRUE(tls::private_certificate(&list).has_rsa_key());

    // A key block that does not read leaves room for the next one.
    zel::array<pkc::pem::block> broken = blocks({"rsa.crt", "p256.key", "rsa.key"});
    broken[1].data.resize(10);
    tls::private_certificate from_second(&broken);
    EXPECT_TRUE(from_second.is_usable());
    EXPECT_TRUE(from_second.has_rsa_key());

    // Encrypted keys are not read.
    zel::array<pkc::pem::block> encrypted = blocks({"rsa.crt", "rsa.key"});
    encrypted[1].label.assign("ENCRYPTED PRIVATE KEY");
    EXPECT_FALSE(tls::private_certificate(&encrypted).is_usable());

    // The first certificate decides, even when a later one is valid.
    zel::array<pkc::pem::block> bad_first = blocks({"rsa.crt", "rsa.crt", "rsa.key"});
    bad_first[0].data.resize(20);
    EXPECT_FALSE(tls::private_certificate(&bad_first).is_usable());
}

TEST_F(TlsKeys, PrivateCertificateNeedsAnRsaModulusOfAtLeast47Bytes) {
    for (const auto& [bits, usable] :
         {std::pair{256, false}, std::pair{368, false}, std::pair{376, true}, std::pair{384, true}}) {
        SCOPED_TRACE(bits);
        pkc::rsa::private_key key;
        ASSERT_TRUE(pkc::rsa::generate_key(key, bits, 65537, {}));
        zel::array<pkc::pem::block> list = blocks({"rsa.crt"});
        pkc::pem::block k;
        k.label.assign("RSA PRIVATE KEY");
        zel::array<unsigned char> content;
        key.write_der(content);
        zel::asn1::append_identifier(k.data, zel::asn1::tag_sequence);
        k.data.push_back(0);
        k.data.push_back(0);
        const int32_t start = k.data.size();
        k.data.append(content);
        zel::asn1::insert_length(k.data, start);
        list.push_back(std::move(k));
        const tls::private_certificate pc(&list);
        EXPECT_EQ(pc.is_usable(), usable);
        EXPECT_EQ(pc.has_rsa_key(), usable);
    }
}

TEST_F(TlsKeys, PeerKeyIsTheCertificatesKeyOfEitherKind) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p256.crt", "p256.key"});
    tls::peer_public_key key;
    ASSERT_TRUE(key.extract_peer_key(rsa->certificate()));
    EXPECT_TRUE(key.has_rsa_key());
    EXPECT_EQ(b(key.rsa_key().modulus.view()), b(rsa->rsa_key().modulus.view()));
    ASSERT_TRUE(key.extract_peer_key(ec->certificate()));
    EXPECT_TRUE(key.has_ec_key());
    EXPECT_FALSE(key.has_rsa_key());
    EXPECT_EQ(key.ec_key().curve, 13u);

    pkc::x509::certificate unreadable = ec->certificate();
    unreadable.tbs_certificate.subject_public_key_info.algorithm.algorithm.clear();
    EXPECT_FALSE(key.extract_peer_key(unreadable));
    EXPECT_TRUE(key.has_ec_key());
}

// ---- Signing and verifying digests ------------------------------------------------------------------------------

// Ours checked by `openssl pkeyutl -verify`, OpenSSL's checked by ours, for every key and hash.
TEST_F(TlsKeys, DigestSignaturesAgreeWithOpenSslBothWays) {
    struct key_t {
        const char* certificate;
        const char* key;
        uint8_t signature;
    };
    const key_t keys[] = {{"rsa.crt", "rsa.key", 1}, {"p256.crt", "p256.key", 3}, {"p384.crt", "p384.key", 3}};
    const char* const names[] = {"", "", "sha1", "sha224", "sha256", "sha384", "sha512"};
    for (const key_t& k : keys) {
        const auto pc = certificate({k.certificate, k.key});
        ASSERT_TRUE(pc->is_usable());
        const tls::peer_public_key peer = peer_key(*pc);
        for (uint8_t hash = 2; hash <= 6; ++hash) {
            SCOPED_TRACE(std::string(k.key) + " " + names[hash]);
            const bytes digest = digest_of(tls::hash_id_of(hash), "handshake content");
            tls::signature s;
            s.algorithm = {hash, k.signature};
            pc->sign_digest(s, v(digest));
            ASSERT_FALSE(s.bytes.empty());
            EXPECT_TRUE(peer.verify_digest(s.algorithm, v(digest), s.bytes.view()));
            write("digest.bin", digest);
            write("ours.sig", b(s.bytes.view()));
            const std::string digest_option =
                k.signature == 1 ? std::string(" -pkeyopt digest:") + names[hash] : std::string();
            EXPECT_EQ(run(std::string("openssl pkeyutl -verify -certin -inkey ") + k.certificate +
                          " -in digest.bin -sigfile ours.sig" + digest_option),
                      0);
            ASSERT_EQ(run(std::string("openssl pkeyutl -sign -inkey ") + k.key + " -in digest.bin -out theirs.sig" +
                          digest_option),
                      0);
            const bytes theirs = read("theirs.sig");
            EXPECT_TRUE(peer.verify_digest(s.algorithm, v(digest), v(theirs)));
            bytes altered = digest;
            altered[0] ^= 1;
            EXPECT_FALSE(peer.verify_digest(s.algorithm, v(altered), v(theirs)));
        }
    }
}

// The legacy form is block type 1 over MD5 || SHA-1 without a DigestInfo: what `pkeyutl -sign` makes of 36 raw
// bytes, and deterministic.
TEST_F(TlsKeys, LegacyRsaSignatureIsTheRawPkcs1BlockOverBothDigests) {
    const auto pc = certificate({"rsa.crt", "rsa.key"});
    const tls::peer_public_key peer = peer_key(*pc);
    const bytes md5 = digest_of(2, "content"), sha1 = digest_of(4, "content");
    tls::signature s;
    pc->sign_digest(s, v(md5), v(sha1));
    ASSERT_EQ(s.bytes.size(), 256);
    bytes both = md5;
    both.insert(both.end(), sha1.begin(), sha1.end());
    write("both.bin", both);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey rsa.key -in both.bin -out theirs.sig"), 0);
    EXPECT_EQ(b(s.bytes.view()), read("theirs.sig"));
    EXPECT_TRUE(peer.verify_digest(v(md5), v(sha1), s.bytes.view()));

    // The block behind the signature: 00 01, k - 39 bytes FF, 00, the digests.
    zel::array<unsigned char> em;
    em.append(s.bytes.view());
    pkc::rsa::public_operation(em, peer.rsa_key());
    EXPECT_EQ(em[0], 0x00);
    EXPECT_EQ(em[1], 0x01);
    int32_t ff = 0;
    while (em[2 + ff] == 0xFF) ++ff;
    EXPECT_EQ(ff, 256 - 39);
}

TEST_F(TlsKeys, LegacyRsaVerificationRefusesEveryOtherBlock) {
    const auto pc = certificate({"rsa.crt", "rsa.key"});
    const tls::peer_public_key peer = peer_key(*pc);
    const bytes md5 = digest_of(2, "x"), sha1 = digest_of(4, "x");
    const int32_t k = 256;
    auto block = [&]() {
        bytes em(k, 0xFF);
        em[0] = 0x00;
        em[1] = 0x01;
        em[k - 37] = 0x00;
        std::memcpy(em.data() + k - 36, md5.data(), 16);
        std::memcpy(em.data() + k - 20, sha1.data(), 20);
        return em;
    };
    auto signed_block = [&](bytes em) {
        zel::array<unsigned char> a;
        a.append(v(em));
        EXPECT_TRUE(pkc::rsa::private_operation(a, pc->rsa_key()));
        return b(a.view());
    };
    EXPECT_TRUE(peer.verify_digest(v(md5), v(sha1), v(signed_block(block()))));
    struct case_t {
        const char* name;
        int32_t index;
        unsigned char value;
    };
    const case_t cases[] = {{"block type 2", 1, 0x02},
                            {"first padding byte", 2, 0xFE},
                            {"middle padding byte", 100, 0x00},
                            {"last padding byte", k - 38, 0x7F},
                            {"separator", k - 37, 0x01},
                            {"MD5", k - 36, 0x00},
                            {"SHA-1", k - 1, 0x00}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bytes em = block();
        em[c.index] = c.value == em[c.index] ? static_cast<unsigned char>(c.value ^ 1) : c.value;
        EXPECT_FALSE(peer.verify_digest(v(md5), v(sha1), v(signed_block(em))));
    }
    // A signature not below the modulus.
    EXPECT_FALSE(peer.verify_digest(v(md5), v(sha1), peer.rsa_key().modulus.view()));
}

TEST_F(TlsKeys, EcdsaVerificationNeedsOneStrictSequence) {
    const auto pc = certificate({"p256.crt", "p256.key"});
    const tls::peer_public_key peer = peer_key(*pc);
    const bytes digest = digest_of(6, "params");
    tls::signature s;
    s.algorithm = {4, 3};
    pc->sign_digest(s, v(digest));
    const bytes good = b(s.bytes.view());
    ASSERT_TRUE(peer.verify_digest(s.algorithm, v(digest), v(good)));

    bytes trailing = good;
    trailing.push_back(0x00);
    bytes other_tag = good;
    other_tag[0] = 0x31;
    bytes long_length = good;  // the length in the long form
    long_length.insert(long_length.begin() + 1, 0x81);
    for (const bytes& bad : {trailing, other_tag, long_length, bytes{}}) {
        SCOPED_TRACE(to_hex(bad));
        EXPECT_FALSE(peer.verify_digest(s.algorithm, v(digest), v(bad)));
    }
    // The pair must name the key's algorithm.
    EXPECT_FALSE(peer.verify_digest({4, 1}, v(digest), v(good)));
    EXPECT_FALSE(peer.verify_digest({4, 2}, v(digest), v(good)));
}

TEST_F(TlsKeys, SigningLeavesTheSignatureEmptyForPairsTheKeyCannotMake) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p256.crt", "p256.key"});
    const bytes digest = digest_of(6, "x");
    struct case_t {
        const tls::private_certificate* certificate;
        signature_and_hash_algorithm pair;
    };
    const case_t cases[] = {{rsa.get(), {4, 3}}, {rsa.get(), {4, 2}}, {rsa.get(), {4, 0}}, {rsa.get(), {0, 1}},
                            {rsa.get(), {7, 1}}, {ec.get(), {4, 1}},  {ec.get(), {9, 3}}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(int(c.pair.hash) * 10 + c.pair.signature);
        tls::signature s;
        s.algorithm = c.pair;
        c.certificate->sign_digest(s, v(digest));
        EXPECT_TRUE(s.bytes.empty());
    }
    tls::signature legacy;
    ec->sign_digest(legacy, v(digest_of(2, "x")), v(digest_of(4, "x")));
    EXPECT_TRUE(legacy.bytes.empty());
}

TEST_F(TlsKeys, SignatureAlgorithmsFollowTheKey) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p256.crt", "p256.key"});
    const std::vector<signature_and_hash_algorithm> rsa_pairs = {{6, 1}, {5, 1}, {4, 1}, {3, 1}, {2, 1}};
    const std::vector<signature_and_hash_algorithm> ec_pairs = {{6, 3}, {5, 3}, {4, 3}, {3, 3}, {2, 3}};
    auto list = [](pair_view p) { return std::vector<signature_and_hash_algorithm>(p.begin(), p.end()); };
    EXPECT_EQ(list(rsa->signature_algorithms()), rsa_pairs);
    EXPECT_EQ(list(ec->signature_algorithms()), ec_pairs);
    EXPECT_TRUE(tls::private_certificate().signature_algorithms().empty());
    EXPECT_EQ(tls::private_certificate::supported_signature_algorithms().size(), 10);
    const auto types = tls::private_certificate::supported_certificate_types();
    ASSERT_EQ(types.size(), 2);
    EXPECT_EQ(types[0], 64);
    EXPECT_EQ(types[1], 1);
}

// ---- Server certificate table -----------------------------------------------------------------------------------

TEST_F(TlsKeys, ServerTableFindsHostNamesIgnoringCase) {
    tls::server_certificate_table table;
    const auto usable = certificate({"rsa.crt", "rsa.key"});
    for (const char* name : {"gamma", "Alpha", "beta"})
        table.insert({zel::make_shared<const zel::string>(name), usable});
    EXPECT_EQ(table.find("ALPHA"), 0);
    EXPECT_EQ(table.find("beta"), 1);
    EXPECT_EQ(table.find(zel::string("GaMmA")), 2);
    for (const char* missing : {"alph", "alphax", "", "delta", "a"}) EXPECT_EQ(table.find(missing), 3) << missing;
    EXPECT_EQ(tls::server_certificate_table().find("alpha"), 0);
}

TEST_F(TlsKeys, ServerTableDescribesUnusableCertificatesLastFirst) {
    tls::server_certificate_table table;
    const auto usable = certificate({"rsa.crt", "rsa.key"});
    const auto unusable = certificate({"rsa.crt"});
    table.insert({zel::make_shared<const zel::string>("alpha"), unusable});
    table.insert({zel::make_shared<const zel::string>("beta"), unusable});
    table.insert({zel::make_shared<const zel::string>("middle"), usable});
    zel::string text;
    EXPECT_EQ(table.describe_unusable(text), 2);
    EXPECT_EQ(std::string(text.view()), "beta\nalpha");
    zel::string more("before");
    EXPECT_EQ(table.describe_unusable(more), 2);
    EXPECT_EQ(std::string(more.view()), "before\nbeta\nalpha");
}

// ---- Handshake signatures ---------------------------------------------------------------------------------------

TEST(TlsHandshakeSignatures, MutuallyPreferredValue) {
    struct case_t {
        const char* name;
        std::vector<uint16_t> ours, theirs;
        int32_t expected;
    };
    const case_t cases[] = {
        {"a by the smaller rank sum", {0x0601, 0x0501, 0x0401, 0x0301, 0x0201}, {0x0201, 0x0401}, 2},
        {"a wins a tie", {1, 2}, {2, 1}, 0},
        {"b by the smaller rank sum", {1, 2, 3}, {2, 9, 9, 1}, 1},
        {"equal sums from both ends", {1, 2, 3, 4}, {4, 9, 9, 1}, 0},
        {"theirs empty", {1, 2}, {}, 2},
        {"nothing shared", {1, 2}, {3, 4}, 2},
        {"ours empty", {}, {1}, 0},
        {"only the last shared", {1, 2, 3}, {7, 3}, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tls::mutually_preferred(zel::array_const_ref<uint16_t>(c.ours.data(), int32_t(c.ours.size())),
                                          zel::array_const_ref<uint16_t>(c.theirs.data(), int32_t(c.theirs.size()))),
                  c.expected);
    }
}

TEST_F(TlsKeys, SignatureAlgorithmChoice) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p256.crt", "p256.key"});
    const tls::private_certificate none;
    struct case_t {
        const char* name;
        const tls::private_certificate* certificate;
        std::vector<signature_and_hash_algorithm> theirs;
        bool chosen;
        signature_and_hash_algorithm expected;
    };
    const case_t cases[] = {
        {"RSA, no list", rsa.get(), {}, true, {2, 1}},
        {"EC, no list", ec.get(), {}, true, {2, 3}},
        {"RSA, their order against ours", rsa.get(), {{2, 1}, {4, 1}}, true, {4, 1}},
        {"EC, full list", ec.get(), {{6, 3}, {5, 3}, {4, 3}, {6, 1}}, true, {6, 3}},
        {"RSA, only ECDSA offered", rsa.get(), {{4, 3}, {2, 3}}, false, {}},
        {"EC, only RSA offered", ec.get(), {{4, 1}}, false, {}},
        {"RSA, only unknown pairs", rsa.get(), {{4, 2}, {8, 4}}, false, {}},
        {"no key", &none, {}, false, {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        signature_and_hash_algorithm chosen{0, 0};
        EXPECT_EQ(tls::choose_signature_algorithm(*c.certificate, pair_view(c.theirs.data(), int32_t(c.theirs.size())),
                                                  chosen),
                  c.chosen);
        if (c.chosen) {
            EXPECT_EQ(chosen, c.expected);
        }
    }
}

// A handshake log of a few messages, TLS or DTLS.
tls::handshake_messages sample_log(bool datagram) {
    tls::handshake_messages log(datagram);
    const bytes hello = from_hex("010000050303aabbcc"), certificate = from_hex("0b00000400000000");
    log.append(0, v(hello));
    log.append(1, v(certificate));
    return log;
}

TEST_F(TlsKeys, HandshakeSignaturesRoundTripAtEveryVersion) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p384.crt", "p384.key"});
    const bytes client_random(32, 0x11), server_random(32, 0x22), params = from_hex("0300174104abcdef");
    const view ranges_array[] = {v(client_random), v(server_random), v(params)};
    const zel::array_const_ref<view> ranges(ranges_array, 3);
    struct case_t {
        const char* name;
        const tls::private_certificate* certificate;
        tls::protocol_version version;
        bool datagram;
        std::vector<signature_and_hash_algorithm> theirs;
        signature_and_hash_algorithm expected;
    };
    const case_t cases[] = {
        {"TLS 1.0 RSA", rsa.get(), tls::tls_1_0, false, {}, {0, 0}},
        {"TLS 1.1 EC", ec.get(), tls::tls_1_1, false, {}, {2, 3}},
        {"DTLS 1.0 EC", ec.get(), tls::tls_1_1, true, {}, {2, 3}},
        {"TLS 1.2 RSA", rsa.get(), tls::tls_1_2, false, {{4, 1}, {5, 1}}, {5, 1}},
        {"DTLS 1.2 EC", ec.get(), tls::tls_1_2, true, {{4, 3}, {2, 3}}, {4, 3}},
        {"TLS 1.2 RSA without a list", rsa.get(), tls::tls_1_2, false, {}, {2, 1}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const tls::peer_public_key peer = peer_key(*c.certificate);
        const tls::handshake_messages log = sample_log(c.datagram);
        const pair_view theirs(c.theirs.data(), int32_t(c.theirs.size()));

        const tls::signature cv = tls::sign_certificate_verify(*c.certificate, c.version, theirs, log);
        EXPECT_EQ(cv.version, c.version);
        EXPECT_EQ(cv.algorithm, c.expected);
        ASSERT_FALSE(cv.bytes.empty());
        EXPECT_TRUE(tls::verify_certificate_verify(peer, cv, log));
        EXPECT_FALSE(tls::verify_certificate_verify(peer, cv, sample_log(!c.datagram)));

        const tls::signature ske = tls::sign_server_key_exchange(*c.certificate, c.version, theirs, ranges);
        EXPECT_EQ(ske.algorithm, c.expected);
        EXPECT_TRUE(tls::verify_server_key_exchange(peer, ske, ranges));
        EXPECT_FALSE(tls::verify_server_key_exchange(peer, ske, zel::array_const_ref<view>(ranges_array, 2)));
        EXPECT_FALSE(tls::verify_certificate_verify(peer, ske, log));
    }
}

TEST_F(TlsKeys, LegacyCertificateVerifyIsTheRawSignatureOfMd5AndSha1OfTheLog) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const tls::handshake_messages log = sample_log(false);
    const tls::signature s = tls::sign_certificate_verify(*rsa, tls::tls_1_0, {}, log);
    bytes both;
    for (int32_t id : {2, 4}) {
        zel::hash::computer c(id);
        log.hash_into(c);
        const bytes d = b(c.finish());
        both.insert(both.end(), d.begin(), d.end());
    }
    write("log_digests.bin", both);
    ASSERT_EQ(run("openssl pkeyutl -sign -inkey rsa.key -in log_digests.bin -out log.sig"), 0);
    EXPECT_EQ(b(s.bytes.view()), read("log.sig"));
}

TEST_F(TlsKeys, NoSharedAlgorithmSignsNothing) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const std::vector<signature_and_hash_algorithm> ecdsa_only = {{4, 3}};
    const tls::signature s = tls::sign_server_key_exchange(*rsa, tls::tls_1_2, pair_view(ecdsa_only.data(), 1),
                                                           zel::array_const_ref<view>());
    EXPECT_EQ(s.algorithm, (signature_and_hash_algorithm{0, 0}));
    EXPECT_TRUE(s.bytes.empty());
    const tls::signature none =
        tls::sign_certificate_verify(tls::private_certificate(), tls::tls_1_0, {}, sample_log(false));
    EXPECT_TRUE(none.bytes.empty());
}

TEST_F(TlsKeys, VerificationRefusesPairsOutsideTheSupportedList) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const tls::peer_public_key peer = peer_key(*rsa);
    const tls::handshake_messages log = sample_log(false);
    const std::vector<signature_and_hash_algorithm> md5 = {{1, 1}};
    // MD5 with RSA can be signed but is not one of the ten accepted pairs.
    tls::signature s;
    s.version = tls::tls_1_2;
    s.algorithm = {1, 1};
    zel::hash::computer c(2);
    log.hash_into(c);
    rsa->sign_digest(s, c.finish());
    ASSERT_FALSE(s.bytes.empty());
    EXPECT_FALSE(tls::verify_certificate_verify(peer, s, log));
    for (signature_and_hash_algorithm pair :
         {signature_and_hash_algorithm{4, 2}, signature_and_hash_algorithm{0, 0}, signature_and_hash_algorithm{4, 3}}) {
        tls::signature other = s;
        other.algorithm = pair;
        EXPECT_FALSE(tls::verify_certificate_verify(peer, other, log));
    }
    tls::signature legacy = s;
    legacy.version = tls::tls_1_1;
    EXPECT_FALSE(tls::verify_certificate_verify(tls::peer_public_key(), legacy, log));
}

}  // namespace
