#include "zel_filesystem2_errno.h"

#include <errno.h>

namespace zel::filesystem2::posix {

failure classify(int error) noexcept {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return failure::not_found;
        case EACCES:
        case EPERM:
        case EROFS:
            return failure::access_denied;
        case EEXIST:
            return failure::already_exists;
        case EBUSY:
        case ETXTBSY:
        case EWOULDBLOCK:
            return failure::sharing_violation;
        case ENOTEMPTY:
            return failure::not_empty;
        default:
            return failure::general;
    }
}

file::open_result open_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return file::open_result::not_found;
        case failure::access_denied:
            return file::open_result::access_denied;
        case failure::already_exists:
            return file::open_result::already_exists;
        case failure::sharing_violation:
            return file::open_result::sharing_violation;
        default:
            return file::open_result::general_error;
    }
}

file::transfer_result transfer_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return file::transfer_result::not_found;
        case failure::access_denied:
            return file::transfer_result::access_denied;
        case failure::already_exists:
            return file::transfer_result::already_exists;
        case failure::sharing_violation:
            return file::transfer_result::sharing_violation;
        default:
            return file::transfer_result::general_error;
    }
}

file::remove_result remove_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return file::remove_result::not_found;
        case failure::access_denied:
            return file::remove_result::access_denied;
        case failure::sharing_violation:
            return file::remove_result::sharing_violation;
        default:
            return file::remove_result::general_error;
    }
}

folder::create_result create_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return folder::create_result::not_found;
        case failure::access_denied:
            return folder::create_result::access_denied;
        case failure::already_exists:
            return folder::create_result::already_exists;
        default:
            return folder::create_result::general_error;
    }
}

folder::remove_result folder_remove_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return folder::remove_result::not_found;
        case failure::not_empty:
            return folder::remove_result::not_empty;
        case failure::access_denied:
            return folder::remove_result::access_denied;
        case failure::sharing_violation:
            return folder::remove_result::sharing_violation;
        default:
            return folder::remove_result::general_error;
    }
}

folder::enumerate_result enumerate_result_of(int error) noexcept {
    switch (classify(error)) {
        case failure::not_found:
            return folder::enumerate_result::not_found;
        case failure::access_denied:
            return folder::enumerate_result::access_denied;
        default:
            return folder::enumerate_result::general_error;
    }
}

}  // namespace zel::filesystem2::posix
