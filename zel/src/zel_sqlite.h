#pragma once
// A thin layer over SQLite 3: the owning handles of a connection and of a prepared statement, opening a
// database (optionally through a named virtual file system), preparing and stepping statements, and moving
// a blob column to or from a byte stream in 10240-byte pieces. Binding and reading columns stay with the
// caller (sqlite3_bind_*, sqlite3_column_* on the raw pointers).
//
// Prepare and step failures throw zel::sqlite::exception; opening and the blob operations report SQLite's
// result codes. No locking of its own: a connection and its statements belong to one thread at a time.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_generic_handle.h"
#include "zel_auto_ptr.h"
#include "zel_exception.h"
#include "zel_stream.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zel::sqlite {

// A failed SQLite call: "Sqlite error: " followed by the result code in decimal.
class exception : public zel::exception {
public:
    explicit exception(int32_t code) noexcept : code_(code) {}
    exception(const exception& other) noexcept = default;
    exception& operator=(const exception& other) noexcept = default;

    void append_message(string& out) const override;
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

namespace connection {

namespace hidden {
struct wrapper {
    using value_type = ::sqlite3*;
    static ::sqlite3* invalid() noexcept { return nullptr; }
    // Closes the connection; statements still open keep it alive until they are finalized.
    static void close(::sqlite3* db) noexcept;
};
}  // namespace hidden

using handle = auto_generic_handle<hidden::wrapper>;

// Closes the connection (when there is one) and leaves the handle empty.
void release(handle& h) noexcept;

// Opens the database with sqlite3_open_v2 (flags: SQLITE_OPEN_*; an empty vfs_name means SQLite's default)
// and stores the result code in *code when given. Never throws: on failure the handle may still hold a
// connection object (for sqlite3_errmsg), which releasing closes.
handle& connection(handle& out, array_const_ref<char> file_name, int32_t flags, array_const_ref<char> vfs_name,
                   int32_t* code = nullptr);

}  // namespace connection

namespace statement {

namespace hidden {
struct wrapper {
    using value_type = ::sqlite3_stmt*;
    static ::sqlite3_stmt* invalid() noexcept { return nullptr; }
    static void close(::sqlite3_stmt* statement) noexcept;
};
}  // namespace hidden

using handle = auto_generic_handle<hidden::wrapper>;

// Finalizes the statement (when there is one) and leaves the handle empty.
void release(handle& h) noexcept;

// Prepares the first statement of the text into `out` (finalizing what it held). With `tail`, the rest of
// the text after the first statement is stored there. A failure leaves `out` empty and throws
// zel::sqlite::exception with SQLite's code. A text holding no statement gives an empty handle.
handle& prepare(const connection::handle& db, handle& out, array_const_ref<char> sql,
                array_const_ref<char>* tail = nullptr, const location& where = location::current());

// Steps the statement: 0 when a result row is ready, 1 when the statement has finished; any other result
// throws zel::sqlite::exception with its code.
int32_t step(const handle& statement, const location& where = location::current());

}  // namespace statement

// Where a blob lives.
struct blob_address {
    string database;  // "main", "temp" or an attached name
    string table;
    string column;
    int64_t row_id = 0;
};

namespace blob {

// Copies the whole blob into the sink, in pieces of 10240 bytes. Returns SQLite's result code: 0 when
// everything was copied, 10 (I/O error) when the sink took fewer bytes than offered (an empty sink takes
// none). The sink is destroyed before the call returns, whatever the outcome.
int32_t read_to(const connection::handle& db, const blob_address& address, auto_ptr<serializer>& sink);

// Copies the source's bytes into the blob from offset 0 until the source ends. SQLite does not grow a
// blob: the row must already hold a blob of the final size, and a longer source ends with SQLite's error
// code. An empty source writes nothing; a source reporting a negative count ends the copy with 10 (I/O
// error). The source is destroyed before the call returns, whatever the outcome.
int32_t write_from(const connection::handle& db, const blob_address& address, auto_ptr<deserializer>& source);

}  // namespace blob

}  // namespace zel::sqlite
