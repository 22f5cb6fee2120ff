#include "zel_public_key_cryptography_ecc_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"
#include "zel_hash_computer.h"
#include "zel_public_key_cryptography_ecc.h"

namespace {

using namespace zel::public_key_cryptography;
using zel::byte_block;
using zel::protected_byte_block;
using zel_test::bytes;
using zel_test::from_hex;
using U = zel::math::unbounded_unsigned_integer;
using view = zel::array_const_ref<unsigned char>;

view v(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }

bytes material(const std::string& name) {
    const std::string text = zel::test::read_file(zel_test::test_data_path("ecc/" + name));
    return bytes(text.begin(), text.end());
}

// OpenSSL's names of the catalogue curves, in identifier order.
const char* const openssl_names[] = {
    "secp112r1",       "secp112r2",       "secp128r1",       "secp128r2",       "secp160k1",       "secp160r1",
    "secp160r2",       "secp192k1",       "prime192v1",      "secp224k1",       "secp224r1",       "secp256k1",
    "prime256v1",      "secp384r1",       "secp521r1",       "brainpoolP160r1", "brainpoolP192r1", "brainpoolP224r1",
    "brainpoolP256r1", "brainpoolP320r1", "brainpoolP384r1", "brainpoolP512r1"};

// The content of the SEQUENCE at the front of der.
view sequence_content(view der) {
    view content;
    EXPECT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, der, content));
    return content;
}

bool read_element_parameters(ecc::key& k, view der) {
    uint32_t tag;
    int32_t length;
    return zel::asn1::consume_identifier(tag, der) && zel::asn1::consume_length(length, der) &&
           k.read_parameters(tag, view(der.data(), length));
}

bool read_spki(ecc::key& k, view der) {
    x509::subject_public_key_info info;
    return info.read(der) && k.read_subject_public_key_info(info);
}

bool read_pkcs8(ecc::key& k, view der) {
    private_key_info info;
    view content = sequence_content(der);
    return info.read(content) && k.read_private_key_info(info);
}

bytes plain(const protected_byte_block& k) {
    protected_byte_block::access a(k);
    return bytes(a.view().begin(), a.view().end());
}

bytes der_of(const zel::array<unsigned char>& a) { return bytes(a.begin(), a.end()); }

// The public key of the record's private key, by our own arithmetic.
bytes public_from_private(const ecc::key& k) {
    auto d = ecc::create_domain(k);
    EXPECT_TRUE(d);
    if (!d) return {};
    U scalar((k.private_key.size() + 3) / 4 + 1);
    {
        protected_byte_block::access a(k.private_key);
        U::from_bytes(scalar.words(), a.view());
    }
    const ecc::point q = d->group->multiply(d->base_point, scalar);
    const int length = (U::bit_length(d->group->modulus().words()) + 7) / 8;
    bytes out(1 + 2 * length);
    out[0] = 4;
    U::to_bytes({out.data() + 1, length}, q.x.words());
    U::to_bytes({out.data() + 1 + length, length}, q.y.words());
    return out;
}

// OpenSSL's parameters, keys and secrets of every curve against our constants, readers and writers.
TEST(EccKeyOpenssl, ParametersKeysAndSecretsOfEveryCurve) {
    for (ecc::curve_id id = 1; id <= 22; ++id) {
        const std::string c = openssl_names[id - 1];
        SCOPED_TRACE(c);
        // Named parameters: read, and written back byte for byte.
        ecc::key named;
        const bytes named_der = material(c + ".named.der");
        ASSERT_TRUE(read_element_parameters(named, v(named_der)));
        EXPECT_EQ(named.curve, id);
        zel::array<unsigned char> written;
        named.write_der(written);
        EXPECT_EQ(der_of(written), named_der);

        // Explicit parameters carry our constants and compute like the named curve.
        ecc::key expl;
        const bytes explicit_der = material(c + ".explicit.der");
        ASSERT_TRUE(read_element_parameters(expl, v(explicit_der)));
        ASSERT_EQ(expl.curve, 0u);
        const ecc::named_curve& nc = *ecc::find_named_curve(id);
        U value;
        ecc::load_constant(value, id, ecc::curve_constant::p);
        U read((expl.prime.size() + 3) / 4 + 1);
        U::from_bytes(read.words(), expl.prime.view());
        EXPECT_EQ(U::compare(read.words(), value.words()), 0);
        ecc::load_constant(value, id, ecc::curve_constant::n);
        U::from_bytes(read.words(), expl.order.view());
        EXPECT_EQ(U::compare(read.words(), value.words()), 0);
        EXPECT_EQ(expl.cofactor, nc.cofactor);
        auto d = ecc::create_domain(expl);
        ASSERT_TRUE(d);
        auto dn = ecc::create_domain(named);
        EXPECT_EQ(U::compare(d->base_point.x.words(), dn->base_point.x.words()), 0);
        EXPECT_EQ(U::compare(d->base_point.y.words(), dn->base_point.y.words()), 0);
        EXPECT_EQ(U::compare(d->group->coefficient_a().words(), dn->group->coefficient_a().words()), 0);
        EXPECT_EQ(U::compare(d->group->coefficient_b().words(), dn->group->coefficient_b().words()), 0);
        // The explicit writer gives what the reader takes back.
        written.clear();
        expl.write_der(written);
        ecc::key again;
        ASSERT_TRUE(read_element_parameters(again, written));
        EXPECT_TRUE(again.same_parameters(expl));
        // OpenSSL's encoding carries the seed of the curves that have one, which is not kept; the others match
        // byte for byte (the k1 and the brainpool curves).
        if (c.find("k1") != std::string::npos || c.find("brainpool") != std::string::npos) {
            EXPECT_EQ(der_of(written), explicit_der);
        }

        // PKCS #8 and SEC 1 forms of one key agree; the public key is d * G.
        ecc::key from_pkcs8, from_sec1, from_explicit_sec1;
        ASSERT_TRUE(read_pkcs8(from_pkcs8, v(material(c + ".key.pkcs8.der"))));
        EXPECT_EQ(from_pkcs8.curve, id);
        ASSERT_TRUE(from_sec1.read_private_key(sequence_content(v(material(c + ".key.sec1.der")))));
        EXPECT_EQ(from_sec1.curve, id);
        EXPECT_EQ(plain(from_sec1.private_key), plain(from_pkcs8.private_key));
        EXPECT_EQ(from_sec1.public_key, from_pkcs8.public_key);
        const bytes public_key(from_pkcs8.public_key.view().begin(), from_pkcs8.public_key.view().end());
        EXPECT_EQ(public_from_private(from_pkcs8), public_key);
        ASSERT_TRUE(from_explicit_sec1.read_private_key(sequence_content(v(material(c + ".key.explicit.sec1.der")))));
        EXPECT_EQ(from_explicit_sec1.curve, 0u);
        EXPECT_EQ(public_from_private(from_explicit_sec1), public_key);

        // Our SubjectPublicKeyInfo and ECPrivateKey are OpenSSL's.
        written.clear();
        from_pkcs8.subject_public_key_info().write(written);
        EXPECT_EQ(der_of(written), material(c + ".key.spki.der"));
        written.clear();
        from_sec1.write_private_key(written);
        ecc::key reread;
        ASSERT_TRUE(reread.read_private_key(written));
        EXPECT_EQ(plain(reread.private_key), plain(from_sec1.private_key));
        EXPECT_EQ(reread.curve, id);

        // The secret OpenSSL derived with the peer.
        ecc::key peer;
        ASSERT_TRUE(read_spki(peer, v(material(c + ".peer.spki.der"))));
        EXPECT_TRUE(peer.same_parameters(from_pkcs8));
        int32_t result = -1;
        protected_byte_block secret;
        auto key_domain = ecc::create_domain(from_pkcs8);
        ecc::ecdh_shared_secret(result, secret, from_pkcs8.private_key, peer.public_key, key_domain.get());
        ASSERT_EQ(result, 0);
        EXPECT_EQ(plain(secret), material(c + ".shared.bin"));
    }
}

int hash_id(const std::string& name) {
    if (name == "sha1") return 4;
    if (name == "sha224") return 5;
    if (name == "sha256") return 6;
    if (name == "sha384") return 7;
    return 8;
}

// Signatures both ways with each hash: OpenSSL's verify here, ours verify with `openssl dgst -verify`.
TEST(EccKeyOpenssl, EcdsaSignaturesBothWays) {
    const bytes message = material("message.txt");
    zel::test::temp_folder folder;
    zel::test::write_file(folder / "message.txt", std::string(message.begin(), message.end()));
    for (const char* c : {"prime256v1", "secp384r1", "secp521r1", "secp256k1", "brainpoolP256r1"}) {
        ecc::key k;
        ASSERT_TRUE(read_pkcs8(k, v(material(std::string(c) + ".key.pkcs8.der"))));
        const bytes spki = material(std::string(c) + ".key.spki.der");
        zel::test::write_file(folder / "key.der", std::string(spki.begin(), spki.end()));
        auto d = ecc::create_domain(k);
        for (const char* h : {"sha1", "sha224", "sha256", "sha384", "sha512"}) {
            SCOPED_TRACE(std::string(c) + " " + h);
            zel::hash::computer hash(hash_id(h));
            hash.put(v(message));
            const auto digest = hash.finish();
            const bytes digest_bytes(digest.begin(), digest.end());
            ecc::signature theirs;
            ASSERT_TRUE(theirs.read_sequence(v(material(std::string(c) + "." + h + ".sig"))));
            int32_t result = -1;
            ecc::ecdsa_verify(result, theirs, v(digest_bytes), k.public_key, d.get());
            EXPECT_EQ(result, 0);

            ecc::signature ours;
            ecc::ecdsa_sign(result, ours, v(digest_bytes), k.private_key, d.get());
            ASSERT_EQ(result, 0);
            zel::array<unsigned char> der;
            zel::asn1::append_identifier(der, zel::asn1::tag_sequence);
            der.push_back(0);
            der.push_back(0);
            const int32_t start = der.size();
            ours.write(der);
            zel::asn1::insert_length(der, start);
            zel::test::write_file(folder / "ours.sig", std::string(der.begin(), der.end()));
            const std::string command = std::string("openssl dgst -") + h + " -keyform DER -verify '" +
                                        (folder / "key.der") + "' -signature '" + (folder / "ours.sig") + "' '" +
                                        (folder / "message.txt") + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0);
        }
    }
}

// Compressed points on the two curves whose primes take the other square roots (p = 5 and 1 mod 8).
TEST(EccKeyOpenssl, CompressedPublicKeysDecompress) {
    for (const char* c : {"secp224k1", "secp224r1"}) {
        SCOPED_TRACE(c);
        ecc::key compressed, full;
        ASSERT_TRUE(read_spki(compressed, v(material(std::string(c) + ".key.compressed.spki.der"))));
        ASSERT_TRUE(read_spki(full, v(material(std::string(c) + ".key.spki.der"))));
        ASSERT_EQ(compressed.public_key.size(), 29);
        auto d = ecc::create_domain(full);
        ecc::point a, b;
        ASSERT_TRUE(ecc::decode_point(a, compressed.public_key, *d));
        ASSERT_TRUE(ecc::decode_point(b, full.public_key, *d));
        EXPECT_EQ(U::compare(a.y.words(), b.y.words()), 0);
        // The other parity gives p - y.
        bytes flipped(compressed.public_key.view().begin(), compressed.public_key.view().end());
        flipped[0] ^= 1;
        ecc::point other;
        ASSERT_TRUE(ecc::decode_point(other, v(flipped), *d));
        U sum(other.y);
        sum.add(a.y.words());
        EXPECT_EQ(U::compare(sum.words(), d->group->modulus().words()), 0);
    }
}

TEST(EccParameters, WriterFallsBackToNull) {
    struct {
        const char* name;
        ecc::curve_id curve;
        bool prime;
        bool all_explicit;
        int32_t cofactor;
        const char* der;
    } cases[] = {
        {"named secp256r1", 13, false, false, 0, "06082a8648ce3d030107"},
        {"named with a prime", 5, true, false, 0, "0500"},
        {"explicit without order", 0, true, false, 0, "0500"},
        {"named with a cofactor", 13, false, false, 1, "0500"},
        {"nothing", 0, false, false, 0, "0500"},
    };
    for (const auto& c : cases) {
        ecc::parameters p;
        p.curve = c.curve;
        p.cofactor = c.cofactor;
        if (c.prime) p.prime.assign(v(bytes{7}));
        zel::array<unsigned char> out;
        p.write_der(out);
        EXPECT_EQ(zel_test::to_hex(der_of(out)), c.der) << c.name;
    }
}

TEST(EccKey, ReadParametersEdgeCases) {
    ecc::key k;
    EXPECT_TRUE(k.read_parameters(5, view()));
    EXPECT_FALSE(k.has_valid_parameters());
    EXPECT_FALSE(ecc::create_domain(k));
    const uint32_t unknown_oid[] = {1, 3, 132, 0, 36};
    zel::array<unsigned char> oid;
    zel::asn1::append_oid(oid, {unknown_oid, 5});
    EXPECT_FALSE(k.read_parameters(zel::asn1::tag_object_identifier, oid));
    EXPECT_FALSE(k.read_parameters(zel::asn1::tag_integer, view()));

    // secp224r1 explicit: with a characteristic-two field, without the cofactor, with the seed.
    const bytes explicit_der = material("secp224r1.explicit.der");
    const view content = sequence_content(v(explicit_der));
    ASSERT_TRUE(k.read_parameters(zel::asn1::tag_sequence, content));
    EXPECT_EQ(k.cofactor, 1);
    bytes two = explicit_der;
    // The prime-field OID 1.2.840.10045.1.1 becomes characteristic-two 1.2.840.10045.1.2.
    for (size_t i = 0; i + 7 < two.size(); ++i)
        if (two[i] == 0x2a && two[i + 1] == 0x86 && two[i + 2] == 0x48 && two[i + 5] == 0x01 && two[i + 6] == 0x01) {
            two[i + 6] = 0x02;
            break;
        }
    ecc::key t;
    EXPECT_FALSE(t.read_parameters(zel::asn1::tag_sequence, sequence_content(v(two))));
    // Without the cofactor: the last element (02 01 01) dropped and the SEQUENCE shortened.
    bytes no_cofactor(content.begin(), content.end() - 3);
    EXPECT_FALSE(t.read_parameters(zel::asn1::tag_sequence, v(no_cofactor)));
}

TEST(EccKey, PrivateKeysMergeOnlyWhenConsistent) {
    const bytes p384 = material("secp384r1.key.sec1.der");
    ecc::key k;
    k.curve = 13;
    EXPECT_FALSE(k.read_private_key(sequence_content(v(p384))));
    EXPECT_TRUE(k.private_key.empty());
    ecc::key empty;
    ASSERT_TRUE(empty.read_private_key(sequence_content(v(p384))));
    EXPECT_EQ(empty.curve, 14u);

    // Version and private key only: the private key is replaced, nothing else.
    ecc::key named;
    named.curve = 13;
    const bytes bare = from_hex("020101040105");
    ASSERT_TRUE(named.read_private_key(v(bare)));
    EXPECT_EQ(plain(named.private_key), bytes{5});
    EXPECT_TRUE(named.public_key.empty());

    zel::array<unsigned char> out;
    named.write_private_key(out);
    EXPECT_EQ(zel_test::to_hex(der_of(out)), "020101040105a00a06082a8648ce3d030107");
}

TEST(EccKey, SubjectPublicKeyInfoNeedsParametersAndWholeOctets) {
    const bytes spki = material("prime256v1.key.spki.der");
    x509::subject_public_key_info info;
    view der = v(spki);
    ASSERT_TRUE(info.read(der));
    ecc::key k;
    info.public_key.unused_bits = 1;
    EXPECT_FALSE(k.read_subject_public_key_info(info));
    info.public_key.unused_bits = 0;
    const byte_block parameters = info.algorithm.parameters;
    info.algorithm.parameters = byte_block();
    EXPECT_FALSE(k.read_subject_public_key_info(info));
    info.algorithm.parameters = parameters;
    ecc::key other;
    other.curve = 14;
    EXPECT_FALSE(other.read_subject_public_key_info(info));
    EXPECT_TRUE(k.read_subject_public_key_info(info));
    EXPECT_EQ(k.curve, 13u);
}

TEST(EccKey, Pkcs8CurvesMustAgree) {
    // PKCS #8 naming secp256r1 around an ECPrivateKey whose [0] names secp384r1.
    const bytes p384 = material("secp384r1.key.sec1.der");
    private_key_info info;
    const uint32_t ec[] = {1, 2, 840, 10045, 2, 1};
    info.algorithm.algorithm.assign({ec, 6});
    info.algorithm.parameters.assign(v(from_hex("06082a8648ce3d030107")));
    info.private_key.assign(v(p384));
    ecc::key k;
    EXPECT_FALSE(k.read_private_key_info(info));
    info.algorithm.parameters.assign(v(from_hex("06052b81040022")));
    EXPECT_TRUE(k.read_private_key_info(info));
    EXPECT_EQ(k.curve, 14u);
}

}  // namespace
