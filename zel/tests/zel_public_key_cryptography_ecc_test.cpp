#include "zel_public_key_cryptography_ecc.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"
#include "support/wycheproof.h"
#include "zel_hash_computer.h"
#include "zel_public_key_cryptography_ecc_key.h"

namespace {

using namespace zel::public_key_cryptography;
using zel::byte_block;
using zel::protected_byte_block;
using zel_test::bytes;
using zel_test::from_hex;
using U = zel::math::unbounded_unsigned_integer;
using view = zel::array_const_ref<unsigned char>;

view v(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }

ecc::curve_id curve_named(const std::string& name) {
    for (const auto& c : ecc::named_curves())
        if (name == c.name) return c.id;
    return 0;
}

zel::auto_ptr<ecc::domain> domain_of(ecc::curve_id id) {
    ecc::parameters p;
    p.curve = id;
    return ecc::create_domain(p);
}

int hash_id(const std::string& name) {
    if (name == "SHA-224") return 5;
    if (name == "SHA-256") return 6;
    if (name == "SHA-384") return 7;
    if (name == "SHA-512") return 8;
    return 0;
}

bytes digest_of(int id, const bytes& message) {
    zel::hash::computer h(id);
    h.put(v(message));
    const auto d = h.finish();
    return bytes(d.begin(), d.end());
}

protected_byte_block secret_of(const bytes& b) {
    protected_byte_block k;
    k.assign(v(b));
    return k;
}

bytes plain(const protected_byte_block& k) {
    protected_byte_block::access a(k);
    return bytes(a.view().begin(), a.view().end());
}

// Every curve of the catalogue: keys made here sign and verify, agree on one secret, and a changed digest
// fails; the secret has the length of p.
TEST(Ecc, GeneratedKeysSignVerifyAndAgreeOnEveryCurve) {
    for (const auto& c : ecc::named_curves()) {
        SCOPED_TRACE(c.name);
        auto d = domain_of(c.id);
        ASSERT_TRUE(d);
        int32_t result = -1;
        protected_byte_block a_private, b_private;
        byte_block a_public, b_public;
        ecc::generate_key_pair(result, a_private, a_public, d.get());
        ASSERT_EQ(result, 0);
        ecc::generate_key_pair(result, b_private, b_public, d.get());
        ASSERT_EQ(result, 0);
        const int p_bytes = (c.p_bits + 7) / 8;
        EXPECT_EQ(a_public.size(), 1 + 2 * p_bytes);
        bytes digest = digest_of(6, bytes{1, 2, 3});
        ecc::signature sig;
        ecc::ecdsa_sign(result, sig, v(digest), a_private, d.get());
        ASSERT_EQ(result, 0);
        const int n_bytes = (U::bit_length({c.n, c.n_words}) + 7) / 8;
        EXPECT_EQ(sig.r.size(), n_bytes);
        EXPECT_EQ(sig.s.size(), n_bytes);
        ecc::ecdsa_verify(result, sig, v(digest), a_public, d.get());
        EXPECT_EQ(result, 0);
        digest[0] ^= 1;
        ecc::ecdsa_verify(result, sig, v(digest), a_public, d.get());
        EXPECT_EQ(result, 1);
        protected_byte_block s1, s2;
        ecc::ecdh_shared_secret(result, s1, a_private, b_public, d.get());
        ASSERT_EQ(result, 0);
        ecc::ecdh_shared_secret(result, s2, b_private, a_public, d.get());
        ASSERT_EQ(result, 0);
        EXPECT_EQ(plain(s1), plain(s2));
        EXPECT_EQ(s1.size(), p_bytes);
    }
}

// The constant-time multiplication agrees with the exact variable-time one, for scalars around the order and
// random ones, on every curve; n * G is the point at infinity both ways.
TEST(Ecc, SecretAndPublicMultiplicationAgree) {
    for (const auto& c : ecc::named_curves()) {
        SCOPED_TRACE(c.name);
        auto d = domain_of(c.id);
        const U& n = d->order_field->modulus();
        EXPECT_TRUE(d->group->is_on_curve(d->base_point));
        EXPECT_TRUE(d->group->multiply(d->base_point, n).at_infinity);
        EXPECT_TRUE(d->group->multiply_public(d->base_point, n).at_infinity);
        U k;
        for (int i = 0; i < 4; ++i) {
            if (i == 0) {
                k = n;
                U::subtract_word(k.words(), 1);
            } else if (i == 1) {
                k.assign_word(1);
            } else {
                d->order_field->random_nonzero(k);
            }
            const ecc::point a = d->group->multiply(d->base_point, k);
            const ecc::point b = d->group->multiply_public(d->base_point, k);
            ASSERT_FALSE(a.at_infinity);
            EXPECT_EQ(U::compare(a.x.words(), b.x.words()), 0);
            EXPECT_EQ(U::compare(a.y.words(), b.y.words()), 0);
            EXPECT_TRUE(d->group->is_on_curve(a));
        }
    }
}

TEST(Ecc, CofactorsAndCurveIdentifiers) {
    for (const auto& c : ecc::named_curves()) EXPECT_EQ(domain_of(c.id)->cofactor, (c.id == 2 || c.id == 4) ? 4u : 1u);
    EXPECT_FALSE(domain_of(23));
    EXPECT_EQ(ecc::curve_from_tls_code(23), 13u);
    EXPECT_EQ(ecc::curve_from_tls_code(26), 19u);
    EXPECT_EQ(ecc::curve_from_tls_code(28), 22u);
    EXPECT_EQ(ecc::curve_from_tls_code(29), 0u);
    ecc::curve_id id = 0;
    const uint32_t p256[] = {1, 2, 840, 10045, 3, 1, 7};
    const uint32_t bp512[] = {1, 3, 36, 3, 3, 2, 8, 1, 1, 13};
    const uint32_t unknown[] = {1, 3, 132, 0, 36};
    EXPECT_TRUE(ecc::curve_from_oid({p256, 7}, id));
    EXPECT_EQ(id, 13u);
    EXPECT_TRUE(ecc::curve_from_oid({bp512, 10}, id));
    EXPECT_EQ(id, 22u);
    EXPECT_FALSE(ecc::curve_from_oid({unknown, 5}, id));
    zel::array<uint32_t> arcs;
    EXPECT_FALSE(ecc::curve_oid(0, arcs));
    EXPECT_FALSE(ecc::curve_oid(23, arcs));
}

TEST(Ecc, PrivateKeysOutsideTheOrderAreRefused) {
    auto d = domain_of(13);
    bytes n_bytes(32);
    U::to_bytes({n_bytes.data(), 32}, d->order_field->modulus().words());
    bytes n_minus_1 = n_bytes;
    n_minus_1[31] -= 1;
    const bytes digest(32, 7);
    int32_t result = -1;
    ecc::signature sig;
    protected_byte_block secret;
    byte_block pub;
    ecc::generate_key_pair(result, secret, pub, d.get());
    for (const bytes& k : {bytes{0}, n_bytes, bytes(40, 0xFF)}) {
        ecc::ecdsa_sign(result, sig, v(digest), secret_of(k), d.get());
        EXPECT_EQ(result, 2);
        ecc::ecdh_shared_secret(result, secret, secret_of(k), pub, d.get());
        EXPECT_EQ(result, 2);
    }
    ecc::ecdsa_sign(result, sig, v(digest), secret_of(n_minus_1), d.get());
    EXPECT_EQ(result, 0);
    ecc::ecdsa_sign(result, sig, view(), secret_of(n_minus_1), d.get());
    EXPECT_EQ(result, 4);
    ecc::ecdsa_sign(result, sig, v(digest), secret_of(n_minus_1), nullptr);
    EXPECT_EQ(result, 1);
    const unsigned char infinity = 0;
    ecc::ecdsa_verify(result, sig, v(digest), view(&infinity, 1), d.get());
    EXPECT_EQ(result, 3);
}

// A point of order 2 or 4 on a cofactor-4 curve is refused as a peer key.
TEST(Ecc, SmallOrderPeerPointsAreRefused) {
    for (ecc::curve_id id : {2u, 4u}) {
        auto d = domain_of(id);
        const U& p = d->group->modulus();
        // Search x for a point of order dividing 4 (n * Q at infinity fails for such points; h * Q of a random
        // point has order n or less, so take Q = n * R instead).
        U x;
        x.assign_word(1);
        ecc::point q;
        for (;;) {
            q.at_infinity = false;
            q.x = x;
            q.y.assign_word(0);
            if (d->group->decompress(q)) break;
            x.add_small(1);
        }
        const ecc::point small = d->group->multiply_public(q, d->order_field->modulus());
        if (small.at_infinity) continue;
        const int length = (U::bit_length(p.words()) + 7) / 8;
        bytes encoded(1 + 2 * length);
        encoded[0] = 4;
        U::to_bytes({encoded.data() + 1, length}, small.x.words());
        U::to_bytes({encoded.data() + 1 + length, length}, small.y.words());
        int32_t result = -1;
        protected_byte_block secret, mine;
        byte_block pub;
        ecc::generate_key_pair(result, mine, pub, d.get());
        ecc::ecdh_shared_secret(result, secret, mine, v(encoded), d.get());
        EXPECT_EQ(result, 3) << id;
    }
}

TEST(EccSignature, ReadsStrictDerOnly) {
    struct {
        const char* hex;
        bool ok;
    } cases[] = {
        {"020101020102", true},     {"02020080020101", true},  // leading zero needed for the top bit
        {"0202000102 0101", false},                            // non-minimal INTEGER
        {"020180020101", false},                               // negative
        {"0200020101", false},                                 // empty INTEGER
        {"02810101020101", false},                             // long-form length for a short content
        {"020101020101 00", false},                            // trailing octet
        {"020101", false},                                     // s missing
        {"020101030101", false},                               // wrong tag
    };
    for (const auto& c : cases) {
        std::string hex;
        for (const char* p = c.hex; *p; ++p)
            if (*p != ' ') hex += *p;
        const bytes content = from_hex(hex);
        ecc::signature sig;
        EXPECT_EQ(sig.read(v(content)), c.ok) << c.hex;
    }
    ecc::signature sig;
    bytes r(32, 0x11);
    r[0] = 0x80;
    sig.r.assign(v(r));
    sig.s.assign(v(bytes{0, 0, 5}));
    zel::array<unsigned char> out;
    sig.write(out);
    EXPECT_EQ(out[1], 33);
    EXPECT_EQ(out[2], 0);
    ecc::signature back;
    ASSERT_TRUE(back.read(out));
    EXPECT_EQ(back.r.size(), 33);
    EXPECT_EQ(back.s.size(), 1);
}

TEST(Ecc, DigestToIntegerKeepsTheLeftmostBits) {
    const bytes digest = from_hex("ffeeddccbbaa99887766554433221100");
    U e = ecc::digest_to_integer(12, v(digest));
    EXPECT_EQ(e.words()[e.word_count() - 1], 0xFFEu);
    e = ecc::digest_to_integer(256, v(digest));
    EXPECT_EQ(e.words()[e.word_count() - 1], 0x33221100u);
}

void check_ecdsa_file(const std::string& file) {
    const bool p1363 = file.find("p1363") != std::string::npos;
    int checked = 0;
    for (const auto& c : zel_test::read_wycheproof("wycheproof/" + file)) {
        SCOPED_TRACE(file + " tcId " + c["tcId"]);
        ecc::key k;
        k.curve = curve_named(c["group.key.curve"]);
        ASSERT_NE(k.curve, 0u);
        k.public_key.assign(v(from_hex(c["group.key.uncompressed"])));
        auto d = ecc::create_domain(k);
        ASSERT_TRUE(d);
        const bytes sig_bytes = from_hex(c["sig"]);
        ecc::signature sig;
        bool read = true;
        if (p1363) {
            const int n_bytes = (U::bit_length(d->order_field->modulus().words()) + 7) / 8;
            read = static_cast<int>(sig_bytes.size()) == 2 * n_bytes;
            if (read) {
                sig.r.assign(view(sig_bytes.data(), n_bytes));
                sig.s.assign(view(sig_bytes.data() + n_bytes, n_bytes));
            }
        } else {
            read = sig.read_sequence(v(sig_bytes));
        }
        int32_t result = -1;
        if (read) {
            const bytes digest = digest_of(hash_id(c["group.sha"]), from_hex(c["msg"]));
            ecc::ecdsa_verify(result, sig, v(digest), k.public_key, d.get());
        }
        const bool accepted = read && result == 0;
        if (c.valid()) {
            EXPECT_TRUE(accepted);
        }
        if (c.invalid()) {
            EXPECT_FALSE(accepted);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

class EccWycheproofEcdsa : public testing::TestWithParam<const char*> {};

TEST_P(EccWycheproofEcdsa, File) { check_ecdsa_file(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, EccWycheproofEcdsa,
                         testing::Values("ecdsa_brainpoolP256r1_sha256_test.json",
                                         "ecdsa_brainpoolP384r1_sha384_test.json",
                                         "ecdsa_brainpoolP512r1_sha512_test.json", "ecdsa_secp224r1_sha224_test.json",
                                         "ecdsa_secp256k1_sha256_test.json", "ecdsa_secp256r1_sha256_p1363_test.json",
                                         "ecdsa_secp256r1_sha256_test.json", "ecdsa_secp256r1_sha512_test.json",
                                         "ecdsa_secp384r1_sha256_test.json", "ecdsa_secp384r1_sha384_test.json",
                                         "ecdsa_secp521r1_sha512_test.json"));

void check_ecdh_file(const std::string& file) {
    const bool raw_point = file.find("ecpoint") != std::string::npos;
    for (const auto& c : zel_test::read_wycheproof("wycheproof/" + file)) {
        SCOPED_TRACE(file + " tcId " + c["tcId"]);
        ecc::key mine;
        mine.curve = curve_named(c["group.curve"]);
        ASSERT_NE(mine.curve, 0u);
        const bytes peer_bytes = from_hex(c["public"]);
        bool read = true;
        byte_block peer_point;
        if (raw_point) {
            peer_point.assign(v(peer_bytes));
        } else {
            x509::subject_public_key_info info;
            zel::asn1::bytes_view der = v(peer_bytes);
            ecc::key peer;
            read =
                info.read(der) && der.empty() && peer.read_subject_public_key_info(info) && peer.same_parameters(mine);
            peer_point = peer.public_key;
        }
        int32_t result = -1;
        protected_byte_block secret;
        if (read) {
            auto d = ecc::create_domain(mine);
            ecc::ecdh_shared_secret(result, secret, secret_of(from_hex(c["private"])), peer_point, d.get());
        }
        const bool accepted = read && result == 0;
        if (c.valid()) {
            EXPECT_TRUE(accepted);
            if (accepted) {
                EXPECT_EQ(zel_test::to_hex(plain(secret)), c["shared"]);
            }
        }
        if (c.invalid()) {
            EXPECT_FALSE(accepted);
        }
    }
}

class EccWycheproofEcdh : public testing::TestWithParam<const char*> {};

TEST_P(EccWycheproofEcdh, File) { check_ecdh_file(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, EccWycheproofEcdh,
                         testing::Values("ecdh_brainpoolP224r1_test.json", "ecdh_brainpoolP256r1_test.json",
                                         "ecdh_brainpoolP320r1_test.json", "ecdh_brainpoolP384r1_test.json",
                                         "ecdh_brainpoolP512r1_test.json", "ecdh_secp224r1_ecpoint_test.json",
                                         "ecdh_secp224r1_test.json", "ecdh_secp256k1_test.json",
                                         "ecdh_secp256r1_ecpoint_test.json", "ecdh_secp256r1_test.json",
                                         "ecdh_secp384r1_ecpoint_test.json", "ecdh_secp384r1_test.json",
                                         "ecdh_secp521r1_ecpoint_test.json", "ecdh_secp521r1_test.json"));

}  // namespace
