#include "zel_zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_filesystem2_platform.h"
#include "zel_stream_memory.h"

namespace {

#include "data/zip_vectors.inc"

using zel::byte_array;
using zel::zip_reader;

byte_array bytes_of(const std::string& s) {
    return byte_array(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}
std::string text_of(const byte_array& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.size()));
}
zel::string native(const std::string& s) { return zel::string(s.c_str()); }

std::string secret_text() {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "line " + std::to_string(i * 37 % 101) + " of the secret text\n";
    return s;
}

const zip_reader::entry* find(const zip_reader& z, const char* name) {
    for (const zip_reader::entry& e : z.entries())
        if (e.name == name) return &e;
    return nullptr;
}

bool extract_text(zip_reader& z, const char* name, std::string& out) {
    const zip_reader::entry* e = find(z, name);
    if (e == nullptr) return false;
    zel::byte_array_serializer sink;
    const bool ok = z.extract(*e, sink);
    out = text_of(sink.bytes());
    return ok;
}

// A sink that knows how much it can still take.
class bounded_sink final : public zel::serializer {
public:
    explicit bounded_sink(int64_t room) : room_(room) {}
    zel::seekable* seekable() override { return nullptr; }
    int32_t write(zel::array_const_ref<unsigned char> bytes) override {
        writes += bytes.size();
        return bytes.size();
    }
    zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(room_); }
    int64_t writes = 0;

private:
    int64_t room_;
};

class ZipReader : public ::testing::Test {
protected:
    // Archives made by Python's zipfile in the test folder.
    void make_archives() {
        const std::string script =
            "import zipfile, sys\n"
            "d = sys.argv[1]\n"
            "data = ''.join('row %d,%d\\n' % (i, i * i % 977) for i in range(20000)).encode()\n"
            "with zipfile.ZipFile(d + '/mixed.zip', 'w') as z:\n"
            "    z.comment = b'archive comment'\n"
            "    z.writestr('stored.csv', data, zipfile.ZIP_STORED)\n"
            "    for level in range(10):\n"
            "        z.writestr('deflated%d.csv' % level, data, zipfile.ZIP_DEFLATED, compresslevel=level)\n"
            "    z.writestr('pkg/', b'')\n"
            "    z.writestr('pkg/meta.json', b'{\"name\": \"package\"}', zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('pkg/sub/\\u00e9t\\u00e9.txt', 'accented'.encode(), zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('empty.txt', b'', zipfile.ZIP_DEFLATED)\n"
            "    z.writestr('bzip2.bin', data[:100], zipfile.ZIP_BZIP2)\n"
            "    info = zipfile.ZipInfo('commented.txt')\n"
            "    info.comment = b'entry comment'\n"
            "    z.writestr(info, b'x')\n"
            "with zipfile.ZipFile(d + '/evil.zip', 'w') as z:\n"
            "    for name in ['../outside.txt', '/abs.txt', 'a/../../b.txt', 'C:/drive.txt', 'ok/fine.txt',\n"
            "                 'a//b.txt', 'back\\\\..\\\\slash.txt', './dot.txt']:\n"
            "        z.writestr(name, b'payload')\n"
            "with zipfile.ZipFile(d + '/empty.zip', 'w') as z:\n"
            "    pass\n"
            "sys.stdout.write(data.decode())\n";
        ASSERT_EQ(zel::test::run_python(dir, script, {dir.path()}, &csv), 0);
    }

    zel::test::temp_folder dir;
    std::string csv;
};

TEST_F(ZipReader, ExtractsStoredAndDeflatedEntriesOfPythonArchives) {
    make_archives();
    zip_reader z;
    ASSERT_TRUE(z.open_file(native(dir / "mixed.zip")));
    ASSERT_NE(z.end(), nullptr);
    EXPECT_EQ(z.end()->comment, "archive comment");
    EXPECT_EQ(z.entries().size(), 17);
    std::string out;
    EXPECT_TRUE(extract_text(z, "stored.csv", out));
    EXPECT_EQ(out, csv);
    for (int level = 0; level < 10; ++level) {
        const std::string name = "deflated" + std::to_string(level) + ".csv";
        EXPECT_TRUE(extract_text(z, name.c_str(), out)) << name;
        EXPECT_EQ(out, csv) << name;
    }
    EXPECT_TRUE(extract_text(z, "pkg/meta.json", out));
    EXPECT_EQ(out, "{\"name\": \"package\"}");
    EXPECT_TRUE(extract_text(z, "pkg/sub/\xc3\xa9t\xc3\xa9.txt", out));
    EXPECT_EQ(out, "accented");
    EXPECT_TRUE(extract_text(z, "empty.txt", out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(find(z, "commented.txt")->comment, "entry comment");

    // Method 12 fails without reading its data.
    EXPECT_FALSE(extract_text(z, "bzip2.bin", out));
    EXPECT_EQ(out, "");

    // A sink reporting less room than the entry needs gets nothing.
    bounded_sink small(100);
    EXPECT_FALSE(z.extract(*find(z, "stored.csv"), small));
    EXPECT_EQ(small.writes, 0);
    bounded_sink enough(static_cast<int64_t>(csv.size()));
    EXPECT_TRUE(z.extract(*find(z, "deflated6.csv"), enough));

    z.close();
    EXPECT_TRUE(z.entries().empty());
    EXPECT_EQ(z.end(), nullptr);
}

TEST_F(ZipReader, RefusesArchivesItCannotRead) {
    make_archives();
    zip_reader z;
    // Only an end record at offset 0.
    EXPECT_FALSE(z.open_file(native(dir / "empty.zip")));
    EXPECT_FALSE(z.open_file(native(dir / "missing.zip")));

    std::string mixed = zel::test::read_file(dir / "mixed.zip");
    const std::size_t end = mixed.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    struct patch_case {
        std::size_t offset;
        char value;
    };
    const patch_case spanned[] = {{end + 4, 1}, {end + 6, 1}, {end + 8, 3}};
    for (const patch_case& p : spanned) {
        std::string copy = mixed;
        copy[p.offset] = p.value;
        zel::deserializer2 source = zel::deserializer2::from_bytes(bytes_of(copy));
        EXPECT_FALSE(z.open(*source.get()));
        EXPECT_TRUE(z.entries().empty());
    }
    // A damaged central directory signature.
    std::string copy = mixed;
    copy[copy.find(std::string("PK\x01\x02", 4)) + 3] = 9;
    zel::deserializer2 damaged = zel::deserializer2::from_bytes(bytes_of(copy));
    EXPECT_FALSE(z.open(*damaged.get()));
    zel::deserializer2 tiny = zel::deserializer2::from_bytes(bytes_of("PK"));
    EXPECT_FALSE(z.open(*tiny.get()));
}

TEST_F(ZipReader, CorruptedDataFailsTheExtraction) {
    make_archives();
    std::string mixed = zel::test::read_file(dir / "mixed.zip");
    zip_reader z;
    {
        zel::deserializer2 source = zel::deserializer2::from_bytes(bytes_of(mixed));
        ASSERT_TRUE(z.open(*source.get()));
        const zip_reader::entry e = *find(z, "deflated9.csv");
        const std::size_t data = e.local_header_offset + 30 + e.name.size();
        for (std::size_t at : {data + 10, data + e.compressed_size / 2, data + e.compressed_size - 1}) {
            std::string copy = mixed;
            copy[at] = static_cast<char>(copy[at] ^ 0x21);
            zel::deserializer2 bad = zel::deserializer2::from_bytes(bytes_of(copy));
            zip_reader damaged;
            ASSERT_TRUE(damaged.open(*bad.get()));
            std::string out;
            EXPECT_FALSE(extract_text(damaged, "deflated9.csv", out)) << at;
        }
        const zip_reader::entry s = *find(z, "stored.csv");
        std::string copy = mixed;
        copy[s.local_header_offset + 30 + s.name.size() + 5] ^= 1;
        zel::deserializer2 bad = zel::deserializer2::from_bytes(bytes_of(copy));
        zip_reader damaged;
        ASSERT_TRUE(damaged.open(*bad.get()));
        std::string out;
        EXPECT_FALSE(extract_text(damaged, "stored.csv", out));
    }
}

TEST_F(ZipReader, EncryptedEntriesNeedTheRightPassword) {
    const byte_array archives[] = {byte_array(zip_enc_stored, sizeof(zip_enc_stored)),
                                   byte_array(zip_enc_deflated, sizeof(zip_enc_deflated))};
    for (const byte_array& archive : archives) {
        zel::deserializer2 source = zel::deserializer2::from_bytes(byte_array(archive));
        zip_reader z;
        ASSERT_TRUE(z.open(*source.get()));
        ASSERT_TRUE(find(z, "plain.txt")->encrypted());
        std::string out;
        EXPECT_FALSE(extract_text(z, "plain.txt", out));  // no password
        z.set_password("wrong password");
        EXPECT_FALSE(extract_text(z, "plain.txt", out));
        z.set_password("s3cret pass");
        EXPECT_TRUE(extract_text(z, "plain.txt", out));
        EXPECT_EQ(out, secret_text());
        EXPECT_TRUE(extract_text(z, "tiny.txt", out));
        EXPECT_EQ(out, "hi");
    }
}

TEST(ZipNames, OnlyPlainRelativeNamesAreSafe) {
    struct name_case {
        const char* name;
        bool safe;
    };
    const name_case cases[] = {
        {"a.txt", true},     {"dir/a.txt", true}, {"dir/", true},  {"dir\\a.txt", true},
        {"../a.txt", false}, {"a/../b", false},   {"a/..", false}, {"/abs", false},
        {"\\abs", false},    {"C:/x", false},     {"C:x", false},  {"a//b", false},
        {"./a", false},      {"", false},         {"..", false},   {"a\\..\\b", false},
    };
    for (const name_case& c : cases) EXPECT_EQ(zip_reader::is_safe_name(c.name), c.safe) << c.name;
    EXPECT_FALSE(zip_reader::is_safe_name(zel::array_const_ref<char>("a\0b", 3)));
}

TEST_F(ZipReader, ExtractionIntoAFolderRefusesZipSlipNames) {
    make_archives();
    zip_reader z;
    ASSERT_TRUE(z.open_file(native(dir / "evil.zip")));
    mkdir((dir / "target").c_str(), 0700);
    zel::filesystem2::path target;
    target.parse_utf8((dir / "target").c_str());
    std::vector<std::string> extracted;
    for (const zip_reader::entry& e : z.entries()) {
        if (z.extract_to_folder(e, target))
            extracted.emplace_back(e.name.data(), static_cast<std::size_t>(e.name.size()));
    }
    EXPECT_EQ(extracted, std::vector<std::string>{"ok/fine.txt"});
    EXPECT_EQ(zel::test::read_file(dir / "target/ok/fine.txt"), "payload");
    EXPECT_FALSE(zel::test::exists(dir / "outside.txt"));
    EXPECT_FALSE(zel::test::exists(dir / "b.txt"));
    EXPECT_FALSE(zel::test::exists("/abs.txt") && zel::test::read_file("/abs.txt") == "payload");

    zip_reader mixed;
    ASSERT_TRUE(mixed.open_file(native(dir / "mixed.zip")));
    for (const char* name : {"pkg/", "pkg/meta.json", "pkg/sub/\xc3\xa9t\xc3\xa9.txt"})
        EXPECT_TRUE(mixed.extract_to_folder(*find(mixed, name), target)) << name;
    EXPECT_EQ(zel::test::read_file(dir / "target/pkg/sub/\xc3\xa9t\xc3\xa9.txt"), "accented");
    EXPECT_FALSE(mixed.extract_to_folder(*find(mixed, "bzip2.bin"), target));
    EXPECT_FALSE(zel::test::exists(dir / "target/bzip2.bin"));
}

}  // namespace
