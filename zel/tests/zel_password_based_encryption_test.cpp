#include "zel_password_based_encryption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "support/crypto_test_support.h"
#include "zel_aead_gcm.h"
#include "zel_key_derivation_function_argon2.h"

using namespace zel_test;
namespace pbe = zel::password_based_encryption;
using view = zel::array_const_ref<unsigned char>;
using gcm = zel::block_cipher_mode_of_operation::aead::gcm_optimized1<zel::aes_optimized2>;

namespace {

view as_view(const bytes& b) { return view(b.data(), static_cast<int32_t>(b.size())); }

const char key_mode_header[] = "Version: 1\nCipher: AES_128_GCM\nDataSaltSizeInBytes: 12\nAuthTagSizeInBytes: 16\n\n";
const char default_password_header[] =
    "Version: 1\nPbkdf: Argon2i\nDegreeOfParallelism: 1\nMemorySizeInKBytes: 32768\nIterationCount: 3\n"
    "PasswordSaltSizeInBytes: 8\nCipher: AES_128_GCM\nDataSaltSizeInBytes: 12\nAuthTagSizeInBytes: 16\n\n";

// Opens the body behind the header: data salt, ciphertext, tag; returns the padded plaintext.
bytes open_body(const unsigned char* body, size_t body_size, const bytes& key, size_t data_salt) {
    EXPECT_GE(body_size, data_salt + 16);
    auto cipher = std::make_unique<gcm>(as_view(key));
    bytes text(body + data_salt, body + body_size - 16);
    const bool ok =
        cipher->decrypt(view(body, static_cast<int32_t>(data_salt)), {text.data(), static_cast<int32_t>(text.size())},
                        view(body + body_size - 16, 16), nullptr, 0);
    EXPECT_TRUE(ok);
    return text;
}

}  // namespace

TEST(PasswordBasedEncryption, KeyModePadsToMultiplesOf256InFrontOfTheData) {
    const bytes key = pattern(16);
    struct row {
        size_t data;
        size_t padded;
        unsigned char last;
    };
    for (const row r : {row{0, 256, 255}, row{254, 256, 1}, row{255, 512, 0}, row{10, 256, 245}}) {
        const bytes data = pattern(r.data + 3);
        zel::string out;
        ASSERT_TRUE(pbe::encrypt(out, view(data.data() + 3, static_cast<int32_t>(r.data)), as_view(key),
                                 pbe::key_parameters{12}));
        const size_t header = sizeof key_mode_header - 1;
        ASSERT_EQ(std::string(out.data(), header), key_mode_header);
        ASSERT_EQ(static_cast<size_t>(out.size()), header + 12 + r.padded + 16);
        const bytes padded = open_body(reinterpret_cast<const unsigned char*>(out.data()) + header,
                                       static_cast<size_t>(out.size()) - header, key, 12);
        ASSERT_EQ(padded.size(), r.padded);
        EXPECT_EQ(padded.back(), r.last);
        EXPECT_EQ(bytes(padded.end() - 1 - static_cast<long>(r.data), padded.end() - 1),
                  bytes(data.begin() + 3, data.end()));
    }
}

TEST(PasswordBasedEncryption, PasswordModeWithTheDefaults) {
    const bytes password = from_text("another credential"), data = pattern(10);
    zel::string out("already here;");
    pbe::parameters p = pbe::password_parameters{};
    ASSERT_TRUE(pbe::encrypt(out, as_view(data), as_view(password), std::move(p)));
    EXPECT_EQ(p.index(), pbe::parameters::npos);
    const std::string text(out.data(), static_cast<size_t>(out.size()));
    const std::string header = std::string("already here;") + default_password_header;
    ASSERT_EQ(text.substr(0, header.size()), header);
    ASSERT_EQ(text.size(), header.size() + 8 + 12 + 256 + 16);
    const auto* body = reinterpret_cast<const unsigned char*>(out.data()) + header.size();
    // The key is Argon2i of the password with the password salt that precedes the data salt.
    zel::key_derivation_function::argon2 kdf;
    kdf.type = 1;
    kdf.lanes = 1;
    kdf.memory_kib = 32768;
    kdf.passes = 3;
    bytes key(16);
    kdf.derive({key.data(), 16}, as_view(password), view(body, 8), view(), view());
    const bytes padded = open_body(body + 8, text.size() - header.size() - 8, key, 12);
    EXPECT_EQ(bytes(padded.end() - 11, padded.end() - 1), data);
    EXPECT_EQ(padded.back(), 245);
}

TEST(PasswordBasedEncryption, LongerDataSaltIsTheWholeInitialisationVector) {
    const bytes key = pattern(16), data = pattern(40);
    zel::string out;
    ASSERT_TRUE(pbe::encrypt(out, as_view(data), as_view(key), pbe::key_parameters{20}));
    const std::string header = "Version: 1\nCipher: AES_128_GCM\nDataSaltSizeInBytes: 20\nAuthTagSizeInBytes: 16\n\n";
    ASSERT_EQ(std::string(out.data(), header.size()), header);
    const bytes padded = open_body(reinterpret_cast<const unsigned char*>(out.data()) + header.size(),
                                   static_cast<size_t>(out.size()) - header.size(), key, 20);
    EXPECT_EQ(bytes(padded.end() - 41, padded.end() - 1), data);
}

TEST(PasswordBasedEncryption, ParametersOutsideTheLimitsLeaveTheOutputAlone) {
    const bytes password = from_text("pw"), data = pattern(5);
    auto with = [](auto change) {
        pbe::password_parameters p;
        change(p);
        return p;
    };
    const pbe::password_parameters refused[] = {
        with([](auto& p) { p.password_salt_size = 7; }),
        with([](auto& p) { p.data_salt_size = 11; }),
        with([](auto& p) {
            p.memory_size_kib = 7;
            p.degree_of_parallelism = 1;
        }),
        with([](auto& p) { p.iteration_count = 0; }),
        with([](auto& p) { p.degree_of_parallelism = 0; }),
        with([](auto& p) {
            p.degree_of_parallelism = 4;
            p.memory_size_kib = 31;
        }),
    };
    for (const auto& p : refused) {
        zel::string out("kept");
        EXPECT_FALSE(pbe::encrypt(out, as_view(data), as_view(password), p));
        EXPECT_EQ(out, "kept");
    }
    for (size_t key_size : {15, 17}) {
        const bytes key = pattern(key_size);
        zel::string out("kept");
        EXPECT_FALSE(pbe::encrypt(out, as_view(data), as_view(key), pbe::key_parameters{12}));
        EXPECT_EQ(out, "kept");
    }
    zel::string out;
    EXPECT_FALSE(pbe::encrypt(out, as_view(data), as_view(pattern(16)), pbe::key_parameters{11}));
    EXPECT_FALSE(pbe::encrypt(out, as_view(data), as_view(pattern(16)), pbe::parameters{}));
    EXPECT_EQ(out.size(), 0);
}

TEST(PasswordBasedEncryption, SaltsAndPaddingDifferEveryTime) {
    const bytes key = pattern(16), data = pattern(3);
    zel::string a, b;
    ASSERT_TRUE(pbe::encrypt(a, as_view(data), as_view(key), pbe::key_parameters{12}));
    ASSERT_TRUE(pbe::encrypt(b, as_view(data), as_view(key), pbe::key_parameters{12}));
    EXPECT_NE(a, b);
}

TEST(PasswordBasedEncryption, PythonCryptographyOpensAKeyModeContainer) {
    // An independent reader of the layout: Python's cryptography package, when it is installed.
    if (std::system("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers.aead' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-cryptography is not installed";
    }
    char folder[] = "/tmp/zel_pbe_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/container";
    const bytes key = pattern(16), data = from_text("a secret worth 37 bytes of plaintext.");
    zel::string out;
    ASSERT_TRUE(pbe::encrypt(out, as_view(data), as_view(key), pbe::key_parameters{12}));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(out.data(), 1, static_cast<size_t>(out.size()), f);
    std::fclose(f);
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "head, body = raw.split(b'\\n\\n', 1)\n"
        "items = dict(line.split(': ', 1) for line in head.decode().split('\\n'))\n"
        "assert items['Cipher'] == 'AES_128_GCM' and items['AuthTagSizeInBytes'] == '16'\n"
        "salt = int(items['DataSaltSizeInBytes'])\n"
        "padded = AESGCM(bytes.fromhex(sys.argv[2])).decrypt(body[:salt], body[salt:], None)\n"
        "k = padded[-1] or 256\n"
        "sys.stdout.write(padded[k:-1].decode())\n";
    const std::string script_path = std::string(folder) + "/open.py";
    f = std::fopen(script_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command = "/usr/bin/python3 " + script_path + " " + path + " " + to_hex(key);
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, p);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(buffer, n), std::string(data.begin(), data.end()));
    std::remove(script_path.c_str());
    std::remove(path.c_str());
    rmdir(folder);
}
