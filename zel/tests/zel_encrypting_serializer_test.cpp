#include "zel_encrypting_serializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"
#include "zel_filesystem2_stream.h"
#include "zel_stream_memory.h"

using namespace zel_test;

namespace {

bytes patterned(size_t n, int seed) {
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 31 + 7 + seed) % 251);
    return out;
}

zel::array_const_ref<unsigned char> view(const bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }

zel::encryption_nonce nonce_of(const bytes& b) {
    zel::encryption_nonce n;
    std::copy(b.begin(), b.end(), n.bytes);
    return n;
}

// A seekable sink over a byte vector that takes at most `limit` bytes per write.
struct memory_sink final : zel::serializer, zel::seekable {
    bytes* data;
    int64_t at = 0;
    int32_t limit;
    memory_sink(bytes* d, int32_t l = 1 << 30) : data(d), limit(l) {}
    zel::seekable* seekable() override { return this; }
    int32_t write(zel::array_const_ref<unsigned char> in) override {
        const int32_t n = in.size() < limit ? in.size() : limit;
        if (data->size() < static_cast<size_t>(at + n)) data->resize(static_cast<size_t>(at + n));
        std::copy_n(in.data(), n, data->begin() + at);
        at += n;
        return n;
    }
    zel::optional<int64_t> remaining() override { return {}; }
    int64_t seek_set(int64_t p) override { return at = p; }
    int64_t seek_relative(int64_t d) override { return at += d; }
    int64_t seek_end(int64_t d) override { return at = static_cast<int64_t>(data->size()) + d; }
};

zel::serializer2 sink(bytes* data, int32_t limit = 1 << 30) {
    return zel::serializer2(zel::auto_ptr<zel::serializer>(new memory_sink(data, limit)));
}

zel::deserializer2 source(const bytes& data) {
    zel::byte_array copy(view(data));
    using reader = zel::hidden::blob_deserializer<zel::byte_array>;
    return zel::deserializer2(
        zel::auto_ptr<zel::deserializer>(new zel::deserializer2::model<reader>(reader(std::move(copy)))));
}

struct ctr_vector {
    const char* key;
    const char* nonce;
    size_t size;
    const char* ciphertext;
};

// AES-CTR of OpenSSL (through Python's cryptography package), initial counter block nonce || 0^8, over the
// plaintext patterned(size, 9).
const ctr_vector vectors[] = {
    {"0827466584a3c2e10524436281a0bfde", "0000000000000000", 40,
     "af411564ca540cdfc8e02ac357057150da63e61a1f8ab86881492d41e7afd3a92e6922073e9d12ca"},
    {"0928476685a4c3e20625446382a1c0df032241607f9ebddc", "0000000000000000", 33,
     "c960895210e3c821e8eea3c9f846e8ff33d69885457d03d5e376bb7fb92a758736"},
    {"0a29486786a5c4e30726456483a2c1e004234261809fbedd01203f5e7d9cbbda", "0102030405060708", 100,
     "c0c579812195d2a181e8330dbf1f88003af809e1a1931106aed6f40e0f3f55c783512d07eb27b12cc803c4c9ed49f33924a3a5757326ceb2"
     "3786d7451ebcc0972cae8a4cc62b21272facde8b1442af51fd411613bf298d61c6adb983a0407b01d4cf8d72"},
};

}  // namespace

TEST(EncryptingSerializer, WritesInAnyPiecesMatchCounterMode) {
    for (const ctr_vector& v : vectors) {
        SCOPED_TRACE(v.ciphertext);
        const bytes key = from_hex(v.key), plain = patterned(v.size, 9);
        const zel::encryption_nonce nonce = nonce_of(from_hex(v.nonce));
        for (const std::vector<size_t>& pieces :
             std::vector<std::vector<size_t>>{{v.size}, {7, 1, 32}, {1, 15, 16, 17}}) {
            bytes out;
            zel::serializer2 w = zel::encrypting_serializer::wrap(sink(&out), view(key), nonce);
            size_t at = 0;
            for (size_t p : pieces) {
                const size_t n = std::min(p, v.size - at);
                const bytes before(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + n));
                bytes piece = before;
                EXPECT_EQ(w->write(view(piece)), static_cast<int32_t>(n));
                EXPECT_EQ(piece, before);  // the caller's bytes stay untouched
                at += n;
            }
            if (at < v.size) w->write({plain.data() + at, static_cast<int32_t>(v.size - at)});
            EXPECT_EQ(to_hex(out), v.ciphertext);

            // The readers decipher it back, from any position.
            zel::deserializer2 r = zel::decrypting_deserializer::wrap(source(out), view(key), nonce);
            ASSERT_NE(r->seekable(), nullptr);
            EXPECT_EQ(r->seekable()->seek_set(17), 17);
            unsigned char byte = 0;
            ASSERT_EQ(r->read({&byte, 1}), 1);
            EXPECT_EQ(byte, plain[17]);
            r->seekable()->seek_set(0);
            bytes back(v.size);
            EXPECT_EQ(r->read({back.data(), static_cast<int32_t>(back.size())}), static_cast<int32_t>(v.size));
            EXPECT_EQ(back, plain);
        }
    }
}

TEST(EncryptingSerializer, AllFourLayersShareTheKeystream) {
    const bytes key = from_hex(vectors[0].key), plain = patterned(40, 9);
    // Without a nonce: the upload reader and the download writer of a transfer.
    bytes up(40);
    zel::deserializer2 r = zel::encrypting_deserializer::wrap(source(plain), view(key));
    ASSERT_EQ(r->read({up.data(), 40}), 40);
    EXPECT_EQ(to_hex(up), vectors[0].ciphertext);
    bytes down;
    zel::serializer2 w = zel::decrypting_serializer::wrap(sink(&down), view(key));
    w->write(view(up));
    EXPECT_EQ(down, plain);
}

TEST(EncryptingSerializer, ShortWritesResynchronise) {
    const bytes key = from_hex(vectors[2].key), plain = patterned(100, 9);
    bytes out;
    zel::serializer2 w =
        zel::encrypting_serializer::wrap(sink(&out, 13), view(key), nonce_of(from_hex(vectors[2].nonce)));
    size_t at = 0;
    while (at < plain.size()) {
        const int32_t n = w->write({plain.data() + at, static_cast<int32_t>(plain.size() - at)});
        ASSERT_GT(n, 0);
        at += static_cast<size_t>(n);
    }
    EXPECT_EQ(to_hex(out), vectors[2].ciphertext);
}

TEST(EncryptingSerializer, LayerOverAPositionedFileContinuesTheKeystream) {
    zel::test::temp_folder dir;
    const std::string file = dir / "blob";
    const bytes key = from_hex(vectors[2].key), plain = patterned(100, 9);
    const zel::encryption_nonce nonce = nonce_of(from_hex(vectors[2].nonce));
    namespace fs = zel::filesystem2::file;
    {
        fs::handle h;
        fs::open(h, std::string_view(file), fs::create_always | fs::write_access);
        zel::serializer2 w = zel::encrypting_serializer::wrap(fs::make_serializer(std::move(h)), view(key), nonce);
        w->write({plain.data(), 37});
    }
    {
        // Appending at 37: counter 2, keystream byte 5.
        fs::handle h;
        fs::open(h, std::string_view(file), fs::open_existing | fs::write_access);
        fs::seek_end(h, 0);
        zel::serializer2 w = zel::encrypting_serializer::wrap(fs::make_serializer(std::move(h)), view(key), nonce);
        w->write({plain.data() + 37, 63});
    }
    const std::string raw = zel::test::read_file(file);
    EXPECT_EQ(to_hex(raw), vectors[2].ciphertext);

    // OpenSSL deciphers the file on its own: the initial counter block is the nonce and 8 zero bytes.
    const std::string command = "openssl enc -d -aes-256-ctr -K " + std::string(vectors[2].key) + " -iv " +
                                std::string(vectors[2].nonce) + "0000000000000000 -in '" + file + "' -out '" +
                                dir / "plain" + "' 2>/dev/null";
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl missing";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(zel::test::read_file(dir / "plain"), std::string(plain.begin(), plain.end()));
}

TEST(EncryptingSerializer, NoncesSeparateTheKeystreamsOfVersions) {
    const bytes key = from_hex(vectors[2].key);
    const bytes version1 = patterned(64, 1), version2 = patterned(64, 2);
    const zel::encryption_nonce n1 = zel::encryption_nonce::generate(), n2 = zel::encryption_nonce::generate();
    EXPECT_NE(bytes(n1.bytes, n1.bytes + 8), bytes(n2.bytes, n2.bytes + 8));
    bytes c1, c2;
    zel::encrypting_serializer::wrap(sink(&c1), view(key), n1)->write(view(version1));
    zel::encrypting_serializer::wrap(sink(&c2), view(key), n2)->write(view(version2));
    // Under one keystream c1 ^ c2 would equal version1 ^ version2.
    int equal = 0;
    for (size_t i = 0; i < 64; ++i) equal += (c1[i] ^ c2[i]) == (version1[i] ^ version2[i]);
    EXPECT_LT(equal, 16);
    bytes back(64);
    zel::decrypting_deserializer::wrap(source(c2), view(key), n2)->read({back.data(), 64});
    EXPECT_EQ(back, version2);
    zel::decrypting_deserializer::wrap(source(c2), view(key))->read({back.data(), 64});  // no nonce: wrong bytes
    EXPECT_NE(back, version2);
}

TEST(EncryptingSerializer, WithoutInnerStream) {
    const bytes key = from_hex(vectors[0].key);
    zel::serializer2 w = zel::encrypting_serializer::wrap(zel::serializer2(), view(key), {});
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(w->write({b, 4}), 0);
    EXPECT_EQ(w->seekable(), nullptr);
    ASSERT_TRUE(w->remaining().has_value());
    EXPECT_EQ(*w->remaining(), 0);
    zel::deserializer2 r = zel::decrypting_deserializer::wrap(zel::deserializer2(), view(key));
    EXPECT_EQ(r->read({b, 4}), 0);
    EXPECT_EQ(r->seekable(), nullptr);
    EXPECT_EQ(*r->remaining(), 0);

    // A stream that cannot seek gives the layer no seekable face either.
    zel::serializer2 plain_sink(zel::auto_ptr<zel::serializer>(new zel::byte_array_serializer()));
    EXPECT_EQ(zel::encrypting_serializer::wrap(std::move(plain_sink), view(key), {})->seekable(), nullptr);
}

TEST(EncryptingSerializer, KeySizes) {
    for (int32_t size : {20, 40, 0, 15}) {
        try {
            zel::generate_encryption_key(size);
            FAIL() << size;
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(std::string(e.message().view()), "!is_valid_key_size(key_size)");
        }
        const bytes key(static_cast<size_t>(size));
        EXPECT_THROW(zel::encrypting_serializer(zel::serializer2(), view(key), {}), zel::general_exception);
        EXPECT_THROW(zel::decrypting_deserializer(zel::deserializer2(), view(key)), zel::general_exception);
    }
    for (int32_t size : {16, 24, 32}) {
        const zel::fixed_byte_array<32> a = zel::generate_encryption_key(size), b = zel::generate_encryption_key(size);
        EXPECT_EQ(a.size(), size);
        EXPECT_FALSE(a == b.view());
    }
}
