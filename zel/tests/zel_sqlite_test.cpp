#include "zel_sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace sq = zel::sqlite;

namespace {

// A sink that records the size of every write and takes at most `limit` bytes per write.
struct recording_sink final : zel::serializer {
    std::vector<int32_t>* writes;
    std::string* bytes;
    bool* destroyed;
    int32_t limit;
    recording_sink(std::vector<int32_t>* w, std::string* b, bool* d, int32_t l)
        : writes(w), bytes(b), destroyed(d), limit(l) {}
    ~recording_sink() override { *destroyed = true; }
    zel::seekable* seekable() override { return nullptr; }
    int32_t write(zel::array_const_ref<unsigned char> in) override {
        writes->push_back(in.size());
        const int32_t n = in.size() < limit ? in.size() : limit;
        bytes->append(reinterpret_cast<const char*>(in.data()), static_cast<size_t>(n));
        return n;
    }
    zel::optional<int64_t> remaining() override { return {}; }
};

// A source handing out its bytes in reads of at most 10240 bytes, or a fixed count when `fixed` is set.
struct scripted_source final : zel::deserializer {
    std::string data;
    size_t at = 0;
    bool* destroyed;
    int32_t fixed = 0;
    scripted_source(std::string d, bool* flag, int32_t f = 0) : data(std::move(d)), destroyed(flag), fixed(f) {}
    ~scripted_source() override { *destroyed = true; }
    zel::seekable* seekable() override { return nullptr; }
    int32_t read(zel::array_ref<unsigned char> out) override {
        if (fixed != 0) return fixed;
        const size_t n = std::min(static_cast<size_t>(out.size()), data.size() - at);
        std::copy_n(data.data() + at, n, out.data());
        at += n;
        return static_cast<int32_t>(n);
    }
    zel::optional<int64_t> remaining() override {
        return zel::optional<int64_t>(static_cast<int64_t>(data.size() - at));
    }
};

class Sqlite : public ::testing::Test {
protected:
    void SetUp() override {
        int32_t code = -1;
        const std::string file = dir / "test.db";
        sq::connection::connection(db, std::string_view(file), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "", &code);
        ASSERT_EQ(code, SQLITE_OK);
        ASSERT_TRUE(db);
    }

    void exec(const std::string& sql) {
        zel::array_const_ref<char> rest(sql);
        while (!rest.empty()) {
            sq::statement::handle s;
            zel::array_const_ref<char> tail;
            sq::statement::prepare(db, s, rest, &tail);
            if (s) {
                while (sq::statement::step(s) == 0) {
                }
            }
            rest = tail;
        }
    }

    // A row holding a zero blob of `size` bytes; returns its row id.
    int64_t blob_row(int size) {
        exec("CREATE TABLE IF NOT EXISTS b(data BLOB);");
        sq::statement::handle s;
        sq::statement::prepare(db, s, "INSERT INTO b(data) VALUES(?1)");
        sqlite3_bind_zeroblob(s.get(), 1, size);
        EXPECT_EQ(sq::statement::step(s), 1);
        return sqlite3_last_insert_rowid(db.get());
    }

    std::string blob_bytes(int64_t row) {
        sq::statement::handle s;
        sq::statement::prepare(db, s, "SELECT data FROM b WHERE rowid = ?1");
        sqlite3_bind_int64(s.get(), 1, row);
        EXPECT_EQ(sq::statement::step(s), 0);
        return std::string(static_cast<const char*>(sqlite3_column_blob(s.get(), 0)),
                           static_cast<size_t>(sqlite3_column_bytes(s.get(), 0)));
    }

    void set_blob(int64_t row, const std::string& bytes) {
        sq::statement::handle s;
        sq::statement::prepare(db, s, "UPDATE b SET data = ?1 WHERE rowid = ?2");
        sqlite3_bind_blob(s.get(), 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s.get(), 2, row);
        EXPECT_EQ(sq::statement::step(s), 1);
    }

    sq::blob_address address(int64_t row) { return sq::blob_address{"main", "b", "data", row}; }

    zel::test::temp_folder dir;
    sq::connection::handle db;
};

std::string patterned(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

}  // namespace

TEST_F(Sqlite, PrepareGivesTheTailAfterTheFirstStatement) {
    const zel::array_const_ref<char> text = "CREATE TABLE t(a); INSERT INTO t VALUES(1)";
    sq::statement::handle s;
    zel::array_const_ref<char> tail;
    sq::statement::prepare(db, s, text, &tail);
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(sqlite3_sql(s.get())), "CREATE TABLE t(a);");
    EXPECT_EQ(tail.data(), text.data() + 18);
    EXPECT_EQ(std::string(tail.view()), " INSERT INTO t VALUES(1)");
    EXPECT_EQ(sq::statement::step(s), 1);

    // Step answers 0 per row and 1 at the end.
    exec("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);");
    sq::statement::prepare(db, s, "SELECT a FROM t ORDER BY a");
    EXPECT_EQ(sq::statement::step(s), 0);
    EXPECT_EQ(sqlite3_column_int(s.get(), 0), 1);
    EXPECT_EQ(sq::statement::step(s), 0);
    EXPECT_EQ(sq::statement::step(s), 1);
}

TEST_F(Sqlite, FailuresThrowTheResultCode) {
    sq::statement::handle s;
    try {
        sq::statement::prepare(db, s, "SELEC nonsense");
        FAIL() << "no exception";
    } catch (const sq::exception& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_STREQ(e.what(), "Sqlite error: 1");
        EXPECT_EQ(e.where().line, static_cast<uint32_t>(__LINE__ - 5));
    }
    EXPECT_FALSE(s);

    // A step failure: a constraint violation.
    exec("CREATE TABLE u(a UNIQUE); INSERT INTO u VALUES(1);");
    sq::statement::prepare(db, s, "INSERT INTO u VALUES(1)");
    try {
        sq::statement::step(s);
        FAIL() << "no exception";
    } catch (const sq::exception& e) {
        EXPECT_EQ(e.code() & 0xFF, SQLITE_CONSTRAINT);
        const sq::exception copy = e;
        EXPECT_EQ(copy.code(), e.code());
    }
}

TEST_F(Sqlite, OpenReportsCodesWithoutThrowing) {
    sq::connection::handle h;
    int32_t code = 0;
    sq::connection::connection(h, std::string_view(dir / "missing/folder/x.db"),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "", &code);
    EXPECT_EQ(code, SQLITE_CANTOPEN);
    sq::connection::release(h);
    EXPECT_FALSE(h);

    sq::connection::connection(h, std::string_view(dir / "y.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               "no-such-vfs", &code);
    EXPECT_EQ(code, SQLITE_ERROR);
    sq::connection::connection(h, std::string_view(dir / "y.db"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix",
                               &code);
    EXPECT_EQ(code, SQLITE_OK);
    EXPECT_TRUE(h);
}

TEST_F(Sqlite, StatementMayOutliveItsConnectionHandle) {
    exec("CREATE TABLE t(a); INSERT INTO t VALUES(5);");
    sq::statement::handle s;
    sq::statement::prepare(db, s, "SELECT a FROM t");
    sq::connection::release(db);
    EXPECT_FALSE(db);
    ASSERT_EQ(sq::statement::step(s), 0);
    EXPECT_EQ(sqlite3_column_int(s.get(), 0), 5);
    sq::statement::release(s);  // closes the connection for good
    EXPECT_FALSE(s);
}

TEST_F(Sqlite, ReadToCopiesInPiecesAndReleasesTheSink) {
    struct case_ {
        int size;
        std::vector<int32_t> pieces;
    };
    const case_ cases[] = {{0, {}}, {1, {1}}, {10240, {10240}}, {25000, {10240, 10240, 4520}}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.size);
        const int64_t row = blob_row(c.size);
        const std::string content = patterned(static_cast<size_t>(c.size));
        set_blob(row, content);
        std::vector<int32_t> writes;
        std::string got;
        bool destroyed = false;
        zel::auto_ptr<zel::serializer> sink(new recording_sink(&writes, &got, &destroyed, 1 << 30));
        EXPECT_EQ(sq::blob::read_to(db, address(row), sink), SQLITE_OK);
        EXPECT_TRUE(destroyed);
        EXPECT_FALSE(sink);
        EXPECT_EQ(writes, c.pieces);
        EXPECT_EQ(got, content);
    }
}

TEST_F(Sqlite, ReadToAShortSinkIsAnIoError) {
    const int64_t row = blob_row(20000);
    std::vector<int32_t> writes;
    std::string got;
    bool destroyed = false;
    zel::auto_ptr<zel::serializer> sink(new recording_sink(&writes, &got, &destroyed, 100));
    EXPECT_EQ(sq::blob::read_to(db, address(row), sink), SQLITE_IOERR);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(writes, std::vector<int32_t>{10240});
    // The blob was closed: the table can be dropped.
    exec("DROP TABLE b;");
}

TEST_F(Sqlite, WriteFromFillsTheExistingBlob) {
    const int64_t row = blob_row(25000);
    const std::string content = patterned(25000);
    bool destroyed = false;
    zel::auto_ptr<zel::deserializer> source(new scripted_source(content, &destroyed));
    EXPECT_EQ(sq::blob::write_from(db, address(row), source), SQLITE_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(source);
    EXPECT_EQ(blob_bytes(row), content);

    // An empty source leaves the blob unchanged.
    destroyed = false;
    source.reset(new scripted_source("", &destroyed));
    EXPECT_EQ(sq::blob::write_from(db, address(row), source), SQLITE_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(blob_bytes(row), content);

    // SQLite does not grow a blob: a longer source fails with its code.
    destroyed = false;
    source.reset(new scripted_source(patterned(25001), &destroyed));
    EXPECT_EQ(sq::blob::write_from(db, address(row), source), SQLITE_ERROR);
    EXPECT_TRUE(destroyed);

    // A source reporting a failure is not taken for the end of the data.
    destroyed = false;
    source.reset(new scripted_source("", &destroyed, -1));
    EXPECT_EQ(sq::blob::write_from(db, address(row), source), SQLITE_IOERR);
    EXPECT_TRUE(destroyed);
}

TEST_F(Sqlite, MissingRowLeavesTheStreamsUntouched) {
    blob_row(10);
    std::vector<int32_t> writes;
    std::string got;
    bool sink_destroyed = false, source_destroyed = false;
    zel::auto_ptr<zel::serializer> sink(new recording_sink(&writes, &got, &sink_destroyed, 1 << 30));
    EXPECT_EQ(sq::blob::read_to(db, address(999), sink), SQLITE_ERROR);
    EXPECT_TRUE(sink_destroyed);
    EXPECT_TRUE(writes.empty());

    auto* raw = new scripted_source("abc", &source_destroyed);
    zel::auto_ptr<zel::deserializer> source(raw);
    EXPECT_EQ(sq::blob::write_from(db, address(999), source), SQLITE_ERROR);
    EXPECT_TRUE(source_destroyed);
}
