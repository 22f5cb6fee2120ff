#include "Posix/zel_filesystem2_errno.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

namespace fs2 = zel::filesystem2;
using fs2::posix::failure;

TEST(FileErrnoTable, ClassifiesEveryListedErrorAndTheRestAsGeneral) {
    struct errno_case {
        int error;
        failure expected;
    };
    const errno_case cases[] = {
        {ENOENT, failure::not_found},
        {ENOTDIR, failure::not_found},
        {EACCES, failure::access_denied},
        {EPERM, failure::access_denied},
        {EROFS, failure::access_denied},
        {EEXIST, failure::already_exists},
        {EBUSY, failure::sharing_violation},
        {ETXTBSY, failure::sharing_violation},
        {EWOULDBLOCK, failure::sharing_violation},
        {ENOTEMPTY, failure::not_empty},
        {EISDIR, failure::general},
        {EINVAL, failure::general},
        {ENOSPC, failure::general},
        {EXDEV, failure::general},
        {ELOOP, failure::general},
        {ENAMETOOLONG, failure::general},
        {0, failure::general},
        {-1, failure::general},
    };
    for (const errno_case& c : cases) EXPECT_EQ(fs2::posix::classify(c.error), c.expected) << c.error;
}

TEST(FileErrnoTable, EachOperationUsesItsOwnCodes) {
    using fs2::file::open_result;
    EXPECT_EQ(fs2::posix::open_result_of(ENOENT), open_result::not_found);
    EXPECT_EQ(fs2::posix::open_result_of(EEXIST), open_result::already_exists);
    EXPECT_EQ(fs2::posix::open_result_of(EACCES), open_result::access_denied);
    EXPECT_EQ(fs2::posix::open_result_of(EWOULDBLOCK), open_result::sharing_violation);
    EXPECT_EQ(fs2::posix::open_result_of(ENOTEMPTY), open_result::general_error);
    EXPECT_EQ(fs2::posix::open_result_of(EIO), open_result::general_error);

    using fs2::file::transfer_result;
    EXPECT_EQ(fs2::posix::transfer_result_of(ENOTDIR), transfer_result::not_found);
    EXPECT_EQ(fs2::posix::transfer_result_of(EEXIST), transfer_result::already_exists);
    EXPECT_EQ(fs2::posix::transfer_result_of(EROFS), transfer_result::access_denied);
    EXPECT_EQ(fs2::posix::transfer_result_of(ETXTBSY), transfer_result::sharing_violation);

    // Deleting a file has no "already exists".
    using fs2::file::remove_result;
    EXPECT_EQ(fs2::posix::remove_result_of(EEXIST), remove_result::general_error);
    EXPECT_EQ(fs2::posix::remove_result_of(EPERM), remove_result::access_denied);
    EXPECT_EQ(fs2::posix::remove_result_of(EBUSY), remove_result::sharing_violation);

    using fs2::folder::create_result;
    EXPECT_EQ(fs2::posix::create_result_of(EEXIST), create_result::already_exists);
    EXPECT_EQ(fs2::posix::create_result_of(EBUSY), create_result::general_error);

    // Only folder removal knows "not empty".
    using folder_remove = fs2::folder::remove_result;
    EXPECT_EQ(fs2::posix::folder_remove_result_of(ENOTEMPTY), folder_remove::not_empty);
    EXPECT_EQ(fs2::posix::folder_remove_result_of(EBUSY), folder_remove::sharing_violation);
    EXPECT_EQ(fs2::posix::folder_remove_result_of(EEXIST), folder_remove::general_error);

    using fs2::folder::enumerate_result;
    EXPECT_EQ(fs2::posix::enumerate_result_of(ENOENT), enumerate_result::not_found);
    EXPECT_EQ(fs2::posix::enumerate_result_of(EACCES), enumerate_result::access_denied);
    EXPECT_EQ(fs2::posix::enumerate_result_of(EEXIST), enumerate_result::general_error);
}

}  // namespace
