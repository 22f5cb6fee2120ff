#pragma once
// The one table from errno values to the result codes of file and folder operations.

#include "zel_filesystem2_common.h"

namespace zel::filesystem2::posix {

// What a failed system call means to the file layer:
// ENOENT, ENOTDIR -> not found; EACCES, EPERM, EROFS -> access denied; EEXIST -> already exists;
// EBUSY, ETXTBSY, EWOULDBLOCK -> sharing violation; ENOTEMPTY -> not empty; anything else -> general.
enum class failure { general, not_found, access_denied, already_exists, sharing_violation, not_empty };
failure classify(int error) noexcept;

// The classification in each operation's own codes; a failure the operation has no code for is its
// general error.
file::open_result open_result_of(int error) noexcept;
file::transfer_result transfer_result_of(int error) noexcept;
file::remove_result remove_result_of(int error) noexcept;
folder::create_result create_result_of(int error) noexcept;
folder::remove_result folder_remove_result_of(int error) noexcept;
folder::enumerate_result enumerate_result_of(int error) noexcept;

}  // namespace zel::filesystem2::posix
