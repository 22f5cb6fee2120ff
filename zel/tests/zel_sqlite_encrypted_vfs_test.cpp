#include "zel_sqlite_encrypted_vfs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_aes_xts.h"
#include "zel_file_contents.h"
#include "zel_sqlite.h"

namespace sq = zel::sqlite;
using zel::key_derivation_function::random_key;

namespace {

std::string patterned(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 29 + 11 + seed) & 0xFF);
    return s;
}

zel::array_const_ref<unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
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

std::string unique_name(const char* prefix) {
    static int counter = 0;
    return std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// An object registered with SQLite for the test's lifetime.
struct registered_vfs {
    zel::auto_ptr<sq::encrypted_vfs> object;
    std::string name;

    registered_vfs(const std::string& key, const char* base = nullptr) : name(unique_name("zel-enc")) {
        object = base ? sq::encrypted_vfs::create(random_key{bytes_of(key)}, std::string_view(name),
                                                  zel::optional<zel::string>(base))
                      : sq::encrypted_vfs::create(random_key{bytes_of(key)}, std::string_view(name));
        if (object) sqlite3_vfs_register(sq::encrypted_vfs::vfs(object.get()), 0);
    }
    ~registered_vfs() {
        if (object) sqlite3_vfs_unregister(sq::encrypted_vfs::vfs(object.get()));
    }
    sqlite3_vfs* vfs() const { return sq::encrypted_vfs::vfs(object.get()); }
};

// One file opened directly through a file system's methods.
struct raw_file {
    sqlite3_vfs* vfs;
    std::vector<unsigned char> memory;
    int rc = SQLITE_ERROR;
    raw_file(sqlite3_vfs* v, const std::string& name, int flags) : vfs(v), memory(static_cast<size_t>(v->szOsFile)) {
        rc = vfs->xOpen(vfs, name.c_str(), file(), flags, nullptr);
    }
    ~raw_file() { close(); }
    sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(memory.data()); }
    const sqlite3_io_methods* methods() { return file()->pMethods; }
    void close() {
        if (file()->pMethods != nullptr) file()->pMethods->xClose(file());
        file()->pMethods = nullptr;
    }
    int write(const std::string& bytes, sqlite3_int64 offset) {
        return methods()->xWrite(file(), bytes.data(), static_cast<int>(bytes.size()), offset);
    }
    int read(std::string& out, int amount, sqlite3_int64 offset) {
        out.assign(static_cast<size_t>(amount), '\x55');
        return methods()->xRead(file(), out.data(), amount, offset);
    }
    sqlite3_int64 size() {
        sqlite3_int64 n = -1;
        methods()->xFileSize(file(), &n);
        return n;
    }
};

constexpr int main_db_flags = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr int journal_flags = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

class EncryptedVfs : public ::testing::Test {
protected:
    int open(sq::connection::handle& db, const std::string& file, const registered_vfs& vfs) {
        int32_t code = -1;
        sq::connection::connection(db, std::string_view(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   std::string_view(vfs.name), &code);
        return code;
    }

    // Runs every statement of the text; returns the first column of the last row as text.
    static std::string exec(sq::connection::handle& db, const std::string& sql) {
        std::string last;
        zel::array_const_ref<char> rest(sql);
        while (!rest.empty()) {
            sq::statement::handle s;
            zel::array_const_ref<char> tail;
            sq::statement::prepare(db, s, rest, &tail);
            while (s && sq::statement::step(s) == 0) {
                const unsigned char* text = sqlite3_column_text(s.get(), 0);
                last = text ? reinterpret_cast<const char*>(text) : "";
            }
            rest = tail;
        }
        return last;
    }

    // The plaintext of a file sector, deciphered with the key bytes through a fresh key table.
    std::string decipher_sector(const std::string& raw, int sector, const std::string& k) {
        sq::encrypted_vfs::key_table table(bytes_of(k));
        std::string header = raw.substr(0, 512);
        sq::encryption::header_fields fields;
        EXPECT_TRUE(sq::encryption::read_header(fields, reinterpret_cast<unsigned char*>(header.data()), table));
        zel::block_cipher_mode_of_operation::xts_aes xts;
        EXPECT_TRUE(
            xts.set_key(zel::block_cipher_mode_of_operation::xts_aes::direction::decrypt, {fields.data_key, 64}));
        std::string s = raw.substr(static_cast<size_t>(sector) * 512, 512);
        xts.process_unit(static_cast<uint64_t>(sector), {reinterpret_cast<unsigned char*>(s.data()), 512});
        return s;
    }

    zel::test::temp_folder dir;
    const std::string key = patterned(32);
};

const char* const python_reader = R"(
import hashlib, sqlite3, sys, zlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
raw = open(sys.argv[1], 'rb').read()
key = bytes.fromhex(sys.argv[2])
def xts(keys, unit, data):
    d = Cipher(algorithms.AES(keys), modes.XTS(unit.to_bytes(16, 'big'))).decryptor()
    return d.update(data) + d.finalize()
head = xts(hashlib.pbkdf2_hmac('sha512', key, raw[:64], 1000, 64), 0, raw[64:512])
assert zlib.crc32(head[:444]) == int.from_bytes(head[444:], 'big'), 'header crc'
assert head[:18] == b'zel-enciphered-sql' and head[18:20] == b'\x00\x01', 'marker and version'
assert len(raw) % 512 == 0, 'length'
image = b''.join(xts(head[192:256], s, raw[512 * s:512 * (s + 1)]) for s in range(1, len(raw) // 512))
assert image.startswith(b'SQLite format 3\x00'), 'image'
open(sys.argv[3], 'wb').write(image)
db = sqlite3.connect(sys.argv[3])
print(db.execute('pragma integrity_check').fetchone()[0])
print(db.execute('select count(*), sum(length(v)) from t').fetchone())
)";

}  // namespace

TEST_F(EncryptedVfs, DatabaseRoundTripsEncipheredOnDisk) {
    const std::string file = dir / "data.db";
    {
        registered_vfs vfs(key);
        ASSERT_TRUE(vfs.object);
        sq::connection::handle db;
        ASSERT_EQ(open(db, file, vfs), SQLITE_OK);
        exec(db,
             "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
             "BEGIN;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
             " INSERT INTO t(v) SELECT 'secret-row-' || i || printf('%.200c', 'x') FROM n;"
             "COMMIT;"
             // A temporary table spilled to a delete-on-close file through the same object.
             "PRAGMA temp_store = FILE; PRAGMA cache_size = 2;"
             "CREATE TEMP TABLE scratch AS SELECT * FROM t;"
             "DELETE FROM t WHERE id > 400;");
        EXPECT_EQ(exec(db, "SELECT count(*) FROM temp.scratch"), "500");
    }
    const std::string raw = zel::test::read_file(file);
    ASSERT_GT(raw.size(), 512u);
    EXPECT_EQ(raw.size() % 512, 0u);
    EXPECT_NE(raw.compare(0, 15, "SQLite format 3"), 0);
    EXPECT_EQ(raw.find("secret-row"), std::string::npos);
    EXPECT_EQ(decipher_sector(raw, 1, key).substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_FALSE(zel::test::exists(file + "-journal"));

    registered_vfs again(key);
    sq::connection::handle db;
    ASSERT_EQ(open(db, file, again), SQLITE_OK);
    EXPECT_EQ(exec(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(exec(db, "SELECT count(*) FROM t"), "400");
    EXPECT_EQ(exec(db, "SELECT v FROM t WHERE id = 7").substr(0, 13), "secret-row-7x");
}

TEST_F(EncryptedVfs, PythonDeciphersTheImage) {
    if (std::system("/usr/bin/python3 -c 'import cryptography.hazmat.primitives.ciphers, sqlite3' >/dev/null 2>&1") !=
        0)
        GTEST_SKIP() << "python3 with cryptography and sqlite3 missing";
    const std::string file = dir / "py.db";
    {
        registered_vfs vfs(key);
        sq::connection::handle db;
        ASSERT_EQ(open(db, file, vfs), SQLITE_OK);
        exec(db,
             "CREATE TABLE t(v BLOB);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
             " INSERT INTO t(v) SELECT randomblob(1000) FROM n;");
    }
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, python_reader, {file, hex(key), dir / "plain.db"}, &printed), 0) << printed;
    EXPECT_EQ(printed, "ok\n(50, 50000)\n");
}

TEST_F(EncryptedVfs, WrongKeyCannotOpenAndLeavesTheFileAlone) {
    const std::string file = dir / "k.db";
    {
        registered_vfs vfs(key);
        sq::connection::handle db;
        ASSERT_EQ(open(db, file, vfs), SQLITE_OK);
        exec(db, "CREATE TABLE t(a); INSERT INTO t VALUES(1);");
    }
    const std::string before = zel::test::read_file(file);
    registered_vfs other(patterned(32, 1));
    sq::connection::handle db;
    EXPECT_EQ(open(db, file, other), SQLITE_CANTOPEN);
    EXPECT_EQ(zel::test::read_file(file), before);
}

TEST_F(EncryptedVfs, NewFileStaysEmptyUntilItsFirstWrite) {
    registered_vfs vfs(key);
    const std::string name = dir / "f.db";
    raw_file f(vfs.vfs(), name, main_db_flags);
    ASSERT_EQ(f.rc, SQLITE_OK);
    EXPECT_EQ(f.size(), 0);
    std::string got;
    EXPECT_EQ(f.read(got, 100, 0), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(got, std::string(100, '\0'));
    EXPECT_EQ(zel::test::read_file(name).size(), 0u);

    // A few bytes inside the second 512-byte block of the image, not at its start: file sector 2.
    ASSERT_EQ(f.write("abc", 600), SQLITE_OK);
    ASSERT_EQ(f.write("xyz", 610), SQLITE_OK);  // read, deciphered, patched, rewritten
    EXPECT_EQ(zel::test::read_file(name).size(), 1536u);
    EXPECT_EQ(f.size(), 1024);
    const std::string sector = decipher_sector(zel::test::read_file(name), 2, key);
    EXPECT_EQ(sector.substr(88, 3), "abc");
    EXPECT_EQ(sector.substr(98, 3), "xyz");
    EXPECT_EQ(sector.substr(91, 7), std::string(7, '\0'));
    ASSERT_EQ(f.read(got, 13, 598), SQLITE_OK);
    EXPECT_EQ(got, std::string("\0\0abc\0\0\0\0\0\0\0x", 13));

    // Reads past the end are zero-filled short reads.
    EXPECT_EQ(f.read(got, 10, 1020), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(got, std::string(10, '\0'));

    // Truncating the image to 0 keeps the header.
    ASSERT_EQ(f.methods()->xTruncate(f.file(), 0), SQLITE_OK);
    EXPECT_EQ(zel::test::read_file(name).size(), 512u);
    EXPECT_EQ(f.size(), 0);
    f.close();
    raw_file reopened(vfs.vfs(), name, main_db_flags);
    EXPECT_EQ(reopened.rc, SQLITE_OK);
}

TEST_F(EncryptedVfs, ReadsOfWholeSectorsKeepEveryWholeSectorBeforeAShortEnd) {
    registered_vfs vfs(key);
    const std::string name = dir / "r.db";
    raw_file f(vfs.vfs(), name, main_db_flags);
    ASSERT_EQ(f.rc, SQLITE_OK);
    std::string image;
    for (int i = 0; i < 3 * 4096; ++i) image.push_back(static_cast<char>(i * 7 + i / 512));
    ASSERT_EQ(f.write(image, 0), SQLITE_OK);

    // Pages and other runs of whole sectors.
    std::string got;
    for (auto [offset, amount] : {std::pair{0, 4096}, {4096, 4096}, {8192, 4096}, {512, 1024}, {0, 12288}}) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(f.read(got, amount, offset), SQLITE_OK);
        EXPECT_EQ(got, image.substr(size_t(offset), size_t(amount)));
    }
    // Past the end: the whole sectors before it are kept, the rest is zero-filled.
    ASSERT_EQ(f.read(got, 4096, 10240), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(got, image.substr(10240, 2048) + std::string(2048, '\0'));

    // The file cut inside a sector: that sector and everything after it read as zeros.
    ASSERT_EQ(f.methods()->xTruncate(f.file(), 8192 + 100), SQLITE_OK);
    ASSERT_EQ(f.read(got, 4096, 4096), SQLITE_OK);
    EXPECT_EQ(got, image.substr(4096, 4096));
    ASSERT_EQ(f.read(got, 8192, 4096), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(got, image.substr(4096, 4096) + std::string(4096, '\0'));
}

TEST_F(EncryptedVfs, UnwrittenFileTruncatedStaysOpenable) {
    registered_vfs vfs(key);
    const std::string name = dir / "t.db";
    {
        raw_file f(vfs.vfs(), name, main_db_flags);
        ASSERT_EQ(f.rc, SQLITE_OK);
        ASSERT_EQ(f.methods()->xTruncate(f.file(), 0), SQLITE_OK);
        EXPECT_EQ(zel::test::read_file(name).size(), 0u);
        ASSERT_EQ(f.methods()->xTruncate(f.file(), 1024), SQLITE_OK);  // grows: the header comes first
        EXPECT_EQ(zel::test::read_file(name).size(), 1536u);
    }
    raw_file reopened(vfs.vfs(), name, main_db_flags);
    EXPECT_EQ(reopened.rc, SQLITE_OK);
    EXPECT_EQ(reopened.size(), 1024);
}

TEST_F(EncryptedVfs, ShortOrForeignHeadersAreRefused) {
    // (The unix file system reports a 1-byte file as empty, so that one counts as new.)
    for (size_t size : {2u, 100u, 511u}) {
        registered_vfs vfs(key);
        const std::string name = dir / ("short" + std::to_string(size));
        zel::test::write_file(name, patterned(size));
        raw_file f(vfs.vfs(), name, main_db_flags);
        EXPECT_EQ(f.rc, SQLITE_CANTOPEN) << size;
        EXPECT_EQ(f.file()->pMethods, nullptr);
    }

    // A plain SQLite database is not an enciphered one.
    const std::string plain = dir / "plain.db";
    {
        sq::connection::handle db;
        int32_t code = -1;
        sq::connection::connection(db, std::string_view(plain), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "", &code);
        exec(db, "CREATE TABLE t(a);");
    }
    registered_vfs vfs(key);
    sq::connection::handle db;
    EXPECT_EQ(open(db, plain, vfs), SQLITE_CANTOPEN);

    // Headers sealed under the right key whose version or marker is wrong.
    sq::encrypted_vfs::key_table table(bytes_of(key));
    const auto header_with = [&](uint32_t version, int marker_byte) {
        sq::encryption::header_fields fields;
        fields.version = version;
        std::memset(fields.salt, 7, 64);
        std::memset(fields.data_key, 9, 64);
        unsigned char block[512];
        sq::encryption::write_header(fields, block, table);
        if (marker_byte >= 0) {
            const zel::array_const_ref<unsigned char> k = sq::encryption::derive_key(table, {fields.salt, 64});
            EXPECT_TRUE(zel::file_contents::hidden::open_header(block, k.data()));
            block[64 + marker_byte] ^= 0x20;
            zel::file_contents::hidden::seal_header(block, k.data());  // the CRC matches again
        }
        return std::string(reinterpret_cast<const char*>(block), 512) + std::string(512, '\0');
    };
    struct case_ {
        const char* what;
        std::string content;
        int expected;
    };
    const case_ cases[] = {
        {"version 1", header_with(1, -1), SQLITE_OK},
        {"version 2", header_with(2, -1), SQLITE_CANTOPEN},
        {"marker first byte", header_with(1, 0), SQLITE_CANTOPEN},
        {"marker last byte", header_with(1, 17), SQLITE_CANTOPEN},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = dir / "crafted";
        zel::test::write_file(name, c.content);
        registered_vfs fresh(key);
        raw_file f(fresh.vfs(), name, main_db_flags);
        EXPECT_EQ(f.rc, c.expected);
        f.close();
        EXPECT_EQ(zel::test::read_file(name), c.content);
    }
}

TEST_F(EncryptedVfs, NextJournalTakesTheSaltOfTheDeletedOne) {
    registered_vfs vfs(key);
    sq::encrypted_vfs::key_table& keys = vfs.object->keys();
    for (const char* db : {"a.db", "b.db", "c.db"}) zel::test::write_file(dir / db, "");  // journals copy its mode
    const std::string first = dir / "a.db-journal";
    {
        raw_file j(vfs.vfs(), first, journal_flags);
        ASSERT_EQ(j.rc, SQLITE_OK);
        ASSERT_EQ(j.write("journal one", 0), SQLITE_OK);
    }
    const std::string salt = zel::test::read_file(first).substr(0, 64);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(std::string(keys.name(0).view()), first);
    ASSERT_EQ(vfs.vfs()->xDelete(vfs.vfs(), first.c_str(), 0), SQLITE_OK);
    EXPECT_TRUE(keys.name(0).empty());
    EXPECT_EQ(keys.flags(0), sq::encrypted_vfs::key_table::derived | sq::encrypted_vfs::key_table::freed);

    const std::string second = dir / "b.db-journal";
    {
        raw_file j(vfs.vfs(), second, journal_flags);
        ASSERT_EQ(j.rc, SQLITE_OK);
        ASSERT_EQ(j.write("journal two", 0), SQLITE_OK);
    }
    EXPECT_EQ(zel::test::read_file(second).substr(0, 64), salt);
    EXPECT_EQ(keys.size(), 1);  // no second derivation
    EXPECT_EQ(keys.flags(0), sq::encrypted_vfs::key_table::derived);
    EXPECT_EQ(std::string(keys.name(0).view()), second);
    // Different data keys all the same.
    EXPECT_NE(zel::test::read_file(second).substr(64, 448), std::string());
    {
        raw_file third(vfs.vfs(), dir / "c.db-journal", journal_flags);
        ASSERT_EQ(third.write("x", 0), SQLITE_OK);
    }
    EXPECT_NE(zel::test::read_file(dir / "c.db-journal").substr(0, 64), salt);  // nothing free: a new salt
    EXPECT_EQ(keys.size(), 2);
}

TEST_F(EncryptedVfs, JournalModesWalAndMappingAreRefused) {
    registered_vfs vfs(key);
    sq::connection::handle db;
    ASSERT_EQ(open(db, dir / "j.db", vfs), SQLITE_OK);
    exec(db, "CREATE TABLE t(a);");
    for (const char* mode : {"WAL", "wal", "memory", "off", "persist"}) {
        SCOPED_TRACE(mode);
        EXPECT_THROW(exec(db, std::string("PRAGMA journal_mode = ") + mode), sq::exception);
    }
    EXPECT_EQ(exec(db, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(exec(db, "PRAGMA journal_mode = TRUNCATE"), "truncate");
    exec(db, "INSERT INTO t VALUES(1);");
    EXPECT_TRUE(zel::test::exists(dir / "j.db-journal"));
    EXPECT_EQ(zel::test::read_file(dir / "j.db-journal").size(), 512u);  // the header stays, the image is empty
    EXPECT_EQ(exec(db, "PRAGMA journal_mode = delete"), "delete");
    exec(db, "INSERT INTO t VALUES(2);");
    EXPECT_FALSE(zel::test::exists(dir / "j.db-journal"));

    int chunk = 65536;
    EXPECT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk), SQLITE_NOTFOUND);
    sqlite3_int64 mapped = 1 << 20;
    EXPECT_EQ(sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_MMAP_SIZE, &mapped), SQLITE_NOTFOUND);
    exec(db,
         "PRAGMA mmap_size = 1048576;"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
         " INSERT INTO t SELECT randomblob(333) FROM n;");
    EXPECT_EQ(zel::test::read_file(dir / "j.db").size() % 512, 0u);
    EXPECT_EQ(exec(db, "PRAGMA integrity_check"), "ok");

    raw_file wal(vfs.vfs(), dir / "j.db-wal", SQLITE_OPEN_WAL | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_EQ(wal.rc, SQLITE_CANTOPEN);
    EXPECT_FALSE(zel::test::exists(dir / "j.db-wal"));
}

TEST_F(EncryptedVfs, OneObjectServesOneDatabase) {
    registered_vfs vfs(key);
    sq::connection::handle a, a2, b;
    ASSERT_EQ(open(a, dir / "a.db", vfs), SQLITE_OK);
    exec(a, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
    ASSERT_EQ(open(a2, dir / "a.db", vfs), SQLITE_OK);  // a second connection to the same database
    EXPECT_EQ(exec(a2, "SELECT x FROM t"), "1");
    EXPECT_EQ(open(b, dir / "b.db", vfs), SQLITE_CANTOPEN);
    EXPECT_THROW(exec(a, "ATTACH '" + dir / "c.db" + "' AS c; CREATE TABLE c.u(y);"), sq::exception);
    EXPECT_FALSE(zel::test::exists(dir / "b.db"));
}

TEST_F(EncryptedVfs, CreateRefusesUnsoundSetups) {
    EXPECT_FALSE(
        sq::encrypted_vfs::create(random_key{bytes_of(patterned(15))}, std::string_view(unique_name("short"))));
    EXPECT_FALSE(sq::encrypted_vfs::create(random_key{bytes_of(key)}, ""));
    EXPECT_FALSE(sq::encrypted_vfs::create(random_key{bytes_of(key)}, std::string_view(unique_name("nobase")),
                                           zel::optional<zel::string>("no-such-base")));
    EXPECT_FALSE(sq::encrypted_vfs::create(random_key{bytes_of(key)}, "unix"));  // a name SQLite already has
    EXPECT_EQ(sq::encrypted_vfs::vfs(nullptr), nullptr);

    registered_vfs vfs(key, "unix");
    ASSERT_TRUE(vfs.object);
    EXPECT_EQ(sqlite3_vfs_find(vfs.name.c_str()), vfs.vfs());
    EXPECT_FALSE(sq::encrypted_vfs::create(random_key{bytes_of(key)}, std::string_view(vfs.name)));
    EXPECT_EQ(std::string(vfs.vfs()->zName), vfs.name);
    EXPECT_NE(sqlite3_vfs_find(nullptr), vfs.vfs());  // not the default

    // Destroying a still registered object takes it out of SQLite's list.
    const std::string name = vfs.name;
    vfs.object.reset();
    EXPECT_EQ(sqlite3_vfs_find(name.c_str()), nullptr);
}

// ---- a writer killed in mid-transaction ------------------------------------------------------------

namespace {

// A base file system over "unix" that counts writes and kills the process at a chosen one.
std::atomic<long> writes_seen{0};
long kill_at_write = -1;

struct killer_file {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_vfs* unix_vfs() { return sqlite3_vfs_find("unix"); }
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<killer_file*>(f)->real; }

int k_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int k_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real_of(f)->pMethods->xRead(real_of(f), b, n, o);
}
int k_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (++writes_seen == kill_at_write) raise(SIGKILL);
    return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int k_truncate(sqlite3_file* f, sqlite3_int64 n) {
    if (++writes_seen == kill_at_write) raise(SIGKILL);
    return real_of(f)->pMethods->xTruncate(real_of(f), n);
}
int k_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int k_size(sqlite3_file* f, sqlite3_int64* n) { return real_of(f)->pMethods->xFileSize(real_of(f), n); }
int k_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int k_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int k_reserved(sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); }
int k_control(sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); }
int k_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int k_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }

const sqlite3_io_methods killer_methods = {1,       k_close,  k_read,     k_write,   k_truncate, k_sync,   k_size,
                                           k_lock,  k_unlock, k_reserved, k_control, k_sector,   k_device, nullptr,
                                           nullptr, nullptr,  nullptr,    nullptr,   nullptr};

int k_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* k = reinterpret_cast<killer_file*>(f);
    k->real = reinterpret_cast<sqlite3_file*>(k + 1);
    const int rc = unix_vfs()->xOpen(unix_vfs(), name, k->real, flags, out_flags);
    f->pMethods = rc == SQLITE_OK ? &killer_methods : nullptr;
    if (rc != SQLITE_OK && k->real->pMethods) k->real->pMethods->xClose(k->real);
    return rc;
}
int k_delete(sqlite3_vfs*, const char* name, int sync) {
    if (++writes_seen == kill_at_write) raise(SIGKILL);
    return unix_vfs()->xDelete(unix_vfs(), name, sync);
}

sqlite3_vfs* killer_vfs() {
    static sqlite3_vfs v = [] {
        sqlite3_vfs copy = *unix_vfs();
        copy.iVersion = 1;
        copy.pNext = nullptr;
        copy.zName = "zel-test-killer";
        copy.szOsFile = static_cast<int>(sizeof(killer_file)) + unix_vfs()->szOsFile;
        copy.xOpen = k_open;
        copy.xDelete = k_delete;
        return copy;
    }();
    return &v;
}

const char* const transaction_b =
    "BEGIN;"
    "UPDATE t SET v = printf('%.300c', 'b');"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
    " INSERT INTO t(v) SELECT printf('%.300c', 'b') FROM n;"
    "COMMIT;";

}  // namespace

TEST_F(EncryptedVfs, WriterKilledMidTransactionLeavesTheLastCommittedState) {
    sqlite3_vfs_register(killer_vfs(), 0);
    const auto make_state_a = [&](const std::string& file) {
        registered_vfs vfs(key);
        sq::connection::handle db;
        ASSERT_EQ(open(db, file, vfs), SQLITE_OK);
        exec(db,
             "PRAGMA cache_size = 5;"  // pages spill to the file before the commit
             "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
             " INSERT INTO t(v) SELECT printf('%.300c', 'a') FROM n;");
    };
    const auto run_b = [&](const std::string& file) {
        registered_vfs vfs(key, "zel-test-killer");
        sq::connection::handle db;
        if (open(db, file, vfs) != SQLITE_OK) return false;
        exec(db, std::string("PRAGMA cache_size = 5;") + transaction_b);
        return true;
    };

    // Count the writes of the transaction once, without killing.
    const std::string dry = dir / "dry.db";
    make_state_a(dry);
    writes_seen = 0;
    ASSERT_TRUE(run_b(dry));
    const long total = writes_seen.load();

    ASSERT_GT(total, 20);

    int killed = 0, saw_a = 0, saw_b = 0;
    // Every write of the first stretch (journal, first spilled pages), a spread over the rest, the last
    // one (the journal's deletion, which commits) and none at all.
    std::vector<long> kill_points;
    for (long n = 1; n < total; n += (n < 30 ? 1 : total / 25 + 1)) kill_points.push_back(n);
    kill_points.push_back(total);
    kill_points.push_back(total + 1);
    for (long n : kill_points) {
        SCOPED_TRACE(n);
        const std::string file = dir / ("k" + std::to_string(n) + ".db");
        make_state_a(file);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writes_seen = 0;
            kill_at_write = n;
            bool ok = false;
            try {
                ok = run_b(file);
            } catch (...) {
            }
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;

        registered_vfs vfs(key);
        sq::connection::handle db;
        ASSERT_EQ(open(db, file, vfs), SQLITE_OK);
        EXPECT_EQ(exec(db, "PRAGMA integrity_check"), "ok");
        const std::string state =
            exec(db, "SELECT count(*) || ':' || (min(v) = max(v)) || ':' || substr(min(v), 1, 1) FROM t");
        if (state == "200:1:a") {
            ++saw_a;
        } else {
            EXPECT_EQ(state, "300:1:b");
            ++saw_b;
        }
    }
    EXPECT_EQ(killed, static_cast<int>(kill_points.size()) - 1);
    EXPECT_EQ(saw_a, killed);  // the commit is the journal's deletion: every kill before it rolls back
    EXPECT_EQ(saw_b, 1);
    sqlite3_vfs_unregister(killer_vfs());
}
