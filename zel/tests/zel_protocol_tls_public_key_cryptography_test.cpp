#include "zel_protocol_tls_public_key_cryptography.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/crypto_test_support.h"
#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "zel_hash_computer.h"
#include "zel_msg_loop.h"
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

// The RSA certificate's chain with a fresh key of that many bits (the key does not match the certificate).
tls::private_certificate with_generated_rsa_key(zel::array<pkc::pem::block> list, int32_t bits) {
    pkc::rsa::private_key key;
    EXPECT_TRUE(pkc::rsa::generate_key(key, bits, 65537, {}));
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
    return tls::private_certificate(&list);
}

TEST_F(TlsKeys, PrivateCertificateNeedsAnRsaModulusOfAtLeast47Bytes) {
    for (const auto& [bits, usable] :
         {std::pair{256, false}, std::pair{368, false}, std::pair{376, true}, std::pair{384, true}}) {
        SCOPED_TRACE(bits);
        const tls::private_certificate pc = with_generated_rsa_key(blocks({"rsa.crt"}), bits);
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

    // With a 1024-bit key: 128 bytes, whose block is 00 01, 89 bytes FF, 00 and the digests.
    const tls::private_certificate small = with_generated_rsa_key(blocks({"rsa.crt"}), 1024);
    tls::signature s1024;
    small.sign_digest(s1024, v(md5), v(sha1));
    ASSERT_EQ(s1024.bytes.size(), 128);
    zel::array<unsigned char> em;
    em.append(s1024.bytes.view());
    pkc::rsa::public_operation(em, small.rsa_key());
    EXPECT_EQ(em[0], 0x00);
    EXPECT_EQ(em[1], 0x01);
    int32_t ff = 0;
    while (em[2 + ff] == 0xFF) ++ff;
    EXPECT_EQ(ff, 89);
    EXPECT_EQ(em[2 + ff], 0x00);
    EXPECT_EQ(b(view(em.data() + 92, 36)), both);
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

// Each signature leaves one GENERAL debug entry with the inputs, the signature and the key's modulus or prime.
TEST_F(TlsKeys, SigningLogsItsInputsAndResult) {
    const auto rsa = certificate({"rsa.crt", "rsa.key"});
    const auto ec = certificate({"p256.crt", "p256.key"});
    const bytes md5 = digest_of(2, "log"), sha1 = digest_of(4, "log"), sha256 = digest_of(6, "log");
    zel::test::incident_collector collector("tls-signing");
    tls::signature legacy, with_rsa, with_ecdsa;
    rsa->sign_digest(legacy, v(md5), v(sha1));
    with_rsa.algorithm = {4, 1};
    rsa->sign_digest(with_rsa, v(sha256));
    with_ecdsa.algorithm = {4, 3};
    ec->sign_digest(with_ecdsa, v(sha256));
    while (zel::message_loop::run_slice()) {
    }
    auto upper = [](std::string hex) {
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    };
    std::string modulus = to_hex(b(rsa->rsa_key().modulus.view()));
    if (modulus.substr(0, 2) == "00") modulus = modulus.substr(2);
    using details = std::vector<std::pair<std::string, std::string>>;
    const details expected[] = {
        {{"Algorithm", "RSA (1)"},
         {"MD5", upper(to_hex(md5))},
         {"SHA1", upper(to_hex(sha1))},
         {"Signature", upper(to_hex(b(legacy.bytes.view())))},
         {"RSA Modulus", upper(modulus)}},
        {{"Algorithm", "RSA (1)"},
         {"Digest", upper(to_hex(sha256))},
         {"Signature", upper(to_hex(b(with_rsa.bytes.view())))},
         {"RSA Modulus", upper(modulus)}},
        {{"Algorithm", "ECDSA (3)"},
         {"Digest", upper(to_hex(sha256))},
         {"Signature", upper(to_hex(b(with_ecdsa.bytes.view())))},
         {"ECC Prime", "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF"}},
    };
    std::vector<const zel::incident::entry*> entries;
    for (const auto& e : collector.received)
        if (std::string(e->message.view()) == "zel::protocol::tls::private_certificate::sign_digest")
            entries.push_back(e.get());
    ASSERT_EQ(entries.size(), std::size(expected));
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->level, zel::incident::level_debug);
        details got;
        for (int32_t d = 0; d < entries[i]->details.size(); ++d)
            got.emplace_back(std::string(entries[i]->details[d].name.view()),
                             std::string(entries[i]->details[d].value.view()));
        EXPECT_EQ(got, expected[i]);
    }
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

// ---- Key exchanges ----------------------------------------------------------------------------------------------

tls::security_parameters parameters_for(uint32_t prf) {
    tls::security_parameters p;
    p.prf = prf;
    for (int i = 0; i < 32; ++i) {
        p.client_random.bytes[i] = static_cast<unsigned char>(i);
        p.server_random.bytes[i] = static_cast<unsigned char>(0x80 + i);
    }
    return p;
}

bytes master_of(const tls::security_parameters& p) { return bytes(p.master_secret, p.master_secret + 48); }

bytes master_from(bytes premaster, uint32_t prf = 2) {
    tls::security_parameters p = parameters_for(prf);
    tls::derive_master_secret(p, v(premaster));
    return master_of(p);
}

bytes plain(const zel::protected_byte_block& block) {
    const zel::protected_byte_block::access a(block);
    return b(a.view());
}

// The words of the lines of a text.
std::vector<std::vector<std::string>> lines_of(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at) == std::string::npos ? text.size() : text.find('\n', at);
        std::vector<std::string> words;
        size_t w = at;
        while (w < end) {
            const size_t space = std::min(text.find(' ', w), end);
            words.push_back(text.substr(w, space - w));
            w = space + 1;
        }
        lines.push_back(words);
        at = end + 1;
    }
    return lines;
}

// The master secret against `openssl kdf ... TLS1-PRF` for each PRF and odd secret lengths.
TEST_F(TlsKeys, MasterSecretMatchesOpenSsl) {
    const char* const digests[] = {"", "MD5-SHA1", "SHA256", "SHA384"};
    for (uint32_t prf = 1; prf <= 3; ++prf) {
        for (size_t length : {48u, 47u, 1u, 97u}) {
            SCOPED_TRACE(std::to_string(prf) + " " + std::to_string(length));
            const bytes premaster = zel_test::pattern(length);
            const tls::security_parameters p = parameters_for(prf);
            const std::string seed = to_hex(std::string("master secret")) + to_hex(b(p.client_random.view())) +
                                     to_hex(b(p.server_random.view()));
            ASSERT_EQ(run(std::string("openssl kdf -keylen 48 -kdfopt digest:") + digests[prf] + " -kdfopt hexsecret:" +
                          to_hex(premaster) + " -kdfopt hexseed:" + seed + " -binary -out master.bin TLS1-PRF"),
                      0);
            EXPECT_EQ(master_from(premaster, prf), read("master.bin"));
        }
    }
}

// The client's pre-master secret as python3-cryptography decrypts it, and the server's master secret.
TEST_F(TlsKeys, RsaExchangeAgreesWithPythonAndTheServer) {
    const auto server = certificate({"rsa.crt", "rsa.key"});
    const tls::peer_public_key peer = peer_key(*server);
    struct case_t {
        bool datagram;
        tls::protocol_version version;
        const char* prefix;
    };
    const case_t cases[] = {{false, tls::tls_1_2, "0303"},
                            {false, tls::tls_1_0, "0301"},
                            {true, tls::tls_1_2, "fefd"},
                            {true, tls::tls_1_1, "feff"}};
    std::vector<std::string> ciphertexts{path("rsa.key")};
    std::vector<bytes> secrets;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.prefix);
        tls::security_parameters client = parameters_for(2);
        zel::byte_array encrypted;
        zel::protected_byte_block premaster;
        ASSERT_TRUE(
            tls::client_rsa_exchange(client, c.datagram, c.version, peer.rsa_key(), encrypted, &premaster).is_none());
        ASSERT_EQ(encrypted.size(), 256);
        secrets.push_back(plain(premaster));
        ASSERT_EQ(secrets.back().size(), 48u);
        EXPECT_EQ(to_hex(bytes(secrets.back().begin(), secrets.back().begin() + 2)), c.prefix);
        ciphertexts.push_back(to_hex(b(encrypted.view())));

        tls::security_parameters at_server = parameters_for(2);
        EXPECT_TRUE(tls::server_rsa_exchange(at_server, c.datagram, c.version, encrypted.view(), *server).is_none());
        EXPECT_EQ(master_of(at_server), master_from(secrets.back()));

        tls::security_parameters derived = parameters_for(2);
        ASSERT_TRUE(tls::client_rsa_exchange(derived, c.datagram, c.version, peer.rsa_key(), encrypted).is_none());
        tls::security_parameters at_server2 = parameters_for(2);
        tls::server_rsa_exchange(at_server2, c.datagram, c.version, encrypted.view(), *server);
        EXPECT_EQ(master_of(derived), master_of(at_server2));
    }
    std::string out;
    ASSERT_EQ(zel::test::run_python(*folder,
                                    "import sys\n"
                                    "from cryptography.hazmat.primitives import serialization\n"
                                    "from cryptography.hazmat.primitives.asymmetric import padding\n"
                                    "key = serialization.load_pem_private_key(open(sys.argv[1], 'rb').read(), None)\n"
                                    "for c in sys.argv[2:]:\n"
                                    "    print(key.decrypt(bytes.fromhex(c), padding.PKCS1v15()).hex())\n",
                                    ciphertexts, &out),
              0);
    const auto decrypted = lines_of(out);
    ASSERT_EQ(decrypted.size(), secrets.size());
    for (size_t i = 0; i < secrets.size(); ++i) EXPECT_EQ(decrypted[i][0], to_hex(secrets[i])) << cases[i].prefix;
}

TEST_F(TlsKeys, RsaExchangeNeedsAModulusOf59Bytes) {
    pkc::rsa::public_key short_key;
    short_key.modulus.assign(v(bytes(58, 0xC3)));
    short_key.public_exponent.assign(v(from_hex("010001")));
    tls::security_parameters p = parameters_for(2);
    zel::byte_array encrypted;
    EXPECT_EQ(tls::client_rsa_exchange(p, false, tls::tls_1_2, short_key, encrypted),
              tls::alert::fatal(tls::alert_description::handshake_failure));
    EXPECT_TRUE(encrypted.empty());

    // 512 bits: 13 bytes of padding, and the server reads it back.
    pkc::rsa::private_key key;
    ASSERT_TRUE(pkc::rsa::generate_key(key, 512, 65537, {}));
    zel::protected_byte_block premaster;
    ASSERT_TRUE(tls::client_rsa_exchange(p, false, tls::tls_1_2, key, encrypted, &premaster).is_none());
    ASSERT_EQ(encrypted.size(), 64);
    zel::array<unsigned char> block;
    block.append(encrypted.view());
    ASSERT_TRUE(pkc::rsa::private_operation(block, key));
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    for (int i = 2; i < 15; ++i) EXPECT_NE(block[i], 0x00) << i;
    EXPECT_EQ(block[15], 0x00);
    EXPECT_EQ(b(view(block.data() + 16, 48)), plain(premaster));
}

// Every failure takes the place of the pre-master secret with 48 fresh random bytes and reports nothing: the
// master secret is neither the one of the candidate nor the same twice.
TEST_F(TlsKeys, ServerRsaExchangeHidesEveryFailure) {
    const auto server = certificate({"rsa.crt", "rsa.key"});
    const tls::peer_public_key peer = peer_key(*server);
    const int32_t k = 256;
    struct case_t {
        const char* name;
        bool datagram;
        tls::protocol_version negotiated;
        const char* version;  // the first two bytes of the candidate
        int32_t index;        // a byte of the block to set, -1 for none
        unsigned char value;
        int32_t length_change;  // bytes added in front (+) or dropped from the front (-) of the ciphertext
        bool accepted;
    };
    const case_t cases[] = {
        {"good", false, tls::tls_1_2, "0303", -1, 0, 0, true},
        {"good DTLS 1.2", true, tls::tls_1_2, "fefd", -1, 0, 0, true},
        {"good DTLS 1.0", true, tls::tls_1_1, "feff", -1, 0, 0, true},
        {"DTLS with the TLS numbers", true, tls::tls_1_2, "0303", -1, 0, 0, true},
        {"TLS with the DTLS numbers", false, tls::tls_1_2, "fefd", -1, 0, 0, false},
        {"older version", false, tls::tls_1_2, "0301", -1, 0, 0, false},
        {"DTLS 1.0 under DTLS 1.2", true, tls::tls_1_2, "feff", -1, 0, 0, false},
        {"first byte", false, tls::tls_1_2, "0303", 0, 0x01, 0, false},
        {"block type 1", false, tls::tls_1_2, "0303", 1, 0x01, 0, false},
        {"zero first in the padding", false, tls::tls_1_2, "0303", 2, 0x00, 0, false},
        {"zero last in the padding", false, tls::tls_1_2, "0303", k - 50, 0x00, 0, false},
        {"separator not zero", false, tls::tls_1_2, "0303", k - 49, 0x01, 0, false},
        {"ciphertext one byte longer", false, tls::tls_1_2, "0303", -1, 0, 1, false},
        {"ciphertext one byte shorter", false, tls::tls_1_2, "0303", -1, 0, -1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bytes candidate = from_hex(c.version);
        const bytes rest = zel_test::pattern(46);
        candidate.insert(candidate.end(), rest.begin(), rest.end());
        bytes em(k, 0x5A);
        em[0] = 0x00;
        em[1] = 0x02;
        em[k - 49] = 0x00;
        std::memcpy(em.data() + k - 48, candidate.data(), 48);
        if (c.index >= 0) em[c.index] = c.value;
        zel::array<unsigned char> block;
        block.append(v(em));
        pkc::rsa::public_operation(block, peer.rsa_key());
        bytes ciphertext = b(block.view());
        if (c.length_change > 0) ciphertext.insert(ciphertext.begin(), 0x00);
        if (c.length_change < 0) ciphertext.erase(ciphertext.begin());

        bytes masters[2];
        for (bytes& m : masters) {
            tls::security_parameters p = parameters_for(2);
            EXPECT_TRUE(tls::server_rsa_exchange(p, c.datagram, c.negotiated, v(ciphertext), *server).is_none());
            m = master_of(p);
        }
        if (c.accepted) {
            EXPECT_EQ(masters[0], master_from(candidate));
            EXPECT_EQ(masters[1], masters[0]);
        } else {
            EXPECT_NE(masters[0], master_from(candidate));
            EXPECT_NE(masters[1], masters[0]);
        }
    }
    // Without an RSA key (an EC certificate) the exchange still completes with a random secret.
    const auto ec = certificate({"p256.crt", "p256.key"});
    tls::security_parameters p = parameters_for(2);
    EXPECT_TRUE(tls::server_rsa_exchange(p, false, tls::tls_1_2, v(bytes(256, 1)), *ec).is_none());
    EXPECT_NE(master_of(p), bytes(48, 0));
}

bytes modp_2048() {
    const zel::array_const_ref<uint32_t> words = pkc::dh::group_prime<2048>();
    bytes p(256);
    zel::math::unbounded_unsigned_integer::to_bytes(zel::array_ref<unsigned char>(p.data(), 256), words);
    return p;
}

// The client's shared secret against python3-cryptography holding the server's key, and against our server.
TEST_F(TlsKeys, DheExchangeAgreesWithPythonAndTheServer) {
    const bytes p = modp_2048(), g = from_hex("02");
    std::string out;
    ASSERT_EQ(zel::test::run_python(*folder,
                                    "import sys\n"
                                    "from cryptography.hazmat.primitives.asymmetric import dh\n"
                                    "numbers = dh.DHParameterNumbers(int(sys.argv[1], 16), 2)\n"
                                    "key = numbers.parameters().generate_private_key()\n"
                                    "print('%x %x' % (key.private_numbers().x, key.public_key().public_numbers().y))\n",
                                    {to_hex(p)}, &out),
              0);
    const std::string x_hex = out.substr(0, out.find(' '));
    std::string ys_hex = out.substr(out.find(' ') + 1);
    ys_hex.pop_back();
    if (ys_hex.size() % 2 != 0) ys_hex = "0" + ys_hex;
    const bytes ys = from_hex(ys_hex);

    tls::security_parameters client = parameters_for(3);
    zel::byte_array yc;
    zel::protected_byte_block premaster;
    ASSERT_TRUE(tls::client_dhe_exchange(client, tls::dh_parameters{v(p), v(g), v(ys)}, 0, yc, &premaster).is_none());
    ASSERT_FALSE(yc.empty());
    EXPECT_NE(yc[0], 0x00);
    ASSERT_EQ(
        zel::test::run_python(*folder,
                              "import sys\n"
                              "p, x, yc = (int(a, 16) for a in sys.argv[1:4])\n"
                              "from cryptography.hazmat.primitives.asymmetric import dh\n"
                              "numbers = dh.DHParameterNumbers(p, 2)\n"
                              "key = dh.DHPrivateNumbers(x, dh.DHPublicNumbers(pow(2, x, p), numbers)).private_key()\n"
                              "z = key.exchange(dh.DHPublicNumbers(yc, numbers).public_key())\n"
                              "print(z.lstrip(b'\\0').hex())\n",
                              {to_hex(p), x_hex, to_hex(b(yc.view()))}, &out),
        0);
    EXPECT_EQ(out, to_hex(plain(premaster)) + "\n");

    // Our own server with a key pair of the 2048-bit group.
    pkc::dh::key_pair pair;
    int32_t status = -1;
    pkc::dh::generate_key_pair(status, pair, 2048);
    ASSERT_EQ(status, 0);
    tls::security_parameters at_client = parameters_for(2), at_server = parameters_for(2);
    // Through the ServerKeyExchange record as the codec reads it.
    tls::server_dh_params received;
    received.dh_p.append(pair.p.view());
    received.dh_g.append(pair.g.view());
    received.dh_Ys.append(pair.ys.view());
    ASSERT_TRUE(tls::client_dhe_exchange(at_client, received, 0, yc).is_none());
    EXPECT_TRUE(tls::server_dhe_exchange(at_server, yc.view(), pair).is_none());
    EXPECT_EQ(master_of(at_client), master_of(at_server));
}

// Parameters that would pin the client (g in {0, 1, p - 1} never gives a usable Yc) or leak the secret are
// refused before any exponentiation with the secret.
TEST_F(TlsKeys, DheClientRefusesUnsafeParameters) {
    const bytes p = modp_2048();
    bytes p_minus_1 = p;
    p_minus_1.back() -= 1;
    bytes even = p;
    even.back() -= 1;
    const bytes composite(256, 0xFF);  // 2^2048 - 1, divisible by 3
    const bytes two = from_hex("02"), three = from_hex("03");
    struct case_t {
        const char* name;
        bytes p, g, ys;
        int32_t rounds;
        bool accepted;
    };
    const case_t cases[] = {
        {"the group", p, two, three, 0, true},
        {"the group with prime test", p, two, three, 5, true},
        {"even p", even, two, three, 0, false},
        {"empty p", {}, two, three, 0, false},
        {"g = 0", p, from_hex("00"), three, 0, false},
        {"g = 1", p, from_hex("01"), three, 0, false},
        {"g = p - 1", p, p_minus_1, three, 0, false},
        {"g = p", p, p, three, 0, false},
        {"g empty", p, {}, three, 0, false},
        {"Ys = 1", p, two, from_hex("01"), 0, false},
        {"Ys = p - 1", p, two, p_minus_1, 0, false},
        {"Ys = p", p, two, p, 0, false},
        {"composite p, tested", composite, two, three, 5, false},
        {"composite p, untested", composite, two, three, 0, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        tls::security_parameters params = parameters_for(2);
        zel::byte_array yc;
        const tls::alert result =
            tls::client_dhe_exchange(params, tls::dh_parameters{v(c.p), v(c.g), v(c.ys)}, c.rounds, yc);
        if (c.accepted) {
            EXPECT_TRUE(result.is_none());
            EXPECT_FALSE(yc.empty());
        } else {
            EXPECT_EQ(result, tls::alert::fatal(tls::alert_description::handshake_failure));
            EXPECT_TRUE(yc.empty());
        }
    }
}

// With the exponent 1 the shared secret is Yc itself: one that starts with a zero byte is used without it.
TEST_F(TlsKeys, DheSharedSecretLosesItsLeadingZeroBytes) {
    pkc::dh::key_pair pair;
    int32_t status = -1;
    pkc::dh::generate_key_pair(status, pair, 1536);
    ASSERT_EQ(status, 0);
    const unsigned char one = 1;
    pair.x.assign(view(&one, 1));
    bytes yc(192, 0x00);
    const bytes body = zel_test::pattern(190);
    std::memcpy(yc.data() + 2, body.data(), body.size());
    yc[2] |= 0x80;
    tls::security_parameters params = parameters_for(2);
    ASSERT_TRUE(tls::server_dhe_exchange(params, v(yc), pair).is_none());
    EXPECT_EQ(master_of(params), master_from(bytes(yc.begin() + 2, yc.end())));
    EXPECT_NE(master_of(params), master_from(yc));
}

TEST_F(TlsKeys, DheServerReplacesAnUnusableClientValue) {
    pkc::dh::key_pair pair;
    int32_t status = -1;
    pkc::dh::generate_key_pair(status, pair, 1536);
    ASSERT_EQ(status, 0);
    bytes p_minus_1 = b(pair.p.view());
    p_minus_1.back() -= 1;
    for (const bytes& yc : {from_hex("01"), from_hex("00"), p_minus_1, b(pair.p.view()), bytes{}}) {
        SCOPED_TRACE(to_hex(yc));
        bytes masters[2];
        for (bytes& m : masters) {
            tls::security_parameters params = parameters_for(2);
            EXPECT_TRUE(tls::server_dhe_exchange(params, v(yc), pair).is_none());
            m = master_of(params);
        }
        EXPECT_NE(masters[0], masters[1]);
        EXPECT_NE(masters[0], master_from(from_hex("01")));
    }
}

struct curve_case {
    pkc::ecc::curve_id id;
    const char* python;
    int32_t field_bytes;
};
const curve_case curves[] = {{13, "SECP256R1", 32}, {14, "SECP384R1", 48},       {15, "SECP521R1", 66},
                             {12, "SECP256K1", 32}, {19, "BrainpoolP256R1", 32}, {22, "BrainpoolP512R1", 64},
                             {9, "SECP192R1", 24}};

// The client's pre-master secret is the shared x-coordinate in the field's full length, as python3-cryptography
// computes it from the server's side.
TEST_F(TlsKeys, EcdheExchangeAgreesWithPython) {
    std::vector<std::string> names;
    for (const curve_case& c : curves) names.push_back(c.python);
    std::string out;
    ASSERT_EQ(
        zel::test::run_python(*folder,
                              "import sys\n"
                              "from cryptography.hazmat.primitives import serialization\n"
                              "from cryptography.hazmat.primitives.asymmetric import ec\n"
                              "for name in sys.argv[1:]:\n"
                              "    key = ec.generate_private_key(getattr(ec, name)())\n"
                              "    point = key.public_key().public_bytes(serialization.Encoding.X962,\n"
                              "        serialization.PublicFormat.UncompressedPoint)\n"
                              "    print('%s %x %s' % (name, key.private_numbers().private_value, point.hex()))\n",
                              names, &out),
        0);
    const auto servers = lines_of(out);
    ASSERT_EQ(servers.size(), std::size(curves));
    std::vector<std::string> check;
    std::vector<bytes> secrets;
    for (size_t i = 0; i < servers.size(); ++i) {
        const curve_case& c = curves[i];
        SCOPED_TRACE(c.python);
        tls::security_parameters params = parameters_for(2);
        zel::byte_array client_point;
        zel::protected_byte_block premaster;
        // Through the ServerKeyExchange record as the codec reads it.
        tls::server_ecdh_params received;
        received.curve_params.curve_type = tls::ec_curve_type::named_curve;
        ASSERT_TRUE(tls::named_curve_from_ecc_curve(c.id, received.curve_params.named_curve));
        received.public_point.append(v(from_hex(servers[i][2])));
        ASSERT_TRUE(tls::client_ecdhe_exchange(params, received, client_point, &premaster).is_none());
        secrets.push_back(plain(premaster));
        EXPECT_EQ(static_cast<int32_t>(secrets.back().size()), c.field_bytes);
        EXPECT_EQ(client_point.size(), 1 + 2 * c.field_bytes);
        check.insert(check.end(), {c.python, servers[i][1], to_hex(b(client_point.view()))});
    }
    ASSERT_EQ(zel::test::run_python(*folder,
                                    "import sys\n"
                                    "from cryptography.hazmat.primitives.asymmetric import ec\n"
                                    "a = sys.argv[1:]\n"
                                    "for i in range(0, len(a), 3):\n"
                                    "    curve = getattr(ec, a[i])()\n"
                                    "    key = ec.derive_private_key(int(a[i + 1], 16), curve)\n"
                                    "    peer = ec.EllipticCurvePublicKey.from_encoded_point(curve, "
                                    "bytes.fromhex(a[i + 2]))\n"
                                    "    print(key.exchange(ec.ECDH(), peer).hex())\n",
                                    check, &out),
              0);
    const auto shared = lines_of(out);
    ASSERT_EQ(shared.size(), secrets.size());
    for (size_t i = 0; i < secrets.size(); ++i) EXPECT_EQ(shared[i][0], to_hex(secrets[i])) << curves[i].python;
}

bytes constant_of(const uint32_t* words, int32_t count) {
    bytes out(4 * count);
    zel::math::unbounded_unsigned_integer::to_bytes(zel::array_ref<unsigned char>(out.data(), int32_t(out.size())),
                                                    zel::array_const_ref<uint32_t>(words, count));
    return out;
}

// Explicit prime-field parameters equal to P-256 work like the named curve; other curve types are refused.
TEST_F(TlsKeys, EcdheClientTakesReceivedCurveParameters) {
    const pkc::ecc::named_curve& p256 = *pkc::ecc::find_named_curve(13);
    pkc::ecc::key server;
    server.curve = 13;
    {
        zel::auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(server);
        int32_t result = 1;
        pkc::ecc::generate_key_pair(result, server.private_key, server.public_key, d.get());
        ASSERT_EQ(result, 0);
    }
    tls::server_ecdh_params received;
    tls::ec_parameters& e = received.curve_params;
    e.curve_type = tls::ec_curve_type::explicit_prime;
    e.prime_p.append(v(constant_of(p256.p, p256.p_words)));
    e.a.append(v(constant_of(p256.a, p256.p_words)));
    e.b.append(v(constant_of(p256.b, p256.p_words)));
    e.base.push_back(0x04);
    e.base.append(v(constant_of(p256.x, p256.p_words)));
    e.base.append(v(constant_of(p256.y, p256.p_words)));
    e.order.append(v(constant_of(p256.n, p256.n_words)));
    e.cofactor.push_back(0x01);
    received.public_point.append(server.public_key.view());
    tls::security_parameters at_client = parameters_for(2), at_server = parameters_for(2);
    zel::byte_array client_point;
    ASSERT_TRUE(tls::client_ecdhe_exchange(at_client, received, client_point).is_none());
    ASSERT_TRUE(tls::server_ecdhe_exchange(at_server, client_point.view(), server).is_none());
    EXPECT_EQ(master_of(at_client), master_of(at_server));

    const auto refused = tls::alert::fatal(tls::alert_description::handshake_failure);
    tls::server_ecdh_params other = received;
    other.curve_params.cofactor.clear();
    other.curve_params.cofactor.append(v(from_hex("0100000000")));
    EXPECT_EQ(tls::client_ecdhe_exchange(at_client, other, client_point), refused);
    other = received;
    other.curve_params.curve_type = tls::ec_curve_type::explicit_char2;
    EXPECT_EQ(tls::client_ecdhe_exchange(at_client, other, client_point), refused);
    other = received;
    other.curve_params.curve_type = tls::ec_curve_type::named_curve;
    other.curve_params.named_curve = 29;  // x25519: not one of ours
    EXPECT_EQ(tls::client_ecdhe_exchange(at_client, other, client_point), refused);
}

TEST_F(TlsKeys, EcdheServerAgreesWithTheClientAndHidesBadPoints) {
    for (const curve_case& c : curves) {
        SCOPED_TRACE(c.python);
        pkc::ecc::key server;
        server.curve = c.id;
        {
            zel::auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(server);
            int32_t result = 1;
            pkc::ecc::generate_key_pair(result, server.private_key, server.public_key, d.get());
            ASSERT_EQ(result, 0);
        }
        tls::security_parameters at_client = parameters_for(2), at_server = parameters_for(2);
        zel::byte_array client_point;
        ASSERT_TRUE(tls::client_ecdhe_exchange(at_client, server, server.public_key.view(), client_point).is_none());
        EXPECT_TRUE(tls::server_ecdhe_exchange(at_server, client_point.view(), server).is_none());
        EXPECT_EQ(master_of(at_client), master_of(at_server));

        // A point off the curve: the client refuses it, the server derives a random secret.
        bytes off_curve = b(client_point.view());
        off_curve.back() ^= 1;
        zel::byte_array unused;
        EXPECT_EQ(tls::client_ecdhe_exchange(at_client, server, v(off_curve), unused),
                  tls::alert::fatal(tls::alert_description::handshake_failure));
        EXPECT_EQ(tls::client_ecdhe_exchange(at_client, server, view(), unused),
                  tls::alert::fatal(tls::alert_description::handshake_failure));
        bytes masters[2];
        for (bytes& m : masters) {
            tls::security_parameters p = parameters_for(2);
            EXPECT_TRUE(tls::server_ecdhe_exchange(p, v(off_curve), server).is_none());
            m = master_of(p);
        }
        EXPECT_NE(masters[0], masters[1]);
        EXPECT_NE(masters[0], master_of(at_server));
    }
    pkc::ecc::parameters unknown;
    unknown.curve = 99;
    tls::security_parameters p = parameters_for(2);
    zel::byte_array point;
    EXPECT_EQ(tls::client_ecdhe_exchange(p, unknown, v(from_hex("04")), point),
              tls::alert::fatal(tls::alert_description::handshake_failure));
}

}  // namespace
