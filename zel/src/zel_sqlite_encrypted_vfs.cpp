#include "zel_sqlite_encrypted_vfs.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "zel_aes_xts.h"
#include "zel_file_contents.h"
#include "zel_random_fortuna.h"

namespace zel::sqlite {

namespace {

using xts = block_cipher_mode_of_operation::xts_aes;

constexpr char marker[18] = {'z', 'e', 'l', '-', 'e', 'n', 'c', 'i', 'p', 'h', 'e', 'r', 'e', 'd', '-', 's', 'q', 'l'};
constexpr int32_t marker_offset = 64;
constexpr int32_t version_offset = 82;
constexpr int32_t data_key_offset = 256;
constexpr int32_t salt_bytes = 64;
constexpr int32_t key_bytes = 64;
constexpr int32_t header_bytes = encryption::header_bytes;
constexpr int32_t sector_bytes = encryption::sector_bytes;

}  // namespace

// The state of one open file. SQLite allocates it with the enlarged per-file size; the base file system's
// own state follows it at a fixed distance in the same allocation.
struct encrypted_vfs::file {
    sqlite3_file methods{};  // first: SQLite sees this object as an sqlite3_file
    sqlite3_file* real = nullptr;
    encrypted_vfs* owner = nullptr;
    bool has_cipher = false;
    xts encipher;
    xts decipher;
    unsigned char sector[sector_bytes] = {};
    unsigned char salt[salt_bytes] = {};
    int flags = 0;

    file() = default;
    file(const file&) = delete;
    file& operator=(const file&) = delete;
    ~file() {
        explicit_bzero(sector, sizeof sector);
        explicit_bzero(salt, sizeof salt);
    }

    const sqlite3_io_methods* base() const { return real->pMethods; }

    bool set_cipher(const unsigned char* data_key) {
        const array_const_ref<unsigned char> key(data_key, key_bytes);
        has_cipher = encipher.set_key(xts::direction::encrypt, key) && decipher.set_key(xts::direction::decrypt, key);
        if (!has_cipher) {
            encipher.clear();
            decipher.clear();
        }
        return has_cipher;
    }
};

namespace {

using file = encrypted_vfs::file;

constexpr int file_state_bytes = static_cast<int>((sizeof(file) + 15) & ~static_cast<size_t>(15));

file* state(sqlite3_file* p) { return reinterpret_cast<file*>(p); }
encrypted_vfs* owner_of(sqlite3_vfs* vfs) { return static_cast<encrypted_vfs*>(vfs->pAppData); }

// Runs a file operation; an exception (an allocation, a failing random source) becomes an I/O error code,
// since nothing may unwind through SQLite.
template <typename F>
int guarded(int error_code, F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    } catch (...) {
        return error_code;
    }
}

// Writes the header of a file that has none yet: its salt, version 1 and a fresh random data key.
int ensure_header(file* f) {
    if (f->has_cipher) return SQLITE_OK;
    encryption::header_fields fields;
    fields.version = 1;
    std::memcpy(fields.salt, f->salt, salt_bytes);
    random::fill_secure(array_ref<unsigned char>(fields.data_key, key_bytes));
    unsigned char block[header_bytes];
    encryption::write_header(fields, block, f->owner->keys());
    const int rc = f->base()->xWrite(f->real, block, header_bytes, 0);
    explicit_bzero(block, sizeof block);
    if (rc != SQLITE_OK) return rc;
    return f->set_cipher(fields.data_key) ? SQLITE_OK : SQLITE_IOERR_WRITE;
}

int x_close(sqlite3_file* p) {
    file* f = state(p);
    const int rc = f->base()->xClose(f->real);
    guarded(SQLITE_OK, [&] {
        if ((f->flags & SQLITE_OPEN_DELETEONCLOSE) != 0) {
            encrypted_vfs::key_table& keys = f->owner->keys();
            const int32_t entry = keys.find(f->salt);
            if (entry >= 0) keys.release(entry);
        }
        return SQLITE_OK;
    });
    f->~file();
    p->pMethods = nullptr;
    return rc;
}

int x_read(sqlite3_file* p, void* buffer, int amount, sqlite3_int64 offset) {
    file* f = state(p);
    auto* out = static_cast<unsigned char*>(buffer);
    if (!f->has_cipher) {
        std::memset(out, 0, static_cast<size_t>(amount));
        return SQLITE_IOERR_SHORT_READ;
    }
    sqlite3_int64 position = offset + header_bytes;
    if (position % sector_bytes == 0 && amount % sector_bytes == 0 && amount > 0) {
        // Whole sectors (a page): read at once straight into the buffer and deciphered there. A short or
        // failed read is done again sector by sector below, which keeps every whole sector before the fault.
        if (f->base()->xRead(f->real, out, amount, position) == SQLITE_OK) {
            f->decipher.process_units(static_cast<uint64_t>(position / sector_bytes),
                                      array_ref<unsigned char>(out, amount), sector_bytes);
            return SQLITE_OK;
        }
    }
    for (int done = 0; done < amount;) {
        const sqlite3_int64 sector = position / sector_bytes;
        const int inside = static_cast<int>(position % sector_bytes);
        const int n = sector_bytes - inside < amount - done ? sector_bytes - inside : amount - done;
        const int rc = f->base()->xRead(f->real, f->sector, sector_bytes, sector * sector_bytes);
        if (rc != SQLITE_OK) {
            std::memset(out + done, 0, static_cast<size_t>(amount - done));
            return rc;
        }
        f->decipher.process_unit(static_cast<uint64_t>(sector), array_ref<unsigned char>(f->sector, sector_bytes));
        std::memcpy(out + done, f->sector + inside, static_cast<size_t>(n));
        done += n;
        position += n;
    }
    return SQLITE_OK;
}

int x_write(sqlite3_file* p, const void* buffer, int amount, sqlite3_int64 offset) {
    file* f = state(p);
    return guarded(SQLITE_IOERR_WRITE, [&] {
        int rc = ensure_header(f);
        if (rc != SQLITE_OK) return rc;
        const auto* in = static_cast<const unsigned char*>(buffer);
        sqlite3_int64 position = offset + header_bytes;
        for (int done = 0; done < amount;) {
            const sqlite3_int64 sector = position / sector_bytes;
            const int inside = static_cast<int>(position % sector_bytes);
            const int n = sector_bytes - inside < amount - done ? sector_bytes - inside : amount - done;
            if (n < sector_bytes) {
                // A sector written in part: the rest of it comes from the file.
                rc = f->base()->xRead(f->real, f->sector, sector_bytes, sector * sector_bytes);
                if (rc == SQLITE_OK) {
                    f->decipher.process_unit(static_cast<uint64_t>(sector),
                                             array_ref<unsigned char>(f->sector, sector_bytes));
                } else if (rc != SQLITE_IOERR_SHORT_READ) {
                    return SQLITE_IOERR_WRITE;
                }
            }
            std::memcpy(f->sector + inside, in + done, static_cast<size_t>(n));
            f->encipher.process_unit(static_cast<uint64_t>(sector), array_ref<unsigned char>(f->sector, sector_bytes));
            rc = f->base()->xWrite(f->real, f->sector, sector_bytes, sector * sector_bytes);
            if (rc != SQLITE_OK) return rc;
            done += n;
            position += n;
        }
        return SQLITE_OK;
    });
}

int x_truncate(sqlite3_file* p, sqlite3_int64 size) {
    file* f = state(p);
    return guarded(SQLITE_IOERR_TRUNCATE, [&] {
        if (!f->has_cipher) {
            // A file that was never written stays empty rather than becoming a header-less file.
            if (size <= 0) return f->base()->xTruncate(f->real, 0);
            const int rc = ensure_header(f);
            if (rc != SQLITE_OK) return rc;
        }
        return f->base()->xTruncate(f->real, size + header_bytes);
    });
}

int x_sync(sqlite3_file* p, int flags) {
    file* f = state(p);
    return f->base()->xSync(f->real, flags);
}

int x_file_size(sqlite3_file* p, sqlite3_int64* size) {
    file* f = state(p);
    sqlite3_int64 base_size = 0;
    const int rc = f->base()->xFileSize(f->real, &base_size);
    if (rc != SQLITE_OK) return rc;
    *size = base_size > header_bytes ? base_size - header_bytes : 0;
    return SQLITE_OK;
}

int x_lock(sqlite3_file* p, int level) {
    file* f = state(p);
    return f->base()->xLock(f->real, level);
}

int x_unlock(sqlite3_file* p, int level) {
    file* f = state(p);
    return f->base()->xUnlock(f->real, level);
}

int x_check_reserved_lock(sqlite3_file* p, int* out) {
    file* f = state(p);
    return f->base()->xCheckReservedLock(f->real, out);
}

bool is_allowed_journal_mode(const char* mode) {
    return sqlite3_stricmp(mode, "delete") == 0 || sqlite3_stricmp(mode, "truncate") == 0;
}

int x_file_control(sqlite3_file* p, int op, void* argument) {
    file* f = state(p);
    switch (op) {
        case SQLITE_FCNTL_CHUNK_SIZE:  // its sizes would not count the header
        case SQLITE_FCNTL_MMAP_SIZE:   // the image is never mapped
            return SQLITE_NOTFOUND;
        case SQLITE_FCNTL_PRAGMA: {
            auto** words = static_cast<char**>(argument);
            if ((f->flags & SQLITE_OPEN_MAIN_DB) != 0 && sqlite3_stricmp(words[1], "journal_mode") == 0 &&
                words[2] != nullptr && !is_allowed_journal_mode(words[2])) {
                words[0] = sqlite3_mprintf("journal mode %s is not available for an enciphered database", words[2]);
                return SQLITE_ERROR;
            }
            break;
        }
        default:
            break;
    }
    return f->base()->xFileControl(f->real, op, argument);
}

int x_sector_size(sqlite3_file* p) {
    file* f = state(p);
    return f->base()->xSectorSize(f->real);
}

int x_device_characteristics(sqlite3_file* p) {
    file* f = state(p);
    return f->base()->xDeviceCharacteristics(f->real);
}

const sqlite3_io_methods io_methods = {
    1,  // version 1: no shared memory, no memory mapping
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The other operations go to the base with the base's own record.
sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return owner_of(vfs)->base(); }

int v_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return base_of(v)->xAccess(base_of(v), name, flags, out);
}
int v_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
    return base_of(v)->xFullPathname(base_of(v), name, n, out);
}
void* v_dl_open(sqlite3_vfs* v, const char* name) { return base_of(v)->xDlOpen(base_of(v), name); }
void v_dl_error(sqlite3_vfs* v, int n, char* out) { base_of(v)->xDlError(base_of(v), n, out); }
void (*v_dl_sym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
    return base_of(v)->xDlSym(base_of(v), handle, symbol);
}
void v_dl_close(sqlite3_vfs* v, void* handle) { base_of(v)->xDlClose(base_of(v), handle); }
int v_randomness(sqlite3_vfs* v, int n, char* out) { return base_of(v)->xRandomness(base_of(v), n, out); }
int v_sleep(sqlite3_vfs* v, int microseconds) { return base_of(v)->xSleep(base_of(v), microseconds); }
int v_current_time(sqlite3_vfs* v, double* out) { return base_of(v)->xCurrentTime(base_of(v), out); }
int v_get_last_error(sqlite3_vfs* v, int n, char* out) { return base_of(v)->xGetLastError(base_of(v), n, out); }
int v_current_time_int64(sqlite3_vfs* v, sqlite3_int64* out) { return base_of(v)->xCurrentTimeInt64(base_of(v), out); }
int v_set_system_call(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
    return base_of(v)->xSetSystemCall(base_of(v), name, call);
}
sqlite3_syscall_ptr v_get_system_call(sqlite3_vfs* v, const char* name) {
    return base_of(v)->xGetSystemCall(base_of(v), name);
}
const char* v_next_system_call(sqlite3_vfs* v, const char* name) {
    return base_of(v)->xNextSystemCall(base_of(v), name);
}

uint32_t load_be16(const unsigned char* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

}  // namespace

// ---- key table -------------------------------------------------------------------------------------

encrypted_vfs::key_table::entry::entry(entry&& other) noexcept : flags(other.flags), name(std::move(other.name)) {
    std::memcpy(salt, other.salt, sizeof salt);
    std::memcpy(header_key, other.header_key, sizeof header_key);
}

encrypted_vfs::key_table::entry& encrypted_vfs::key_table::entry::operator=(entry&& other) noexcept {
    std::memcpy(salt, other.salt, sizeof salt);
    std::memcpy(header_key, other.header_key, sizeof header_key);
    flags = other.flags;
    name = std::move(other.name);
    return *this;
}

encrypted_vfs::key_table::entry::~entry() {
    explicit_bzero(salt, sizeof salt);
    explicit_bzero(header_key, sizeof header_key);
}

encrypted_vfs::key_table::key_table(array_const_ref<unsigned char> password) : password_(password) {}

int32_t encrypted_vfs::key_table::find(const unsigned char* salt) const {
    for (int32_t i = 0; i < entries_.size(); ++i)
        if (std::memcmp(entries_[i].salt, salt, salt_bytes) == 0) return i;
    return -1;
}

int32_t encrypted_vfs::key_table::find_or_append(const unsigned char* salt) {
    const int32_t found = find(salt);
    if (found >= 0) return found;
    entries_.push_back(entry());
    std::memcpy(entries_.back().salt, salt, salt_bytes);
    return entries_.size() - 1;
}

bool encrypted_vfs::key_table::take_freed_salt(unsigned char* salt) {
    for (entry& e : entries_) {
        if ((e.flags & freed) == 0) continue;
        e.flags = static_cast<uint8_t>(e.flags & ~freed);
        std::memcpy(salt, e.salt, salt_bytes);
        return true;
    }
    return false;
}

void encrypted_vfs::key_table::set_name(int32_t entry, array_const_ref<char> name) {
    entries_[entry].name.assign(name);
}

void encrypted_vfs::key_table::release(int32_t entry) {
    entries_[entry].name.clear();
    entries_[entry].flags |= freed;
}

void encrypted_vfs::key_table::release_name(array_const_ref<char> name) {
    for (int32_t i = 0; i < entries_.size(); ++i)
        if (!entries_[i].name.empty() && array_const_ref<char>::equals(entries_[i].name, name)) release(i);
}

// ---- the object ------------------------------------------------------------------------------------

encrypted_vfs::encrypted_vfs(sqlite3_vfs* base, array_const_ref<char> name, array_const_ref<unsigned char> password)
    : base_(base), name_(name), keys_(password), record_() {
    record_.iVersion = base->iVersion < 3 ? base->iVersion : 3;
    record_.szOsFile = file_state_bytes + base->szOsFile;
    record_.mxPathname = base->mxPathname;
    record_.zName = name_.c_str();
    record_.pAppData = this;
    record_.xOpen = &encrypted_vfs::open;
    record_.xDelete = &encrypted_vfs::remove;
    record_.xAccess = base->xAccess ? v_access : nullptr;
    record_.xFullPathname = base->xFullPathname ? v_full_pathname : nullptr;
    record_.xDlOpen = base->xDlOpen ? v_dl_open : nullptr;
    record_.xDlError = base->xDlError ? v_dl_error : nullptr;
    record_.xDlSym = base->xDlSym ? v_dl_sym : nullptr;
    record_.xDlClose = base->xDlClose ? v_dl_close : nullptr;
    record_.xRandomness = base->xRandomness ? v_randomness : nullptr;
    record_.xSleep = base->xSleep ? v_sleep : nullptr;
    record_.xCurrentTime = base->xCurrentTime ? v_current_time : nullptr;
    record_.xGetLastError = base->xGetLastError ? v_get_last_error : nullptr;
    if (record_.iVersion >= 2) record_.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? v_current_time_int64 : nullptr;
    if (record_.iVersion >= 3) {
        record_.xSetSystemCall = base->xSetSystemCall ? v_set_system_call : nullptr;
        record_.xGetSystemCall = base->xGetSystemCall ? v_get_system_call : nullptr;
        record_.xNextSystemCall = base->xNextSystemCall ? v_next_system_call : nullptr;
    }
}

encrypted_vfs::~encrypted_vfs() {
    // Harmless when it is not registered; never leaves SQLite holding a dangling record.
    sqlite3_vfs_unregister(&record_);
}

auto_ptr<encrypted_vfs> encrypted_vfs::create(key_derivation_function::random_key password,
                                              array_const_ref<char> own_name, const optional<string>& base_name) {
    if (password.bytes.size() < file_contents::minimum_key_bytes || own_name.empty()) return nullptr;
    const string name(own_name);
    if (sqlite3_vfs_find(name.c_str()) != nullptr) return nullptr;
    sqlite3_vfs* base = sqlite3_vfs_find(base_name ? base_name->c_str() : nullptr);
    if (base == nullptr) return nullptr;
    return auto_ptr<encrypted_vfs>(new encrypted_vfs(base, name, password.bytes));
}

sqlite3_vfs* encrypted_vfs::vfs(encrypted_vfs* object) { return object != nullptr ? &object->record_ : nullptr; }

int encrypted_vfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* out, int flags, int* out_flags) {
    encrypted_vfs* self = owner_of(vfs);
    out->pMethods = nullptr;
    // Write-ahead logs need shared memory, which these files do not offer.
    if ((flags & SQLITE_OPEN_WAL) != 0) return SQLITE_CANTOPEN;
    const bool main_database = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name != nullptr;
    if (main_database && !self->main_database_.empty() &&
        !array_const_ref<char>::equals(self->main_database_, array_const_ref<char>(name)))
        return SQLITE_CANTOPEN;

    file* f = new (out) file();
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(out) + file_state_bytes);
    f->owner = self;
    f->flags = flags;
    const auto fail = [&](int code) {
        f->~file();
        out->pMethods = nullptr;
        return code;
    };

    const int rc = self->base_->xOpen(self->base_, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (f->real->pMethods != nullptr) f->real->pMethods->xClose(f->real);
        return fail(rc);
    }
    const int result = guarded(SQLITE_CANTOPEN, [&] {
        sqlite3_int64 size = 0;
        if (f->base()->xFileSize(f->real, &size) != SQLITE_OK || size != 0) {
            encryption::header_fields fields;
            const bool ok = f->base()->xRead(f->real, f->sector, header_bytes, 0) == SQLITE_OK &&
                            encryption::read_header(fields, f->sector, self->keys_) && f->set_cipher(fields.data_key);
            explicit_bzero(f->sector, sizeof f->sector);
            if (!ok) return SQLITE_CANTOPEN;
            std::memcpy(f->salt, fields.salt, salt_bytes);
        } else if (!self->keys_.take_freed_salt(f->salt)) {
            random::fill_secure(array_ref<unsigned char>(f->salt, salt_bytes));
        }
        if (name != nullptr && (flags & SQLITE_OPEN_DELETEONCLOSE) == 0)
            self->keys_.set_name(self->keys_.find_or_append(f->salt), array_const_ref<char>(name));
        if (main_database && self->main_database_.empty()) self->main_database_.assign(array_const_ref<char>(name));
        return SQLITE_OK;
    });
    if (result != SQLITE_OK) {
        f->base()->xClose(f->real);
        return fail(result);
    }
    out->pMethods = &io_methods;
    return rc;
}

int encrypted_vfs::remove(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    encrypted_vfs* self = owner_of(vfs);
    const int rc = self->base_->xDelete(self->base_, name, sync_dir);
    if (rc == SQLITE_OK && name != nullptr) self->keys_.release_name(array_const_ref<char>(name));
    return rc;
}

// ---- headers ---------------------------------------------------------------------------------------

namespace encryption {

header_fields::~header_fields() {
    explicit_bzero(salt, sizeof salt);
    explicit_bzero(data_key, sizeof data_key);
    version = 0;
}

array_const_ref<unsigned char> derive_key(encrypted_vfs::key_table& keys, array_const_ref<unsigned char> salt) {
    const int32_t entry = keys.find_or_append(salt.data());
    if ((keys.flags(entry) & encrypted_vfs::key_table::derived) == 0) {
        file_contents::hidden::derive_header_keys(key_derivation_function::random_key{keys.password()}, salt.data(),
                                                  keys.header_key(entry));
        keys.set_derived(entry);
    }
    return array_const_ref<unsigned char>(keys.header_key(entry), key_bytes);
}

array_const_ref<unsigned char> write_header(const header_fields& fields, unsigned char* out,
                                            encrypted_vfs::key_table& keys) {
    std::memset(out, 0, header_bytes);
    std::memcpy(out, fields.salt, salt_bytes);
    std::memcpy(out + marker_offset, marker, sizeof marker);
    out[version_offset] = static_cast<unsigned char>(fields.version >> 8);
    out[version_offset + 1] = static_cast<unsigned char>(fields.version);
    std::memcpy(out + data_key_offset, fields.data_key, key_bytes);
    const array_const_ref<unsigned char> header_key =
        derive_key(keys, array_const_ref<unsigned char>(fields.salt, salt_bytes));
    file_contents::hidden::seal_header(out, header_key.data());
    return array_const_ref<unsigned char>(out, header_bytes);
}

bool read_header(header_fields& out, unsigned char* header, encrypted_vfs::key_table& keys) {
    const array_const_ref<unsigned char> header_key =
        derive_key(keys, array_const_ref<unsigned char>(header, salt_bytes));
    if (!file_contents::hidden::open_header(header, header_key.data())) return false;
    if (std::memcmp(header + marker_offset, marker, sizeof marker) != 0) return false;
    if (load_be16(header + version_offset) != 1) return false;
    out.version = 1;
    std::memcpy(out.salt, header, salt_bytes);
    std::memcpy(out.data_key, header + data_key_offset, key_bytes);
    return true;
}

}  // namespace encryption

}  // namespace zel::sqlite
