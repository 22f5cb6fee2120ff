#pragma once
// The calls into the file system: opening files and working on the open handle, copying, moving and
// deleting files, creating, listing and removing folders, folder-tree removal under a per-entry
// callback, and last-modified times. Native path texts are UTF-8, components joined with '/'.
//
// Each operation that takes a result out-argument (or returns a result code) never throws for a
// system failure; the forms without one throw zel::win::platform_exception carrying the system error
// and the failed call's name. Every failed system call is logged at level Debug first. Files are
// created readable and writable by the owner only, folders accessible by the owner only; handles are
// never inherited by child processes. All calls are synchronous and run on the caller's thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_generic_handle.h"
#include "zel_callback.h"
#include "zel_filesystem2_common.h"

namespace zel::filesystem2 {

namespace file {

namespace hidden {
struct wrapper {
    using value_type = int;
    static int invalid() noexcept { return -1; }
    static void close(int fd) noexcept;
};
}  // namespace hidden

using handle = auto_generic_handle<hidden::wrapper>;

// Open mode, bit fields:
//   bits 0-1  creation: 0 create new (fails when the file exists), 1 create always (truncates),
//             2 open existing, 3 open always (creates when missing)
//   bit 2     read access            bit 3  write access
//   bit 4     others may read        bit 5  others may write
//   bits 6-31 must be zero
// Sharing is enforced between all openers of this layer with non-blocking flock locks: a handle
// that lets others write, or that reads and lets others read, takes a shared lock; every other
// handle an exclusive one. A conflicting open reports a sharing violation; so does creating a new
// file whose name a removal through this layer took away before the creator held its lock (the
// handle of a created file always names a file).
enum mode_bits : uint32_t {
    create_new = 0,
    create_always = 1,
    open_existing = 2,
    open_always = 3,
    read_access = 4,
    write_access = 8,
    share_read = 16,
    share_write = 32,
};

// Opens the file into `out` (left invalid on failure). With a result the outcome is reported there;
// without one a failure throws (an invalid mode: zel::general_exception "Precondition violation.").
handle& open(handle& out, array_const_ref<char> native_path, uint32_t mode, open_result* result = nullptr);
// Opens with the outcome always collected (never throws for an open failure); copies it to `result`
// when given.
handle& file(handle& out, array_const_ref<char> native_path, uint32_t mode, open_result* result = nullptr);
// Opens; every failure throws.
handle& open_handle(handle& out, array_const_ref<char> native_path, uint32_t mode);
// Opens a parsed path (rendered to its native text; a drive or UNC root is a general error).
handle open_path(const path& file_path, uint32_t mode, open_result* result = nullptr);
// Reads the file's last-modified time; when `time` holds a non-zero value equal to it, leaves the
// handle invalid and reports success. Otherwise opens the file and, when that gave a handle, stores
// the time in `time`.
handle& open_if_modified(handle& out, array_const_ref<char> native_path, uint32_t mode, int64_t& time,
                         open_result* result = nullptr);

// Work on an open handle; a failure is logged and thrown.
// Reads up to count bytes: fewer only at the end of the file, 0 at the end.
int32_t read(const handle& h, void* buffer, int32_t count);
// Writes all count bytes (partial writes are continued) and returns count.
int32_t write(const handle& h, const void* bytes, int32_t count);
int64_t seek(const handle& h, int64_t position);         // from the start
int64_t seek_relative(const handle& h, int64_t offset);  // from the current position
int64_t seek_end(const handle& h, int64_t offset);       // from the end
int64_t position(const handle& h);
// Forces the file's data to the disk.
void flush(const handle& h);
// Cuts or extends the file at the current position.
void set_end(const handle& h);
int64_t size(const handle& h);
// Closes; 0, or 1 when the system reported a failure. The handle is invalid afterwards either way.
int32_t close(handle& h);
// Opens with mode 54 (existing, read, shared for reading and writing), reads the size, closes.
size_result size_of(array_const_ref<char> native_path);

// Copy and move never throw for system failures. A copy is written to a temporary beside the
// target, forced to the disk and renamed into place, so a failed copy leaves an existing target as it
// was; a target open elsewhere through this layer is a sharing violation. A move without overwrite
// never replaces an existing target (atomically); a move across file systems copies the same way. A
// copy or move returns after the new name is on the disk.
transfer_result copy(array_const_ref<char> existing, array_const_ref<char> new_path, bool overwrite);
transfer_result move(array_const_ref<char> existing, array_const_ref<char> new_path, bool overwrite);

// Replaces the target by the file `existing` in one atomic rename within a file system and returns
// after the new name is on the disk. Unlike move it does not refuse a source that is open: the caller
// may hold it open (and locked) until the rename is done.
transfer_result rename_over(array_const_ref<char> existing, array_const_ref<char> target);

// Deletes a file (a symbolic link is deleted itself, never its target).
remove_result remove(array_const_ref<char> native_path);
void delete_or_throw(array_const_ref<char> native_path);
// The worker of both: with a result the outcome goes there, without one a failure throws.
void delete_path(array_const_ref<char> native_path, remove_result* result);

}  // namespace file

namespace folder {

// Creates one folder; an existing one is reported as already_exists.
create_result create(array_const_ref<char> native_path);
// Creates every component of the path in turn, the parents form all but the last. An existing
// folder is never an error; an existing entry that is not a folder is. The first failure ends the
// walk (access_denied when it was denied, else general_error); folders made before it stay.
create_all_result create_all(const path& folder_path);
void create_all_quiet(const path& folder_path);

// Removes an empty folder (a symbolic link is not followed: it is not a folder).
remove_result remove(array_const_ref<char> native_path);
// The worker: with a result the outcome goes there, without one a failure throws.
void remove_path(array_const_ref<char> native_path, remove_result* result);

// Lists a folder. Entries are typed without following symbolic links (a link is a file entry).
// With a callback an entry is kept when the callback answers true (it sees "." and ".." too);
// without one every entry but the "." and ".." folders is kept. Entries gathered before a failure
// are still returned.
using listing_callback = callback<bool(const entry&)>;
array<entry, 0>& enumerate(array<entry, 0>& out, array_const_ref<char> native_path, const listing_callback& keep,
                           enumerate_result* result = nullptr);
array<entry, 0>& enumerate_or_throw(array<entry, 0>& out, array_const_ref<char> native_path,
                                    const listing_callback& keep);

// The removal callback: (the entry's path, the entry) -> the action for it.
using removal_callback = callback<remove_entry_action(const path&, const entry&)>;

}  // namespace folder

// Creates the folders above a file: every component but the last (see folder::create_all).
folder::create_all_result create_parent_folders(const path& file_path);
void create_parent_folders_quiet(const path& file_path);

// Removes what the folder holds, asking the callback (when given) for each entry; an empty callback
// removes everything. Symbolic links are removed as entries, never walked. The folder itself stays.
// Returns the number of failures (0: everything asked for was removed); a path with neither root
// nor components, or one with a drive or UNC root, gives 1; a folder that does not exist gives 0.
int32_t remove_tree(const path& folder_path, const folder::removal_callback& decide);
// The same after parsing the text; an empty path gives 1.
int32_t remove_tree_text(array_const_ref<char16_t> folder_text, const folder::removal_callback& decide);

// What the path names (symbolic links followed).
item_kind get_kind(array_const_ref<char> native_path);

// Last-modified times in microseconds since 1970-01-01 UTC; 0 when the time cannot be read.
int64_t last_modified(array_const_ref<char> native_path);
int64_t last_modified_of(const path& file_path);
// Sets the last-modified time only (the access time stays); false on failure.
bool set_last_modified(array_const_ref<char> native_path, int64_t microseconds);
bool set_last_modified_of(const path& file_path, int64_t microseconds);

}  // namespace zel::filesystem2
