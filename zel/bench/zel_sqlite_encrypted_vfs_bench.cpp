// Random point reads from a database of about 12 MB with a page cache of 8 pages, so that nearly every read
// misses the cache: plain SQLite, the enciphered file system, and SQLCipher (Debian's libsqlcipher, keyed and
// unkeyed). SQLCipher carries its own copy of SQLite under the same symbol names, so it is loaded with
// dlopen (RTLD_LOCAL | RTLD_DEEPBIND) beside the system library. After the runs a table gives each time per
// read and the overheads: ours / plain SQLite, SQLCipher / SQLCipher unkeyed.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "comparing_reporter.h"
#include "zel_sqlite_encrypted_vfs.h"

namespace {

constexpr int rows = 50000;     // of 200 random bytes each: about 12 MB in 4 KiB pages
constexpr int cache_pages = 8;  // PRAGMA cache_size

// The SQLite calls the benchmark makes, from the system library or from SQLCipher's.
struct sqlite_api {
    decltype(&sqlite3_open_v2) open_v2 = nullptr;
    decltype(&sqlite3_exec) exec = nullptr;
    decltype(&sqlite3_prepare_v2) prepare_v2 = nullptr;
    decltype(&sqlite3_bind_int64) bind_int64 = nullptr;
    decltype(&sqlite3_step) step = nullptr;
    decltype(&sqlite3_column_int64) column_int64 = nullptr;
    decltype(&sqlite3_reset) reset = nullptr;
    decltype(&sqlite3_finalize) finalize = nullptr;
    decltype(&sqlite3_close) close = nullptr;
    decltype(&sqlite3_errmsg) errmsg = nullptr;
};

sqlite_api system_api() {
    return {sqlite3_open_v2,      sqlite3_exec,  sqlite3_prepare_v2, sqlite3_bind_int64, sqlite3_step,
            sqlite3_column_int64, sqlite3_reset, sqlite3_finalize,   sqlite3_close,      sqlite3_errmsg};
}

// SQLCipher's entry points, or none (open_v2 null) when the library cannot be loaded.
const sqlite_api& sqlcipher_api() {
    static const sqlite_api api = [] {
        sqlite_api a;
        void* library = dlopen(ZEL_SQLCIPHER_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (library == nullptr) {
            std::fprintf(stderr, "SQLCipher: %s\n", dlerror());
            return a;
        }
        const auto get = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        };
        get(a.open_v2, "sqlite3_open_v2");
        get(a.exec, "sqlite3_exec");
        get(a.prepare_v2, "sqlite3_prepare_v2");
        get(a.bind_int64, "sqlite3_bind_int64");
        get(a.step, "sqlite3_step");
        get(a.column_int64, "sqlite3_column_int64");
        get(a.reset, "sqlite3_reset");
        get(a.finalize, "sqlite3_finalize");
        get(a.close, "sqlite3_close");
        get(a.errmsg, "sqlite3_errmsg");
        return a;
    }();
    return api;
}

const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        char name[] = "/tmp/zel-vfs-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        return std::filesystem::path(name);
    }();
    return path;
}

const unsigned char vfs_key[32] = {0x5a, 0x11, 0x93, 0x04, 0xc7, 0x6e, 0x28, 0xfd, 0x31, 0x8b, 0x40,
                                   0xe2, 0x7f, 0x15, 0xa6, 0x09, 0xd4, 0x3c, 0x62, 0xbb, 0x17, 0x80,
                                   0xf9, 0x2e, 0x55, 0xc1, 0x0a, 0x98, 0x6d, 0x33, 0xe7, 0x4f};
const char* const sqlcipher_key =
    "PRAGMA key = \"x'5a119304c76e28fd318b40e27f15a609d43c62bb1780f92e55c10a986d33e74f'\";"
    "PRAGMA cipher_page_size = 4096;";

// The enciphered file system, registered for the life of the process.
const char* zel_vfs_name() {
    static zel::auto_ptr<zel::sqlite::encrypted_vfs> object = [] {
        auto o = zel::sqlite::encrypted_vfs::create(zel::key_derivation_function::random_key{{vfs_key, 32}},
                                                    std::string_view("zel-bench-enciphered"));
        if (o) sqlite3_vfs_register(zel::sqlite::encrypted_vfs::vfs(o.get()), 0);
        return o;
    }();
    return object ? "zel-bench-enciphered" : nullptr;
}

// A connection to a database of `rows` rows made once per kind, ready for point reads.
struct database {
    sqlite_api api_;
    const sqlite_api* api = &api_;
    sqlite3* db = nullptr;
    sqlite3_stmt* select = nullptr;
    std::string error;

    database(const sqlite_api& a, const char* file, const char* vfs, const char* setup) : api_(a) {
        const std::string path = (folder() / file).string();
        if (api->open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) != SQLITE_OK ||
            !run(setup) ||
            !run("PRAGMA journal_mode = DELETE; CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, "
                 "v BLOB); BEGIN;") ||
            !fill() || !run("COMMIT;") || !run(("PRAGMA cache_size = " + std::to_string(cache_pages)).c_str()) ||
            api->prepare_v2(db, "SELECT length(v) FROM t WHERE id = ?", -1, &select, nullptr) != SQLITE_OK) {
            error = db ? api->errmsg(db) : "cannot open";
        }
    }
    ~database() {
        if (select) api->finalize(select);
        if (db) api->close(db);
    }

    bool run(const char* sql) { return api->exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool fill() {
        return run(("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
                    ") INSERT OR IGNORE INTO t SELECT i, randomblob(200) FROM n;")
                       .c_str());
    }
    // One point read; the length of the value found.
    int64_t read(int64_t id) {
        api->bind_int64(select, 1, id);
        int64_t n = -1;
        if (api->step(select) == SQLITE_ROW) n = api->column_int64(select, 0);
        api->reset(select);
        return n;
    }
};

void point_reads(benchmark::State& state, database& d) {
    if (!d.error.empty()) {
        state.SkipWithError(d.error.c_str());
        return;
    }
    uint64_t x = 88172645463325252ull;
    for (auto _ : state) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        benchmark::DoNotOptimize(d.read(static_cast<int64_t>(x % rows) + 1));
    }
}

void sqlite_plain(benchmark::State& state) {
    static database d(system_api(), "plain.db", nullptr, "");
    point_reads(state, d);
}

void sqlite_zel_enciphered(benchmark::State& state) {
    static database d(system_api(), "zel.db", zel_vfs_name(), "");
    point_reads(state, d);
}

void sqlcipher_unkeyed(benchmark::State& state) {
    if (!sqlcipher_api().open_v2) return state.SkipWithError("SQLCipher missing");
    static database d(sqlcipher_api(), "sqlcipher-plain.db", nullptr, "");
    point_reads(state, d);
}

void sqlcipher_keyed(benchmark::State& state) {
    if (!sqlcipher_api().open_v2) return state.SkipWithError("SQLCipher missing");
    static database d(sqlcipher_api(), "sqlcipher.db", nullptr, sqlcipher_key);
    point_reads(state, d);
}

BENCHMARK(sqlite_plain);
BENCHMARK(sqlite_zel_enciphered);
BENCHMARK(sqlcipher_unkeyed);
BENCHMARK(sqlcipher_keyed);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    auto& ns = reporter.nanoseconds;
    std::printf("\n%-24s %12s\n", "point read, cache misses", "ns");
    for (const char* name : {"sqlite_plain", "sqlite_zel_enciphered", "sqlcipher_unkeyed", "sqlcipher_keyed"})
        if (ns.count(name)) std::printf("%-24s %12.0f\n", name, ns[name]);
    if (ns.count("sqlite_plain") && ns.count("sqlite_zel_enciphered"))
        std::printf("overhead zel enciphered / plain SQLite: %.2f\n", ns["sqlite_zel_enciphered"] / ns["sqlite_plain"]);
    if (ns.count("sqlcipher_unkeyed") && ns.count("sqlcipher_keyed"))
        std::printf("overhead SQLCipher / SQLCipher unkeyed: %.2f\n", ns["sqlcipher_keyed"] / ns["sqlcipher_unkeyed"]);
    if (ns.count("sqlite_plain") && ns.count("sqlcipher_keyed"))
        std::printf("overhead SQLCipher / plain SQLite:      %.2f\n", ns["sqlcipher_keyed"] / ns["sqlite_plain"]);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
