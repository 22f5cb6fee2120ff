#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/temp_folder.h"
#include "zel_aes_xts.h"
#include "zel_file_contents.h"
#include "zel_filesystem2_platform.h"
#include "zel_hash_crc32.h"

namespace fc = zel::file_contents;
using zel::key_derivation_function::random_key;

namespace {

// A reader of the container written independently of the code under test: Python's hashlib, zlib and the
// XTS of the cryptography package (OpenSSL). Prints the plaintext as hexadecimal text, or fails.
const char* const python_reader = R"(
import hashlib, sys, zlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
raw = open(sys.argv[1], 'rb').read()
key = bytes.fromhex(sys.argv[2])
def xts(keys, unit, data):
    d = Cipher(algorithms.AES(keys), modes.XTS(unit.to_bytes(16, 'big'))).decryptor()
    return d.update(data) + d.finalize()
header_keys = hashlib.pbkdf2_hmac('sha512', key, raw[:64], 1000, 64)
head = xts(header_keys, 0, raw[64:512])
assert zlib.crc32(head[:444]) == int.from_bytes(head[444:], 'big'), 'header crc'
assert head[:12] == b'zel-enc-file', 'marker'
assert int.from_bytes(head[12:14], 'big') == 1, 'version'
size = int.from_bytes(head[14:22], 'big')
sector = int.from_bytes(head[22:26], 'big')
assert head[26:192] == bytes(166) and head[256:444] == bytes(188), 'zero fields'
data_keys = head[192:256]
count = (size + 4 + sector - 1) // sector
assert len(raw) == 512 + count * sector, 'length'
plain = b''.join(xts(data_keys, i, raw[512 + i * sector:512 + (i + 1) * sector]) for i in range(count))
assert zlib.crc32(plain[:-4]) == int.from_bytes(plain[-4:], 'big'), 'content crc'
assert plain[size:-4] == bytes(len(plain) - 4 - size), 'padding'
print(plain[:size].hex())
)";

bool python_has_cryptography() {
    return std::system("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers' >/dev/null 2>&1") == 0;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

zel::array_const_ref<unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

std::string patterned(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    return s;
}

class EncryptedContainer : public ::testing::Test {
protected:
    std::string read(const std::string& file, const std::string& k) {
        zel::array<unsigned char, 0> out;
        out.append(bytes_of("previous content"));
        const bool ok = fc::read_all_encrypted(std::string_view(file), random_key{bytes_of(k)}, out);
        EXPECT_EQ(ok, out.size() > 0 || ok);
        if (!ok) {
            EXPECT_EQ(out.size(), 0);
            return "<false>";
        }
        return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.size()));
    }
    bool write(const std::string& file, const std::string& content) {
        return fc::write_all_encrypted(std::string_view(file), random_key{bytes_of(key)}, bytes_of(content));
    }

    // A container with chosen header fields, sealed under the test key, whose content (zero bytes of the
    // stated size, when small) is enciphered with the header's known data keys.
    std::string crafted(const char* marker, uint16_t version, int64_t size, int32_t sector_size) {
        unsigned char block[512] = {};
        for (int i = 0; i < 64; ++i) block[i] = static_cast<unsigned char>(i);
        std::memcpy(block + 64, marker, 12);
        block[76] = static_cast<unsigned char>(version >> 8);
        block[77] = static_cast<unsigned char>(version);
        for (int i = 0; i < 8; ++i)
            block[78 + i] = static_cast<unsigned char>(static_cast<uint64_t>(size) >> (56 - 8 * i));
        for (int i = 0; i < 4; ++i)
            block[86 + i] = static_cast<unsigned char>(static_cast<uint32_t>(sector_size) >> (24 - 8 * i));
        unsigned char data_keys[64];
        for (int i = 0; i < 64; ++i) data_keys[i] = block[256 + i] = static_cast<unsigned char>(100 + i);
        unsigned char keys[64];
        fc::hidden::derive_header_keys(random_key{bytes_of(key)}, block, keys);
        fc::hidden::seal_header(block, keys);
        std::string file(reinterpret_cast<const char*>(block), 512);
        if (sector_size < 16 || size < 0 || size > 100000) return file + std::string(4096, '\0');
        const int64_t sectors = (size + 4 + sector_size - 1) / sector_size;
        std::string plain(static_cast<size_t>(sectors * sector_size), '\0');
        zel::hash::crc32 crc;
        crc.put(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size() - 4));
        const uint32_t check = crc.finish();
        for (int i = 0; i < 4; ++i) plain[plain.size() - 4 + i] = static_cast<char>(check >> (24 - 8 * i));
        zel::block_cipher_mode_of_operation::xts_aes xts;
        EXPECT_TRUE(xts.set_key(zel::block_cipher_mode_of_operation::xts_aes::direction::encrypt, {data_keys, 64}));
        for (int64_t i = 0; i < sectors; ++i)
            xts.process_unit(static_cast<uint64_t>(i),
                             {reinterpret_cast<unsigned char*>(plain.data()) + i * sector_size, sector_size});
        return file + plain;
    }

    zel::test::temp_folder dir;
    const std::string key = patterned(32);
};

}  // namespace

TEST_F(EncryptedContainer, RoundTripsAndSizesTheSectors) {
    struct case_ {
        size_t size;
        size_t sectors;
    };
    const case_ cases[] = {{0, 1}, {1, 1}, {508, 1}, {509, 2}, {512, 2}, {1020, 2}, {1021, 3}, {5000, 10}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string file = dir / ("c" + std::to_string(c.size));
        const std::string content = patterned(c.size);
        ASSERT_TRUE(write(file, content));
        EXPECT_EQ(zel::test::read_file(file).size(), 512 + 512 * c.sectors);
        EXPECT_EQ(read(file, key), content);
        if (c.size >= 64) {
            EXPECT_EQ(zel::test::read_file(file).find(content.substr(0, 64)), std::string::npos);
        }
    }
}

TEST_F(EncryptedContainer, PythonReadsTheFormat) {
    if (!python_has_cryptography()) GTEST_SKIP() << "python3 cryptography package missing";
    for (size_t size : {0u, 508u, 509u, 1300u}) {
        SCOPED_TRACE(size);
        const std::string file = dir / ("p" + std::to_string(size));
        const std::string content = patterned(size);
        ASSERT_TRUE(write(file, content));
        std::string printed;
        ASSERT_EQ(zel::test::run_python(dir, python_reader, {file, hex(key)}, &printed), 0);
        EXPECT_EQ(printed, hex(content) + "\n");
    }
}

TEST_F(EncryptedContainer, WrongKeyAndDamageAreRefused) {
    const std::string file = dir / "f";
    const std::string content = patterned(1500);
    ASSERT_TRUE(write(file, content));
    EXPECT_EQ(read(file, patterned(31) + "x"), "<false>");
    const std::string original = zel::test::read_file(file);
    for (size_t offset : {0u, 63u, 64u, 300u, 511u, 512u, 1000u, 1535u, 2047u}) {
        SCOPED_TRACE(offset);
        std::string damaged = original;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 1);
        zel::test::write_file(file, damaged);
        EXPECT_EQ(read(file, key), "<false>");
    }
    // Truncated, or with bytes appended (ignored).
    zel::test::write_file(file, original.substr(0, original.size() - 1));
    EXPECT_EQ(read(file, key), "<false>");
    zel::test::write_file(file, original + "tail");
    EXPECT_EQ(read(file, key), content);
    EXPECT_EQ(read(dir / "missing", key), "<false>");
}

TEST_F(EncryptedContainer, EveryWriteHasFreshSaltAndKeys) {
    ASSERT_TRUE(write(dir / "a", "same"));
    ASSERT_TRUE(write(dir / "b", "same"));
    const std::string a = zel::test::read_file(dir / "a"), b = zel::test::read_file(dir / "b");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.substr(0, 64), b.substr(0, 64));
    EXPECT_NE(a.substr(512), b.substr(512));
}

TEST_F(EncryptedContainer, HeaderFieldsAreChecked) {
    struct case_ {
        const char* name;
        std::string file;
        bool accepted;
    };
    const case_ cases[] = {
        {"valid", crafted("zel-enc-file", 1, 0, 512), true},
        {"sector size 16", crafted("zel-enc-file", 1, 40, 16), true},
        {"odd sector size 100", crafted("zel-enc-file", 1, 250, 100), true},
        {"sector size 15", crafted("zel-enc-file", 1, 0, 15), false},
        {"sector size 8", crafted("zel-enc-file", 1, 0, 8), false},
        {"version 2", crafted("zel-enc-file", 2, 0, 512), false},
        {"version 0", crafted("zel-enc-file", 0, 0, 512), false},
        {"marker", crafted("zel-enc-filE", 1, 0, 512), false},
        {"negative size", crafted("zel-enc-file", 1, -1, 512), false},
        {"2 GiB", crafted("zel-enc-file", 1, int64_t{1} << 31, 512), false},
        {"overflow", crafted("zel-enc-file", 1, INT64_MAX - 100, 512), false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        zel::test::write_file(dir / "h", c.file);
        EXPECT_EQ(read(dir / "h", key) != "<false>", c.accepted);
    }
}

TEST_F(EncryptedContainer, ShortKeysAreRefused) {
    const std::string short_key = patterned(15);
    const std::string file = dir / "s";
    EXPECT_FALSE(fc::write_all_encrypted(std::string_view(file), random_key{bytes_of(short_key)}, bytes_of("x")));
    EXPECT_FALSE(zel::test::exists(file));
    ASSERT_TRUE(write(file, "x"));
    EXPECT_EQ(read(file, short_key), "<false>");
    EXPECT_FALSE(fc::save_atomically_encrypted(std::string_view(file), random_key{bytes_of(short_key)}, bytes_of("y")));
    EXPECT_EQ(read(file, key), "x");
}

TEST_F(EncryptedContainer, TextAndPathForms) {
    const std::string file = dir / "t";
    ASSERT_TRUE(write(file, "text content"));
    zel::string text("old");
    EXPECT_TRUE(fc::read_all_text_encrypted(std::string_view(file), random_key{bytes_of(key)}, text));
    EXPECT_EQ(std::string(text.view()), "text content");

    zel::filesystem2::path p;
    p.parse_utf8(std::string_view(file));
    text.assign("old");
    EXPECT_TRUE(fc::read_all_text_encrypted(p, random_key{bytes_of(key)}, text));
    EXPECT_EQ(std::string(text.view()), "text content");
    text.assign("old");
    EXPECT_FALSE(fc::read_all_text_encrypted(p, random_key{bytes_of(patterned(20))}, text));
    EXPECT_TRUE(text.empty());
    p.parse_utf8(std::string_view(dir / "absent"));
    EXPECT_FALSE(fc::read_all_text_encrypted(p, random_key{bytes_of(key)}, text));
}

TEST_F(EncryptedContainer, AtomicSaveReplacesTheTarget) {
    const std::string file = dir / "settings";
    ASSERT_TRUE(fc::save_atomically_encrypted(std::string_view(file), random_key{bytes_of(key)}, bytes_of("one")));
    EXPECT_EQ(read(file, key), "one");
    ASSERT_TRUE(fc::save_atomically_encrypted(std::string_view(file), random_key{bytes_of(key)}, bytes_of("two")));
    EXPECT_EQ(read(file, key), "two");
    zel::array<zel::filesystem2::folder::entry, 0> entries;
    zel::filesystem2::folder::enumerate(entries, std::string_view(dir.path()), {});
    EXPECT_EQ(entries.size(), 1);  // no temporary left behind

    EXPECT_FALSE(
        fc::save_atomically_encrypted(std::string_view(dir / "no/folder/x"), random_key{bytes_of(key)}, bytes_of("x")));
    EXPECT_FALSE(zel::test::exists(dir / "no"));
}
