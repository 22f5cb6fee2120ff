// The file layer on POSIX calls: openat, read, write, lseek, fsync, ftruncate, fstat, renameat2,
// unlinkat, mkdirat, fdopendir and utimensat; descriptors always close on exec; files are created
// 0600 and folders 0700; share modes are non-blocking flock locks.
#include "zel_filesystem2_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include "Posix/zel_filesystem2_errno.h"
#include "zel_exception.h"
#include "zel_incident.h"
#include "zel_number.h"
#include "zel_platform_error.h"
#include "zel_platform_text.h"

namespace zel::filesystem2 {
namespace {

using file::handle;
using folder::entry;
using posix::failure;

// ---- failure reporting ----------------------------------------------------------------

// A failed call by path: Debug, the call's name as message, "Path" and "System Error".
void log_path_failure(array_const_ref<char> call, array_const_ref<char> native_path, int error,
                      const location& where = location::current()) {
    if (incident::custom s = incident::debug(where)) {
        s.append_message(call).set_detail("Path", native_path).set_detail_win32_error("System Error", error);
    }
}

void log_transfer_failure(array_const_ref<char> call, array_const_ref<char> existing, array_const_ref<char> new_path,
                          bool overwrite, int error, const location& where = location::current()) {
    if (incident::custom s = incident::debug(where)) {
        s.append_message(call)
            .set_detail("Existing Path", existing)
            .set_detail("New Path", new_path)
            .set_detail("Overwrite", overwrite ? "Yes" : "No")
            .set_detail_win32_error("System Error", error);
    }
}

// Throws {error, POSIX} with the call's name; the failure was logged already.
[[noreturn]] void throw_system_error(int error, array_const_ref<char> call,
                                     const location& where = location::current()) {
    win::throw_last_error(error, where, call, false);
}

// A failed operation on an open handle: logged with its call text and "System Error", then thrown.
[[noreturn]] void fail_handle_call(int error, array_const_ref<char> call, const location& where = location::current()) {
    win::throw_last_error(error, where, call, true);
}

// ---- native texts -----------------------------------------------------------------------

// A native path as a NUL-terminated text; a text holding a NUL byte cannot name a file.
struct c_path {
    explicit c_path(array_const_ref<char> native) : text(native) {
        usable = native.size() == 0 || memchr(native.data(), 0, static_cast<std::size_t>(native.size())) == nullptr;
    }
    const char* c_str() const noexcept { return text.c_str(); }

    string text;
    bool usable;
};

int retry_open(int dir, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int retry_flock(int fd, int operation) {
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// The lock a mode takes: shared when others may write, or when the handle only reads and others may
// read; exclusive otherwise.
int lock_of(uint32_t mode) {
    if ((mode & file::share_write) != 0) return LOCK_SH;
    if ((mode & file::share_read) != 0 && (mode & file::write_access) == 0) return LOCK_SH;
    return LOCK_EX;
}

// Opens a native path with a mode (bits 0-5 valid); returns the descriptor or -1 with the error.
int open_with_mode(const c_path& native, uint32_t mode, int& error) {
    if (!native.usable) {
        error = EINVAL;
        return -1;
    }
    int flags = O_CLOEXEC | O_NOCTTY;
    const bool reads = (mode & file::read_access) != 0;
    const bool writes = (mode & file::write_access) != 0;
    flags |= reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    const uint32_t creation = mode & 3;
    if (creation == file::create_new) flags |= O_CREAT | O_EXCL;
    if (creation == file::create_always || creation == file::open_always) flags |= O_CREAT;
    const int fd = retry_open(AT_FDCWD, native.c_str(), flags, 0600);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        error = EISDIR;
        ::close(fd);
        return -1;
    }
    // The lock comes before truncation, so a file in use elsewhere is never cut.
    if (retry_flock(fd, lock_of(mode) | LOCK_NB) != 0 || (creation == file::create_always && ::ftruncate(fd, 0) != 0)) {
        error = errno;
        ::close(fd);
        return -1;
    }
    // A new file can lose its name before its creator holds the lock (a removal through this layer
    // locks and unlinks files nobody holds): that is a conflict with the remover, never a handle to a
    // file without a name.
    if (creation == file::create_new) {
        const int lost = ::fstat(fd, &st) != 0 ? errno : (st.st_nlink == 0 ? EWOULDBLOCK : 0);
        if (lost != 0) {
            error = lost;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Holds an exclusive lock on a regular file that is about to be deleted or renamed, so that a file
// open elsewhere through this layer is reported as a sharing violation. Links and special files
// are not checked.
class removal_lock {
public:
    removal_lock(int dir, const char* name) {
        fd_ = retry_open(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        if (fd_ < 0) return;
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
        if (retry_flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) busy_ = true;
    }
    removal_lock(const removal_lock&) = delete;
    removal_lock& operator=(const removal_lock&) = delete;
    ~removal_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool busy() const noexcept { return busy_; }

private:
    int fd_ = -1;
    bool busy_ = false;
};

void append_hex(string& out, uint64_t value) {
    fixed_hex_string digits;
    digits.append_hex64(value);
    out.append(digits.view());
}

// The folder part of a native path ("." for a bare name, "/" for a name in the root).
string parent_of(array_const_ref<char> native) {
    int32_t slash = native.size() - 1;
    while (slash >= 0 && native[slash] != '/') --slash;
    if (slash < 0) return string(".");
    if (slash == 0) return string("/");
    return string(native.data(), slash);
}

// Forces a folder's entries (a rename or a new name in it) to the disk.
bool sync_folder(array_const_ref<char> native_folder) {
    const c_path folder(native_folder);
    const int fd = retry_open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies everything from one descriptor to another; false with the error on failure.
bool copy_bytes(int from, int to, int& error) {
    static constexpr std::size_t chunk = 65536;
    array<unsigned char, 0> buffer;
    buffer.resize(static_cast<int32_t>(chunk));
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (got == 0) return true;
        ssize_t done = 0;
        while (done < got) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                error = errno;
                return false;
            }
            done += put;
        }
    }
}

// A fresh name beside the target for a copy that is renamed into place: ".name.XXXXXXXXXXXXXXXX~".
string temporary_beside(array_const_ref<char> target) {
    int32_t slash = target.size() - 1;
    while (slash >= 0 && target[slash] != '/') --slash;
    string name(target.data(), slash + 1);
    name.push_back('.');
    name.append(target.data() + slash + 1, target.size() - slash - 1);
    name.push_back('.');
    uint64_t suffix = 0;
    while (::getrandom(&suffix, sizeof(suffix), 0) < 0 && errno == EINTR) {
    }
    append_hex(name, suffix);
    name.push_back('~');
    return name;
}

int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A file system without the flag: a hard link never replaces, then the old name goes.
    if (::linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return -1;
    if (::unlinkat(AT_FDCWD, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(AT_FDCWD, to, 0);
        errno = error;
        return -1;
    }
    return 0;
}

// Copies the open source into a fresh temporary beside the target, forces it to the disk and renames
// it into place (over an existing target only with overwrite). The target is replaced whole or not at
// all: on any failure the temporary goes and the target stays as it was. 0 or the error.
int copy_into_place(int source, const c_path& to, bool overwrite) {
    int error = 0;
    const string temporary = temporary_beside(to.text);
    const int target = retry_open(AT_FDCWD, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) return errno;
    bool ok = copy_bytes(source, target, error);
    if (ok && ::fsync(target) != 0) {
        error = errno;
        ok = false;
    }
    if (::close(target) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok) {
        const int rc = overwrite ? ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, to.c_str(), 0)
                                 : rename_no_replace(temporary.c_str(), to.c_str());
        if (rc != 0) {
            error = errno;
            ok = false;
        }
    }
    if (!ok) {
        ::unlinkat(AT_FDCWD, temporary.c_str(), 0);
        return error;
    }
    sync_folder(parent_of(to.text));
    return 0;
}

// A move between file systems: copy into place beside the target, then delete the source. Returns 0
// or -1 with errno.
int move_across(const c_path& from, const c_path& to, bool overwrite) {
    // The caller holds the source's exclusive lock already.
    const int source = retry_open(AT_FDCWD, from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0);
    if (source < 0) return -1;
    const int error = copy_into_place(source, to, overwrite);
    ::close(source);
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (::unlinkat(AT_FDCWD, from.c_str(), 0) != 0) return -1;
    return 0;
}

// The native text of a rendered path; false for a drive or UNC root.
bool native_of(const path& p, string& out, int32_t count) { return p.to_native(out, count); }

// Converts an entry name to UTF-16 as it is: a name is never parsed as a path, so a Linux name holding
// '\\' or ':' stays whole.
wstring wide_name(const char* name) { return win::wstring_from_utf8(array_const_ref<char>(name)); }

entry make_entry(int dir, const char* name, unsigned char d_type) {
    entry e;
    e.name = wide_name(name);
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.type = S_ISDIR(st.st_mode) ? entry::folder : entry::file;
        e.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    } else {
        e.type = d_type == DT_DIR ? entry::folder : entry::file;
    }
    return e;
}

bool is_dot_name(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// ---- times ------------------------------------------------------------------------------

constexpr int64_t filetime_epoch_offset = 116444736000000000;  // 100 ns units from 1601 to 1970

int64_t checked_filetime(int64_t microseconds) {
    int64_t ticks = 0;
    if (__builtin_mul_overflow(microseconds, 10, &ticks) ||
        __builtin_add_overflow(ticks, filetime_epoch_offset, &ticks))
        throw_general_exception("Timestamp overflow");
    return ticks;
}

string time_detail(int64_t filetime, int64_t microseconds) {
    string out("            FILETIME: ");
    fixed_string a;
    a.append_int64(filetime);
    out.append(a.view());
    out.append("\nUnix Micro Timestamp: ");
    fixed_string b;
    b.append_int64(microseconds);
    out.append(b.view());
    return out;
}

// ---- tree removal -----------------------------------------------------------------------

class remove_walker {
public:
    explicit remove_walker(path& current) : current_(current) {}

    // Removes inside the folder open as `dir` (the descriptor is taken over).
    int32_t walk(int dir, const folder::removal_callback& decide) {
        DIR* listing = ::fdopendir(dir);
        if (listing == nullptr) {
            ::close(dir);
            return 1;
        }
        int32_t failures = 0;
        for (;;) {
            errno = 0;
            const dirent* found = ::readdir(listing);
            if (found == nullptr) {
                if (errno != 0) ++failures;
                break;
            }
            if (is_dot_name(found->d_name)) continue;
            failures += handle_entry(::dirfd(listing), found->d_name, found->d_type, decide);
        }
        ::closedir(listing);
        return failures;
    }

private:
    int32_t handle_entry(int dir, const char* name, unsigned char d_type, const folder::removal_callback& decide) {
        const entry e = make_entry(dir, name, d_type);
        folder::remove_entry_action action = folder::remove_entry_action::remove;
        if (decide) {
            current_.components.push_back(e.name);
            action = decide(current_, e);
            current_.components.pop_back();
        }
        if (action == folder::remove_entry_action::skip) return 0;
        if (e.type == entry::file) {
            if (action != folder::remove_entry_action::remove) return 1;
            const file::remove_result r = delete_entry(dir, name, e.name);
            return r == file::remove_result::success || r == file::remove_result::not_found ? 0 : 1;
        }
        switch (action) {
            case folder::remove_entry_action::remove: {
                const int32_t inner = descend(dir, name, e.name, folder::removal_callback());
                return inner + remove_folder_entry(dir, name, e.name, false);
            }
            case folder::remove_entry_action::recurse:
                return descend(dir, name, e.name, decide);
            case folder::remove_entry_action::recurse_and_remove_if_empty: {
                const int32_t inner = descend(dir, name, e.name, decide);
                return inner + remove_folder_entry(dir, name, e.name, true);
            }
            default:
                return 1;
        }
    }

    int32_t descend(int dir, const char* name, const wstring& wide, const folder::removal_callback& decide) {
        const int child = retry_open(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (child < 0) return errno == ENOENT ? 0 : 1;
        current_.components.push_back(wide);
        const int32_t failures = walk(child, decide);
        current_.components.pop_back();
        return failures;
    }

    string native_text(const wstring& wide) {
        current_.components.push_back(wide);
        string out;
        current_.to_native(out);
        current_.components.pop_back();
        return out;
    }

    file::remove_result delete_entry(int dir, const char* name, const wstring& wide) {
        int error = 0;
        {
            const removal_lock lock(dir, name);
            if (lock.busy()) {
                error = EWOULDBLOCK;
            } else if (::unlinkat(dir, name, 0) != 0) {
                error = errno;
            }
        }
        if (error == 0) return file::remove_result::success;
        log_path_failure("DeleteFile()", native_text(wide), error);
        return posix::remove_result_of(error);
    }

    // 1 for a failure that counts: anything but success and not found (and not empty when allowed).
    int32_t remove_folder_entry(int dir, const char* name, const wstring& wide, bool not_empty_ok) {
        if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) return 0;
        const int error = errno;
        log_path_failure("RemoveDirectory()", native_text(wide), error);
        const folder::remove_result r = posix::folder_remove_result_of(error);
        if (r == folder::remove_result::not_found) return 0;
        if (not_empty_ok && r == folder::remove_result::not_empty) return 0;
        return 1;
    }

    path& current_;
};

}  // namespace

// ---- files --------------------------------------------------------------------------------

namespace file {

void hidden::wrapper::close(int fd) noexcept { ::close(fd); }

handle& open(handle& out, array_const_ref<char> native_path, uint32_t mode, open_result* result) {
    out.reset();
    if ((mode & ~uint32_t{0x3F}) != 0) {
        if (incident::custom s = incident::bug(location::current())) {
            s.append_message_formatted("Cannot open file. Unknown mode value: %{#08x}.", mode & ~uint32_t{0x3F});
            s.set_detail("Path", native_path);
        }
        if (result == nullptr) throw_general_exception("Precondition violation.");
        *result = open_result::invalid_mode;
        return out;
    }
    const c_path native(native_path);
    int error = 0;
    const int fd = open_with_mode(native, mode, error);
    if (fd < 0) {
        log_path_failure("CreateFile()", native_path, error);
        if (result == nullptr) throw_system_error(error, "CreateFile()");
        *result = posix::open_result_of(error);
        return out;
    }
    if (incident::custom s = incident::debug(location::current())) {
        string handle_text;
        append_hex(handle_text, static_cast<uint64_t>(fd));
        s.append_message("CreateFile()").set_detail("Path", native_path).set_detail("Handle", handle_text);
    }
    out.reset(fd);
    if (result != nullptr) *result = open_result::success;
    return out;
}

handle& file(handle& out, array_const_ref<char> native_path, uint32_t mode, open_result* result) {
    open_result outcome = open_result::general_error;
    open(out, native_path, mode, &outcome);
    if (result != nullptr) *result = outcome;
    return out;
}

handle& open_handle(handle& out, array_const_ref<char> native_path, uint32_t mode) {
    return open(out, native_path, mode, nullptr);
}

handle open_path(const path& file_path, uint32_t mode, open_result* result) {
    handle out;
    string native;
    if (!native_of(file_path, native, file_path.components.size())) {
        log_path_failure("CreateFile()", native, EINVAL);
        if (result == nullptr) throw_system_error(EINVAL, "CreateFile()");
        *result = open_result::general_error;
        return out;
    }
    open(out, native, mode, result);
    return out;
}

handle& open_if_modified(handle& out, array_const_ref<char> native_path, uint32_t mode, int64_t& time,
                         open_result* result) {
    out.reset();
    const int64_t modified = last_modified(native_path);
    if (time != 0 && time == modified) {
        if (result != nullptr) *result = open_result::success;
        return out;
    }
    open(out, native_path, mode, result);
    if (out.valid()) time = modified;
    return out;
}

int32_t read(const handle& h, void* buffer, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const ssize_t got =
            ::read(h.get(), static_cast<char*>(buffer) + total, static_cast<std::size_t>(count - total));
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            fail_handle_call(error, "::ReadFile(_h, buf, size, &bytesRead, nullptr)");
        }
        if (got == 0) break;
        total += static_cast<int32_t>(got);
    }
    return total;
}

int32_t write(const handle& h, const void* bytes, int32_t count) {
    int32_t total = 0;
    while (total < count) {
        const ssize_t put =
            ::write(h.get(), static_cast<const char*>(bytes) + total, static_cast<std::size_t>(count - total));
        if (put < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            fail_handle_call(error, "::WriteFile(_h, buf, size, &bytesWritten, 0)");
        }
        total += static_cast<int32_t>(put);
    }
    return total;
}

namespace {
int64_t seek_with(const handle& h, int64_t offset, int whence, array_const_ref<char> call) {
    const off_t reached = ::lseek(h.get(), static_cast<off_t>(offset), whence);
    if (reached < 0) {
        const int error = errno;
        fail_handle_call(error, call);
    }
    return static_cast<int64_t>(reached);
}
}  // namespace

int64_t seek(const handle& h, int64_t position) {
    return seek_with(h, position, SEEK_SET, "::SetFilePointerEx(_h, li, &li, 0)");
}
int64_t seek_relative(const handle& h, int64_t offset) {
    return seek_with(h, offset, SEEK_CUR, "::SetFilePointerEx(_h, li, &li, 1)");
}
int64_t seek_end(const handle& h, int64_t offset) {
    return seek_with(h, offset, SEEK_END, "::SetFilePointerEx(_h, li, &li, 2)");
}
int64_t position(const handle& h) { return seek_with(h, 0, SEEK_CUR, "::SetFilePointerEx(_h, li, &li, 1)"); }

void flush(const handle& h) {
    if (::fsync(h.get()) != 0) {
        const int error = errno;
        fail_handle_call(error, "::FlushFileBuffers(_h)");
    }
}

void set_end(const handle& h) {
    const int64_t at = position(h);
    if (::ftruncate(h.get(), static_cast<off_t>(at)) != 0) {
        const int error = errno;
        fail_handle_call(error, "::SetEndOfFile(_h)");
    }
}

int64_t size(const handle& h) {
    struct stat st;
    if (::fstat(h.get(), &st) != 0) {
        const int error = errno;
        fail_handle_call(error, "::GetFileInformationByHandle(_h, &file_info)");
    }
    return static_cast<int64_t>(st.st_size);
}

int32_t close(handle& h) {
    if (!h.valid()) return 0;
    const int fd = h.release();
    return ::close(fd) == 0 || errno == EINTR ? 0 : 1;
}

size_result size_of(array_const_ref<char> native_path) {
    handle h;
    open_result opened = open_result::general_error;
    open(h, native_path, open_existing | read_access | share_read | share_write, &opened);
    size_result out;
    switch (opened) {
        case open_result::success:
            break;
        case open_result::not_found:
            out.code = size_result::not_found;
            return out;
        case open_result::access_denied:
            out.code = size_result::access_denied;
            return out;
        case open_result::sharing_violation:
            out.code = size_result::sharing_violation;
            return out;
        default:
            out.code = size_result::general_error;
            return out;
    }
    try {
        out.size_value = size(h);
        out.code = size_result::success;
    } catch (const exception&) {
        out.code = size_result::general_error;
    }
    return out;
}

transfer_result copy(array_const_ref<char> existing, array_const_ref<char> new_path, bool overwrite) {
    const c_path from(existing);
    const c_path to(new_path);
    int error = 0;
    const int source = open_with_mode(from, open_existing | read_access | share_read, error);
    if (source >= 0) {
        struct stat st;
        if (!to.usable) {
            error = EINVAL;
        } else if (::lstat(to.c_str(), &st) == 0) {
            // Refused before any byte is copied: a target that must not be replaced, or a folder.
            if (!overwrite) {
                error = EEXIST;
            } else if (S_ISDIR(st.st_mode)) {
                error = EISDIR;
            }
        }
        if (error == 0) {
            // A target open elsewhere is never replaced; the lock is held until the copy is in place.
            const removal_lock target_lock(AT_FDCWD, to.c_str());
            error = target_lock.busy() ? EWOULDBLOCK : copy_into_place(source, to, overwrite);
        }
        ::close(source);
    }
    if (error == 0) return transfer_result::success;
    log_transfer_failure("CopyFile()", existing, new_path, overwrite, error);
    return posix::transfer_result_of(error);
}

transfer_result move(array_const_ref<char> existing, array_const_ref<char> new_path, bool overwrite) {
    const c_path from(existing);
    const c_path to(new_path);
    int error = 0;
    if (!from.usable || !to.usable) {
        error = EINVAL;
    } else {
        const removal_lock lock(AT_FDCWD, from.c_str());
        if (lock.busy()) {
            error = EWOULDBLOCK;
        } else {
            const int rc = overwrite ? ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0)
                                     : rename_no_replace(from.c_str(), to.c_str());
            if (rc != 0) {
                error = errno;
                if (error == EXDEV) error = move_across(from, to, overwrite) == 0 ? 0 : errno;
            } else {
                sync_folder(parent_of(to.text));
            }
        }
    }
    if (error == 0) return transfer_result::success;
    log_transfer_failure("MoveFileEx()", existing, new_path, overwrite, error);
    return posix::transfer_result_of(error);
}

transfer_result rename_over(array_const_ref<char> existing, array_const_ref<char> target) {
    const c_path from(existing);
    const c_path to(target);
    int error = 0;
    if (!from.usable || !to.usable) {
        error = EINVAL;
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
        error = errno;
    } else if (!sync_folder(parent_of(to.text))) {
        error = errno;
    }
    if (error == 0) return transfer_result::success;
    log_transfer_failure("MoveFileEx()", existing, target, true, error);
    return posix::transfer_result_of(error);
}

void delete_path(array_const_ref<char> native_path, remove_result* result) {
    const c_path native(native_path);
    int error = 0;
    if (!native.usable) {
        error = EINVAL;
    } else {
        const removal_lock lock(AT_FDCWD, native.c_str());
        if (lock.busy()) {
            error = EWOULDBLOCK;
        } else if (::unlinkat(AT_FDCWD, native.c_str(), 0) != 0) {
            error = errno;
        }
    }
    if (error == 0) {
        if (result != nullptr) *result = remove_result::success;
        return;
    }
    log_path_failure("DeleteFile()", native_path, error);
    if (result == nullptr) throw_system_error(error, "DeleteFile()");
    *result = posix::remove_result_of(error);
}

remove_result remove(array_const_ref<char> native_path) {
    remove_result result = remove_result::general_error;
    delete_path(native_path, &result);
    return result;
}

void delete_or_throw(array_const_ref<char> native_path) { delete_path(native_path, nullptr); }

}  // namespace file

// ---- folders ------------------------------------------------------------------------------

namespace folder {

namespace {

// Creates one folder; 0 or the error. With exists_ok an existing folder is success (still logged),
// while an existing entry that is not a folder fails as ENOTDIR.
int create_one(const c_path& native, bool exists_ok) {
    if (!native.usable) return EINVAL;
    if (::mkdirat(AT_FDCWD, native.c_str(), 0700) == 0) return 0;
    int error = errno;
    log_path_failure("CreateDirectory()", native.text, error);
    if (exists_ok && error == EEXIST) {
        struct stat st;
        if (::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        error = ENOTDIR;
    }
    return error;
}

// Creates the first `count` components of the path; 0 or the error of the first failure.
int create_chain(const path& p, int32_t count) {
    string native;
    if (!native_of(p, native, 0)) return EINVAL;
    for (int32_t i = 0; i < count; ++i) {
        if (i != 0) native.push_back('/');
        string component;
        path single;
        single.components.push_back(p.components[i]);
        single.to_native(component);
        native.append(component);
        const int error = create_one(c_path(native), true);
        if (error != 0) return error;
    }
    return 0;
}

create_all_result chain_result(int error) {
    if (error == 0) return create_all_result::success;
    return posix::classify(error) == failure::access_denied ? create_all_result::access_denied
                                                            : create_all_result::general_error;
}

}  // namespace

create_result create(array_const_ref<char> native_path) {
    const int error = create_one(c_path(native_path), false);
    return error == 0 ? create_result::success : posix::create_result_of(error);
}

create_all_result create_all(const path& folder_path) {
    return chain_result(create_chain(folder_path, folder_path.components.size()));
}

void create_all_quiet(const path& folder_path) {
    const int error = create_chain(folder_path, folder_path.components.size());
    if (error != 0) throw_system_error(error, "CreateDirectory()");
}

void remove_path(array_const_ref<char> native_path, remove_result* result) {
    const c_path native(native_path);
    int error = native.usable ? 0 : EINVAL;
    if (error == 0 && ::unlinkat(AT_FDCWD, native.c_str(), AT_REMOVEDIR) != 0) error = errno;
    if (error == 0) {
        if (result != nullptr) *result = remove_result::success;
        return;
    }
    log_path_failure("RemoveDirectory()", native_path, error);
    if (result == nullptr) throw_system_error(error, "RemoveDirectory()");
    *result = posix::folder_remove_result_of(error);
}

remove_result remove(array_const_ref<char> native_path) {
    remove_result result = remove_result::general_error;
    remove_path(native_path, &result);
    return result;
}

array<entry, 0>& enumerate(array<entry, 0>& out, array_const_ref<char> native_path, const listing_callback& keep,
                           enumerate_result* result) {
    const c_path native(native_path);
    int error = native.usable ? 0 : EINVAL;
    const int dir = error == 0 ? retry_open(AT_FDCWD, native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0) : -1;
    if (dir < 0) {
        if (error == 0) error = errno;
        log_path_failure("FindFirstFile()", native_path, error);
        if (result == nullptr) throw_system_error(error, "FindFirstFile()/FindNextFile()");
        *result = posix::enumerate_result_of(error);
        return out;
    }
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        error = errno;
        ::close(dir);
        log_path_failure("FindFirstFile()", native_path, error);
        if (result == nullptr) throw_system_error(error, "FindFirstFile()/FindNextFile()");
        *result = posix::enumerate_result_of(error);
        return out;
    }
    try {
        for (;;) {
            errno = 0;
            const dirent* found = ::readdir(listing);
            if (found == nullptr) {
                error = errno;
                break;
            }
            entry e = make_entry(::dirfd(listing), found->d_name, found->d_type);
            const bool kept = keep ? keep(e) : !(e.type == entry::folder && is_dot_name(found->d_name));
            if (kept) out.push_back(std::move(e));
        }
    } catch (...) {
        ::closedir(listing);
        throw;
    }
    ::closedir(listing);
    if (error != 0) {
        log_path_failure("FindNextFile()", native_path, error);
        if (result == nullptr) throw_system_error(error, "FindFirstFile()/FindNextFile()");
        *result = posix::enumerate_result_of(error);
        return out;
    }
    if (result != nullptr) *result = enumerate_result::success;
    return out;
}

array<entry, 0>& enumerate_or_throw(array<entry, 0>& out, array_const_ref<char> native_path,
                                    const listing_callback& keep) {
    return enumerate(out, native_path, keep, nullptr);
}

}  // namespace folder

folder::create_all_result create_parent_folders(const path& file_path) {
    if (file_path.components.size() < 2) return folder::create_all_result::success;
    return folder::chain_result(folder::create_chain(file_path, file_path.components.size() - 1));
}

void create_parent_folders_quiet(const path& file_path) {
    if (file_path.components.size() < 2) return;
    const int error = folder::create_chain(file_path, file_path.components.size() - 1);
    if (error != 0) throw_system_error(error, "CreateDirectory()");
}

int32_t remove_tree(const path& folder_path, const folder::removal_callback& decide) {
    if (folder_path.root.empty() && folder_path.components.empty()) return 1;
    string native;
    if (!native_of(folder_path, native, folder_path.components.size())) return 1;
    const c_path top(native);
    if (!top.usable) return 1;
    const int dir = retry_open(AT_FDCWD, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (dir < 0) {
        const int error = errno;
        log_path_failure("FindFirstFile()", native, error);
        // A link in place of the folder is never followed, and it is not "nothing to remove".
        struct stat st;
        if (::lstat(top.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return 1;
        return error == ENOENT || error == ENOTDIR ? 0 : 1;
    }
    path current = folder_path;
    remove_walker walker(current);
    return walker.walk(dir, decide);
}

int32_t remove_tree_text(array_const_ref<char16_t> folder_text, const folder::removal_callback& decide) {
    path p;
    p.parse(folder_text);
    return remove_tree(p, decide);
}

item_kind get_kind(array_const_ref<char> native_path) {
    const c_path native(native_path);
    if (!native.usable) return item_kind::error;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return posix::classify(errno) == failure::not_found ? item_kind::not_found : item_kind::error;
    return S_ISDIR(st.st_mode) ? item_kind::folder : item_kind::file;
}

int64_t last_modified(array_const_ref<char> native_path) {
    const c_path native(native_path);
    struct stat st;
    int error = native.usable ? 0 : EINVAL;
    if (error == 0 && ::stat(native.c_str(), &st) != 0) error = errno;
    if (error != 0) {
        if (incident::custom s = incident::debug(location::current())) {
            s.append_message("zel::filesystem2::last_modified\nFailed to obtain file last modified time.")
                .set_detail("Path", native_path)
                .set_detail_win32_error("System Error", error)
                .set_detail("Last Modified Time", time_detail(0, 0));
        }
        return 0;
    }
    int64_t microseconds = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(st.st_mtim.tv_sec), 1000000, &microseconds) ||
        __builtin_add_overflow(microseconds, static_cast<int64_t>(st.st_mtim.tv_nsec / 1000), &microseconds))
        throw_general_exception("Timestamp overflow");
    const int64_t filetime = checked_filetime(microseconds);
    if (incident::custom s = incident::debug(location::current())) {
        s.append_message("zel::filesystem2::last_modified")
            .set_detail("Path", native_path)
            .set_detail("Last Modified Time", time_detail(filetime, microseconds));
    }
    return microseconds;
}

int64_t last_modified_of(const path& file_path) {
    string native;
    if (!native_of(file_path, native, file_path.components.size())) return 0;
    return last_modified(native);
}

// Sets the times of the file open as `fd` (opened with O_PATH); 0 or -1 with errno.
int set_times_of(int fd, const struct timespec times[2]) {
    if (::utimensat(fd, "", times, AT_EMPTY_PATH) == 0) return 0;
    if (errno != EINVAL) return -1;
    // A kernel without the empty path for this call: the descriptor's own entry names the same file.
    string own("/proc/self/fd/");
    fixed_string number;
    number.append_int64(fd);
    own.append(number.view());
    return ::utimensat(AT_FDCWD, own.c_str(), times, 0);
}

bool set_last_modified(array_const_ref<char> native_path, int64_t microseconds) {
    // Checked before anything is opened: an overflow throws with nothing to release.
    const int64_t filetime = checked_filetime(microseconds);
    const c_path native(native_path);
    const int fd = native.usable ? retry_open(AT_FDCWD, native.c_str(), O_PATH | O_CLOEXEC, 0) : -1;
    if (fd < 0) {
        const int error = native.usable ? errno : EINVAL;
        if (incident::custom s = incident::debug(location::current())) {
            s.append_message("zel::filesystem2::set_last_modified\nFailed to open the file.")
                .set_detail("Path", native_path)
                .set_detail_win32_error("System Error", error)
                .set_detail_int64("Desired Last Modified Time", "Unix Micro Timestamp: %{}", microseconds);
        }
        return false;
    }
    int64_t seconds = microseconds / 1000000;
    int64_t rest = microseconds % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 1000);
    const bool ok = set_times_of(fd, times) == 0;
    const int error = ok ? 0 : errno;
    ::close(fd);
    if (incident::custom s = incident::debug(location::current())) {
        s.append_message("zel::filesystem2::set_last_modified");
        if (!ok) s.append_message("\nFailed to set file last modified time.");
        s.set_detail("Path", native_path);
        if (!ok) s.set_detail_win32_error("System Error", error);
        s.set_detail("Desired Last Modified Time", time_detail(filetime, microseconds));
    }
    return ok;
}

bool set_last_modified_of(const path& file_path, int64_t microseconds) {
    string native;
    if (!native_of(file_path, native, file_path.components.size())) return false;
    return set_last_modified(native, microseconds);
}

}  // namespace zel::filesystem2
