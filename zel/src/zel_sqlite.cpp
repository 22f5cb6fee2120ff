#include "zel_sqlite.h"

#include <sqlite3.h>
#include <strings.h>

#include <cstdlib>
#include <new>

#include "zel_format.h"

namespace zel::sqlite {

void exception::append_message(string& out) const { format::format(out, "Sqlite error: %{}", code_); }

namespace connection {

void hidden::wrapper::close(::sqlite3* db) noexcept {
    // The deferred close: a statement that outlives its connection handle does not leak the connection.
    sqlite3_close_v2(db);
}

void release(handle& h) noexcept { h.reset(); }

handle& connection(handle& out, array_const_ref<char> file_name, int32_t flags, array_const_ref<char> vfs_name,
                   int32_t* code) {
    out.reset();
    const string name(file_name);
    const string vfs(vfs_name);
    ::sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, vfs.empty() ? nullptr : vfs.c_str());
    out.reset(db);
    if (code != nullptr) *code = rc;
    return out;
}

}  // namespace connection

namespace statement {

void hidden::wrapper::close(::sqlite3_stmt* statement) noexcept { sqlite3_finalize(statement); }

void release(handle& h) noexcept { h.reset(); }

handle& prepare(const connection::handle& db, handle& out, array_const_ref<char> sql, array_const_ref<char>* tail,
                const location& where) {
    out.reset();
    ::sqlite3_stmt* statement = nullptr;
    const char* end = nullptr;
    const int rc = sqlite3_prepare_v2(db.get(), sql.data(), sql.size(), &statement, &end);
    out.reset(statement);
    if (rc != SQLITE_OK) {
        out.reset();
        throw_exception(exception(rc), where);
    }
    if (tail != nullptr && end != nullptr) {
        const int32_t used = static_cast<int32_t>(end - sql.data());
        *tail = array_const_ref<char>(end, sql.size() - used);
    }
    return out;
}

int32_t step(const handle& statement, const location& where) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_ROW) return 0;
    if (rc == SQLITE_DONE) return 1;
    throw_exception(exception(rc), where);
}

}  // namespace statement

namespace blob {

namespace {

constexpr int32_t piece_size = 10240;

// The piece buffer: zeroed when allocated, wiped before it is freed.
class piece_buffer {
public:
    piece_buffer() : bytes_(static_cast<unsigned char*>(std::calloc(piece_size, 1))) {
        if (bytes_ == nullptr) throw std::bad_alloc();
    }
    ~piece_buffer() {
        explicit_bzero(bytes_, piece_size);
        std::free(bytes_);
    }
    piece_buffer(const piece_buffer&) = delete;
    piece_buffer& operator=(const piece_buffer&) = delete;
    unsigned char* data() const { return bytes_; }

private:
    unsigned char* bytes_;
};

// Closes the blob when the copy ends, however it ends.
struct open_blob {
    ::sqlite3_blob* blob = nullptr;
    ~open_blob() {
        if (blob != nullptr) sqlite3_blob_close(blob);
    }
};

template <typename Stream>
struct stream_release {
    auto_ptr<Stream>& stream;
    ~stream_release() { stream.reset(); }
};

int open(const connection::handle& db, const blob_address& address, open_blob& out) {
    return sqlite3_blob_open(db.get(), address.database.c_str(), address.table.c_str(), address.column.c_str(),
                             address.row_id, 1, &out.blob);
}

}  // namespace

int32_t read_to(const connection::handle& db, const blob_address& address, auto_ptr<serializer>& sink) {
    stream_release<serializer> release{sink};
    open_blob b;
    int rc = open(db, address, b);
    if (rc != SQLITE_OK) return rc;
    piece_buffer buffer;
    const int total = sqlite3_blob_bytes(b.blob);
    for (int done = 0; done < total;) {
        const int n = total - done < piece_size ? total - done : piece_size;
        rc = sqlite3_blob_read(b.blob, buffer.data(), n, done);
        if (rc != SQLITE_OK) return rc;
        const int32_t written = sink ? sink->write(array_const_ref<unsigned char>(buffer.data(), n)) : 0;
        if (written < n) return SQLITE_IOERR;
        done += n;
    }
    return SQLITE_OK;
}

int32_t write_from(const connection::handle& db, const blob_address& address, auto_ptr<deserializer>& source) {
    stream_release<deserializer> release{source};
    open_blob b;
    int rc = open(db, address, b);
    if (rc != SQLITE_OK) return rc;
    piece_buffer buffer;
    for (int offset = 0;;) {
        const int32_t n = source ? source->read(array_ref<unsigned char>(buffer.data(), piece_size)) : 0;
        if (n == 0) break;
        if (n < 0) return SQLITE_IOERR;
        rc = sqlite3_blob_write(b.blob, buffer.data(), n, offset);
        if (rc != SQLITE_OK) return rc;
        offset += n;
    }
    return SQLITE_OK;
}

}  // namespace blob

}  // namespace zel::sqlite
