#include "zel_filesystem2_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "zel_exception.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_platform_error.h"

namespace {

namespace fs2 = zel::filesystem2;
namespace file = zel::filesystem2::file;
namespace folder = zel::filesystem2::folder;
using file::open_result;
using zel::test::exists;
using zel::test::read_file;
using zel::test::write_file;

zel::string native(const std::string& s) {
    return zel::string(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
}

fs2::path path_of(const std::string& s) {
    fs2::path p;
    p.parse_utf8(native(s));
    return p;
}

open_result try_open(file::handle& h, const std::string& p, uint32_t mode) {
    open_result r = open_result::general_error;
    file::open(h, native(p), mode, &r);
    return r;
}

mode_t permissions(const std::string& p) {
    struct stat st;
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_of(const zel::array<folder::entry, 0>& entries) {
    std::vector<std::string> names;
    for (const folder::entry& e : entries) {
        zel::string text;
        fs2::path one;
        one.components.push_back(e.name);
        one.to_native(text);
        names.emplace_back(text.data(), static_cast<std::size_t>(text.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class FileLayer : public ::testing::Test {
protected:
    zel::test::temp_folder dir;
};

TEST_F(FileLayer, OpenModesCreateFailAndReportResults) {
    file::handle h;
    EXPECT_EQ(try_open(h, dir / "missing", 22), open_result::not_found);
    EXPECT_FALSE(h.valid());

    EXPECT_EQ(try_open(h, dir / "made", 9), open_result::success);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(permissions(dir / "made"), 0600);
    EXPECT_NE(fcntl(h.get(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(file::close(h), 0);
    EXPECT_FALSE(h.valid());

    EXPECT_EQ(try_open(h, dir / "made", 12), open_result::already_exists);
    EXPECT_EQ(try_open(h, dir / "no/such/folder/file", 9), open_result::not_found);
    EXPECT_EQ(try_open(h, dir / "made/below", 9), open_result::not_found);  // ENOTDIR
    EXPECT_EQ(try_open(h, dir.path(), 6), open_result::general_error);      // a folder is not a file
    EXPECT_EQ(try_open(h, dir / "open-always", 15), open_result::success);
    file::close(h);
    EXPECT_TRUE(exists(dir / "open-always"));

    const std::string with_nul = dir.path() + std::string("/a\0b", 4);
    EXPECT_EQ(try_open(h, with_nul, 9), open_result::general_error);
    EXPECT_FALSE(exists(dir / "a"));
}

TEST_F(FileLayer, UnknownModeBitsAreAPreconditionFailure) {
    file::handle h;
    EXPECT_EQ(try_open(h, dir / "x", 64), open_result::invalid_mode);
    EXPECT_EQ(try_open(h, dir / "x", 9 | 0x100), open_result::invalid_mode);
    EXPECT_FALSE(exists(dir / "x"));
    try {
        file::open_handle(h, native(dir / "x"), 64);
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Precondition violation.");
    }
    EXPECT_THROW(file::open_handle(h, native(dir / "missing"), 22), zel::exception);
    // The collecting form never throws for an open failure.
    open_result r = open_result::success;
    file::file(h, native(dir / "missing"), 22, &r);
    EXPECT_EQ(r, open_result::not_found);
}

TEST_F(FileLayer, ShareModesAreEnforcedBetweenOpeners) {
    struct share_case {
        uint32_t first;
        uint32_t second;
        bool second_opens;
    };
    const share_case cases[] = {
        {22, 22, true},   // readers sharing reading
        {22, 9, false},   // a writer that shares nothing
        {9, 22, false},   // a reader while a writer shares nothing
        {6, 22, false},   // a reader that shares nothing
        {22, 25, false},  // a writer while others read
        {54, 22, true},   // size queries share everything
        {22, 54, true},   //
        {61, 61, true},   // shared writing
        {13, 54, false},  //
    };
    write_file(dir / "f", "content");
    for (const share_case& c : cases) {
        file::handle a;
        file::handle b;
        ASSERT_EQ(try_open(a, dir / "f", c.first), open_result::success) << c.first;
        EXPECT_EQ(try_open(b, dir / "f", c.second),
                  c.second_opens ? open_result::success : open_result::sharing_violation)
            << c.first << " then " << c.second;
    }
}

TEST_F(FileLayer, CreateAlwaysNeverCutsAFileInUse) {
    write_file(dir / "f", "precious");
    file::handle reader;
    ASSERT_EQ(try_open(reader, dir / "f", 6), open_result::success);
    file::handle writer;
    EXPECT_EQ(try_open(writer, dir / "f", 9), open_result::sharing_violation);
    EXPECT_EQ(read_file(dir / "f"), "precious");
    file::close(reader);
    EXPECT_EQ(try_open(writer, dir / "f", 9), open_result::success);
    EXPECT_EQ(read_file(dir / "f"), "");
}

TEST_F(FileLayer, HandleOperationsReadWriteSeekAndCut) {
    file::handle h;
    ASSERT_EQ(try_open(h, dir / "f", 13), open_result::success);
    EXPECT_EQ(file::write(h, "0123456789", 10), 10);
    EXPECT_EQ(file::position(h), 10);
    EXPECT_EQ(file::size(h), 10);
    EXPECT_EQ(file::seek(h, 2), 2);
    char buffer[16] = {};
    EXPECT_EQ(file::read(h, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    EXPECT_EQ(file::seek_relative(h, -1), 5);
    EXPECT_EQ(file::seek_end(h, -3), 7);
    EXPECT_EQ(file::read(h, buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file::read(h, buffer, 16), 0);

    file::seek(h, 4);
    file::set_end(h);
    EXPECT_EQ(file::size(h), 4);
    file::seek(h, 6);
    file::set_end(h);
    EXPECT_EQ(file::size(h), 6);
    file::flush(h);
    EXPECT_EQ(read_file(dir / "f"), std::string("0123\0\0", 6));

    EXPECT_THROW(file::seek(h, -1), zel::exception);
    file::handle write_only;
    ASSERT_EQ(try_open(write_only, dir / "g", 9), open_result::success);
    EXPECT_THROW(file::read(write_only, buffer, 4), zel::exception);
}

TEST_F(FileLayer, SizeOfByPath) {
    write_file(dir / "f", std::string(1000, 'x'));
    file::size_result r = file::size_of(native(dir / "f"));
    ASSERT_EQ(r.code, file::size_result::success);
    EXPECT_EQ(r.size(), 1000);
    EXPECT_EQ(file::size_of(native(dir / "missing")).code, file::size_result::not_found);
    file::handle exclusive;
    ASSERT_EQ(try_open(exclusive, dir / "f", 14), open_result::success);
    EXPECT_EQ(file::size_of(native(dir / "f")).code, file::size_result::sharing_violation);
}

TEST_F(FileLayer, CopyKeepsOrReplacesTheTarget) {
    write_file(dir / "a", "alpha");
    write_file(dir / "b", "beta");
    EXPECT_EQ(file::copy(native(dir / "a"), native(dir / "b"), false), file::transfer_result::already_exists);
    EXPECT_EQ(read_file(dir / "b"), "beta");
    EXPECT_EQ(file::copy(native(dir / "a"), native(dir / "b"), true), file::transfer_result::success);
    EXPECT_EQ(read_file(dir / "b"), "alpha");
    EXPECT_EQ(file::copy(native(dir / "a"), native(dir / "c"), false), file::transfer_result::success);
    EXPECT_EQ(read_file(dir / "c"), "alpha");
    EXPECT_EQ(file::copy(native(dir / "missing"), native(dir / "d"), true), file::transfer_result::not_found);
    EXPECT_FALSE(exists(dir / "d"));
    // Copying a file onto itself must not cut it.
    EXPECT_NE(file::copy(native(dir / "a"), native(dir / "a"), true), file::transfer_result::success);
    EXPECT_EQ(read_file(dir / "a"), "alpha");
}

TEST_F(FileLayer, AFailedCopyLeavesTheTargetAsItWas) {
    write_file(dir / "b", "beta");
    // Reading this process's memory from address 0 fails part-way with an I/O error, even for root.
    for (bool overwrite : {true, false}) {
        EXPECT_NE(file::copy(native("/proc/self/mem"), native(dir / "b"), overwrite), file::transfer_result::success);
        EXPECT_EQ(read_file(dir / "b"), "beta");
    }
    EXPECT_EQ(file::copy(native("/proc/self/mem"), native(dir / "new"), false), file::transfer_result::general_error);
    EXPECT_FALSE(exists(dir / "new"));

    write_file(dir / "a", "alpha");
    file::handle held;
    ASSERT_EQ(try_open(held, dir / "b", 22), open_result::success);
    EXPECT_EQ(file::copy(native(dir / "a"), native(dir / "b"), true), file::transfer_result::sharing_violation);
    file::close(held);
    EXPECT_EQ(read_file(dir / "b"), "beta");

    mkdir((dir / "sub").c_str(), 0700);
    EXPECT_NE(file::copy(native(dir / "a"), native(dir / "sub"), true), file::transfer_result::success);
    zel::array<folder::entry, 0> entries;
    folder::enumerate_or_throw(entries, native(dir.path()), folder::listing_callback());
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"a", "b", "sub"})) << "temporaries left behind";
}

TEST_F(FileLayer, MoveNeverReplacesWithoutOverwrite) {
    write_file(dir / "a", "alpha");
    write_file(dir / "b", "beta");
    EXPECT_EQ(file::move(native(dir / "a"), native(dir / "b"), false), file::transfer_result::already_exists);
    EXPECT_EQ(read_file(dir / "a"), "alpha");
    EXPECT_EQ(read_file(dir / "b"), "beta");
    EXPECT_EQ(file::move(native(dir / "a"), native(dir / "b"), true), file::transfer_result::success);
    EXPECT_FALSE(exists(dir / "a"));
    EXPECT_EQ(read_file(dir / "b"), "alpha");
    EXPECT_EQ(file::move(native(dir / "b"), native(dir / "c"), false), file::transfer_result::success);
    EXPECT_EQ(read_file(dir / "c"), "alpha");
    EXPECT_EQ(file::move(native(dir / "missing"), native(dir / "d"), true), file::transfer_result::not_found);

    file::handle held;
    ASSERT_EQ(try_open(held, dir / "c", 6), open_result::success);
    EXPECT_EQ(file::move(native(dir / "c"), native(dir / "e"), true), file::transfer_result::sharing_violation);
    EXPECT_TRUE(exists(dir / "c"));
}

TEST_F(FileLayer, MoveAcrossFileSystemsCopiesAndRemovesTheSource) {
    struct stat here;
    struct stat shm;
    if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system to move to";
    char pattern[] = "/dev/shm/zel-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string other(pattern);
    write_file(dir / "a", "across");
    write_file(other + "/b", "old");
    EXPECT_EQ(file::move(native(dir / "a"), native(other + "/b"), false), file::transfer_result::already_exists);
    EXPECT_TRUE(exists(dir / "a"));
    EXPECT_EQ(file::move(native(dir / "a"), native(other + "/b"), true), file::transfer_result::success);
    EXPECT_FALSE(exists(dir / "a"));
    EXPECT_EQ(read_file(other + "/b"), "across");
    EXPECT_EQ(file::move(native(other + "/b"), native(dir / "back"), false), file::transfer_result::success);
    EXPECT_EQ(read_file(dir / "back"), "across");
    EXPECT_EQ(rmdir(pattern), 0) << "temporary copies left behind";
}

TEST_F(FileLayer, DeleteRemovesFilesAndLinksButNotFilesInUse) {
    write_file(dir / "a", "alpha");
    write_file(dir / "target", "kept");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(file::remove(native(dir / "link")), file::remove_result::success);
    EXPECT_EQ(read_file(dir / "target"), "kept");

    file::handle held;
    ASSERT_EQ(try_open(held, dir / "a", 22), open_result::success);
    EXPECT_EQ(file::remove(native(dir / "a")), file::remove_result::sharing_violation);
    file::close(held);
    EXPECT_EQ(file::remove(native(dir / "a")), file::remove_result::success);
    EXPECT_EQ(file::remove(native(dir / "a")), file::remove_result::not_found);
    EXPECT_THROW(file::delete_or_throw(native(dir / "a")), zel::exception);
}

TEST_F(FileLayer, FoldersAreCreatedPrivateAndChainsToleratesExistingFolders) {
    EXPECT_EQ(folder::create(native(dir / "one")), folder::create_result::success);
    EXPECT_EQ(permissions(dir / "one"), 0700);
    EXPECT_EQ(folder::create(native(dir / "one")), folder::create_result::already_exists);
    EXPECT_EQ(folder::create(native(dir / "no/such")), folder::create_result::not_found);

    EXPECT_EQ(folder::create_all(path_of(dir / "one/two/three")), folder::create_all_result::success);
    EXPECT_EQ(fs2::get_kind(native(dir / "one/two/three")), fs2::item_kind::folder);
    EXPECT_EQ(folder::create_all(path_of(dir / "one/two/three")), folder::create_all_result::success);

    EXPECT_EQ(fs2::create_parent_folders(path_of(dir / "p/q/file.txt")), folder::create_all_result::success);
    EXPECT_EQ(fs2::get_kind(native(dir / "p/q")), fs2::item_kind::folder);
    EXPECT_FALSE(exists(dir / "p/q/file.txt"));

    write_file(dir / "plain", "x");
    EXPECT_EQ(folder::create_all(path_of(dir / "plain")), folder::create_all_result::general_error);
    EXPECT_EQ(folder::create_all(path_of(dir / "plain/below")), folder::create_all_result::general_error);
    EXPECT_THROW(folder::create_all_quiet(path_of(dir / "plain/below")), zel::exception);

    fs2::path drive;
    drive.parse(u"C:\\a\\b");
    EXPECT_EQ(folder::create_all(drive), folder::create_all_result::general_error);
    fs2::path single;
    single.parse(u"name");
    EXPECT_EQ(fs2::create_parent_folders(single), folder::create_all_result::success);
}

TEST_F(FileLayer, CreatingInAFolderWithoutWriteAccessIsDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser is never denied";
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0500), 0);
    EXPECT_EQ(folder::create_all(path_of(dir / "locked/a/b")), folder::create_all_result::access_denied);
    file::handle h;
    EXPECT_EQ(try_open(h, dir / "locked/f", 9), open_result::access_denied);
}

TEST_F(FileLayer, RemoveEmptyFoldersOnly) {
    mkdir((dir / "empty").c_str(), 0700);
    mkdir((dir / "full").c_str(), 0700);
    write_file(dir / "full/x", "x");
    EXPECT_EQ(folder::remove(native(dir / "empty")), folder::remove_result::success);
    EXPECT_EQ(folder::remove(native(dir / "empty")), folder::remove_result::not_found);
    EXPECT_EQ(folder::remove(native(dir / "full")), folder::remove_result::not_empty);
    EXPECT_THROW(folder::remove_path(native(dir / "full"), nullptr), zel::exception);
}

TEST_F(FileLayer, ListingTypesSizesAndCallbacks) {
    zel::array<folder::entry, 0> entries;
    folder::enumerate_result r = folder::enumerate_result::general_error;
    folder::enumerate(entries, native(dir.path()), folder::listing_callback(), &r);
    EXPECT_EQ(r, folder::enumerate_result::success);
    EXPECT_TRUE(entries.empty());

    write_file(dir / "f", std::string(123, 'x'));
    mkdir((dir / "sub").c_str(), 0700);
    ASSERT_EQ(symlink((dir / "sub").c_str(), (dir / "link").c_str()), 0);
    folder::enumerate(entries, native(dir.path()), folder::listing_callback(), &r);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"f", "link", "sub"}));
    for (const folder::entry& e : entries) {
        const std::vector<std::string> one = names_of(zel::array<folder::entry, 0>{e});
        if (one[0] == "f") {
            EXPECT_EQ(e.type, folder::entry::file);
            EXPECT_EQ(e.size, 123);
        }
        if (one[0] == "sub") {
            EXPECT_EQ(e.type, folder::entry::folder);
        }
        if (one[0] == "link") {
            EXPECT_EQ(e.type, folder::entry::file);
        }
    }

    std::vector<std::string> seen;
    zel::array<folder::entry, 0> none;
    folder::enumerate(none, native(dir.path()), folder::listing_callback([&](const folder::entry& e) {
                          seen.push_back(names_of(zel::array<folder::entry, 0>{e})[0]);
                          return false;
                      }),
                      &r);
    EXPECT_EQ(r, folder::enumerate_result::success);
    EXPECT_TRUE(none.empty());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "f", "link", "sub"}));

    zel::array<folder::entry, 0> missing;
    folder::enumerate(missing, native(dir / "missing"), folder::listing_callback(), &r);
    EXPECT_EQ(r, folder::enumerate_result::not_found);
    EXPECT_THROW(folder::enumerate_or_throw(missing, native(dir / "missing"), folder::listing_callback()),
                 zel::exception);
}

TEST_F(FileLayer, ListedNamesAreNeverParsedAsPaths) {
    const std::vector<std::string> names = {"\\", "a\\b", "c:d", "e\\", "x\\..\\y"};
    for (const std::string& name : names) write_file(dir / name, name);
    mkdir((dir / "f\\g").c_str(), 0700);
    zel::array<folder::entry, 0> entries;
    folder::enumerate_or_throw(entries, native(dir.path()), folder::listing_callback());
    std::vector<std::string> expected = names;
    expected.push_back("f\\g");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(entries), expected);
    // Callers act on the very entry that was listed.
    for (const std::string& name : names_of(entries)) {
        if (name == "f\\g") continue;
        EXPECT_EQ(read_file(dir / name), name);
    }

    std::vector<std::string> removed;
    EXPECT_EQ(
        fs2::remove_tree(path_of(dir.path()), folder::removal_callback([&](const fs2::path&, const folder::entry& e) {
                             removed.push_back(names_of(zel::array<folder::entry, 0>{e})[0]);
                             return folder::remove_entry_action::remove;
                         })),
        0);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, expected);
}

TEST_F(FileLayer, KindsAndLastModifiedTimes) {
    write_file(dir / "f", "x");
    EXPECT_EQ(fs2::get_kind(native(dir / "f")), fs2::item_kind::file);
    EXPECT_EQ(fs2::get_kind(native(dir.path())), fs2::item_kind::folder);
    EXPECT_EQ(fs2::get_kind(native(dir / "missing")), fs2::item_kind::not_found);

    EXPECT_EQ(fs2::last_modified(native(dir / "missing")), 0);
    EXPECT_FALSE(fs2::set_last_modified(native(dir / "missing"), 1000000));

    const int64_t times[] = {1700000000123456, 1, -1500000, -1};
    for (int64_t t : times) {
        ASSERT_TRUE(fs2::set_last_modified(native(dir / "f"), t)) << t;
        EXPECT_EQ(fs2::last_modified(native(dir / "f")), t);
        EXPECT_EQ(fs2::last_modified_of(path_of(dir / "f")), t);
    }
    EXPECT_TRUE(fs2::set_last_modified_seconds(path_of(dir / "f"), 86400));
    EXPECT_EQ(fs2::last_modified(native(dir / "f")), 86400000000);
}

int open_descriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++count;
    closedir(d);
    return count;
}

TEST_F(FileLayer, AnOverflowingTimeThrowsWithoutLeakingADescriptor) {
    write_file(dir / "f", "x");
    ASSERT_TRUE(fs2::set_last_modified(native(dir / "f"), 5000000));
    const int before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(fs2::set_last_modified(native(dir / "f"), INT64_MAX), zel::general_exception);
        EXPECT_THROW(fs2::set_last_modified(native(dir / "missing"), INT64_MIN), zel::general_exception);
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(fs2::last_modified(native(dir / "f")), 5000000);
}

TEST_F(FileLayer, OpenIfModifiedSkipsAnUnchangedFile) {
    write_file(dir / "hosts", "127.0.0.1 x");
    ASSERT_TRUE(fs2::set_last_modified(native(dir / "hosts"), 5000000));
    int64_t seen = 0;
    file::handle h;
    open_result r = open_result::general_error;
    file::open_if_modified(h, native(dir / "hosts"), 22, seen, &r);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(seen, 5000000);
    file::close(h);

    file::open_if_modified(h, native(dir / "hosts"), 22, seen, &r);
    EXPECT_EQ(r, open_result::success);
    EXPECT_FALSE(h.valid());

    ASSERT_TRUE(fs2::set_last_modified(native(dir / "hosts"), 6000000));
    file::open_if_modified(h, native(dir / "hosts"), 22, seen, &r);
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(seen, 6000000);
}

TEST_F(FileLayer, FailuresThrowThePlatformExceptionWithTheCallName) {
    file::handle h;
    try {
        file::open_handle(h, native(dir / "missing"), 22);
        FAIL() << "no exception";
    } catch (const zel::win::platform_exception& e) {
        EXPECT_EQ(e.error().code, ENOENT);
        EXPECT_EQ(e.error().domain, &zel::win::error::domain());
        EXPECT_EQ(e.note(), "CreateFile()");
    }
    try {
        zel::array<folder::entry, 0> entries;
        folder::enumerate_or_throw(entries, native(dir / "missing"), folder::listing_callback());
        FAIL() << "no exception";
    } catch (const zel::win::platform_exception& e) {
        EXPECT_EQ(e.note(), "FindFirstFile()/FindNextFile()");
    }
    ASSERT_EQ(try_open(h, dir / "w", 9), open_result::success);
    char buffer[4];
    try {
        file::read(h, buffer, 4);
        FAIL() << "no exception";
    } catch (const zel::win::platform_exception& e) {
        EXPECT_EQ(e.error().code, EBADF);
        EXPECT_EQ(e.note(), "::ReadFile(_h, buf, size, &bytesRead, nullptr)");
    }
}

std::string detail(const zel::incident::entry& e, const char* key) {
    const zel::stable_array_pair* d = e.details.find(key);
    return d == nullptr ? "<none>" : std::string(d->value.view().view());
}

TEST_F(FileLayer, FailedCallsAreLoggedWithTheirTexts) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log("file layer test");
    file::handle h;
    EXPECT_EQ(try_open(h, dir / "missing", 22), open_result::not_found);
    EXPECT_EQ(try_open(h, dir / "x", 0x140), open_result::invalid_mode);
    EXPECT_EQ(file::move(native(dir / "missing"), native(dir / "y"), false), file::transfer_result::not_found);
    ASSERT_TRUE(zel::message_loop::run_until([&] { return log.received.size() >= 3; }, 10000));
    std::vector<const zel::incident::entry*> mine;
    for (const auto& e : log.received) {
        if (std::string(e->origin.view()).find("zel_filesystem2_platform") != std::string::npos)
            mine.push_back(e.get());
    }
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(mine[0]->level, zel::incident::level_debug);
    EXPECT_EQ(mine[0]->message, "CreateFile()");
    EXPECT_EQ(detail(*mine[0], "Path"), dir / "missing");
    EXPECT_EQ(detail(*mine[0], "System Error").substr(0, 22), "POSIX(2): 0x00000002; ");
    EXPECT_EQ(mine[1]->level, zel::incident::level_bug);
    EXPECT_EQ(std::string(mine[1]->message.view()).substr(0, 38), "Cannot open file. Unknown mode value: ");
    EXPECT_EQ(detail(*mine[1], "Path"), dir / "x");
    EXPECT_EQ(mine[2]->message, "MoveFileEx()");
    EXPECT_EQ(detail(*mine[2], "Existing Path"), dir / "missing");
    EXPECT_EQ(detail(*mine[2], "New Path"), dir / "y");
    EXPECT_EQ(detail(*mine[2], "Overwrite"), "No");
}

class FolderRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir((dir / "top").c_str(), 0700);
        mkdir((dir / "top/sub").c_str(), 0700);
        mkdir((dir / "top/sub/deeper").c_str(), 0700);
        write_file(dir / "top/a.txt", "a");
        write_file(dir / "top/sub/b.log", "b");
        write_file(dir / "top/sub/deeper/c.txt", "c");
    }

    zel::test::temp_folder dir;
};

TEST_F(FolderRemoval, RemovesEverythingBelowButKeepsTheFolder) {
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), folder::removal_callback()), 0);
    EXPECT_EQ(fs2::get_kind(native(dir / "top")), fs2::item_kind::folder);
    EXPECT_FALSE(exists(dir / "top/sub"));
    EXPECT_FALSE(exists(dir / "top/a.txt"));

    EXPECT_EQ(fs2::remove_tree(path_of(dir / "missing"), folder::removal_callback()), 0);
    EXPECT_EQ(fs2::remove_tree(fs2::path(), folder::removal_callback()), 1);
    EXPECT_EQ(fs2::remove_tree_text(u"", folder::removal_callback()), 1);
    fs2::path drive;
    drive.parse(u"C:\\top");
    EXPECT_EQ(fs2::remove_tree(drive, folder::removal_callback()), 1);
    EXPECT_EQ(fs2::remove_recursively(fs2::path()), 1);
}

TEST_F(FolderRemoval, CallbackDecidesPerEntry) {
    std::vector<std::string> asked;
    const folder::removal_callback decide([&](const fs2::path& p, const folder::entry& e) {
        zel::string text;
        p.to_native(text);
        asked.emplace_back(text.data(), static_cast<std::size_t>(text.size()));
        if (e.type == folder::entry::folder) return folder::remove_entry_action::recurse_and_remove_if_empty;
        zel::string name;
        fs2::path one;
        one.components.push_back(e.name);
        one.to_native(name);
        return name == "b.log" ? folder::remove_entry_action::skip : folder::remove_entry_action::remove;
    });
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), decide), 0);
    EXPECT_TRUE(exists(dir / "top/sub/b.log"));  // skipped, so its folder stays without a failure
    EXPECT_FALSE(exists(dir / "top/sub/deeper"));
    EXPECT_FALSE(exists(dir / "top/a.txt"));
    EXPECT_NE(std::find(asked.begin(), asked.end(), dir / "top/sub/deeper/c.txt"), asked.end());

    const folder::removal_callback recurse_files(
        [](const fs2::path&, const folder::entry&) { return folder::remove_entry_action::recurse; });
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), recurse_files), 1);  // b.log: "Recurse" on a file
    EXPECT_TRUE(exists(dir / "top/sub/b.log"));
    const folder::removal_callback odd(
        [](const fs2::path&, const folder::entry&) { return static_cast<folder::remove_entry_action>(7); });
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), odd), 1);
}

TEST_F(FolderRemoval, AFileInUseCountsOneFailureAndTheWalkGoesOn) {
    file::handle held;
    ASSERT_EQ(try_open(held, dir / "top/sub/b.log", 22), open_result::success);
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), folder::removal_callback()), 2);  // the file and its folder
    EXPECT_TRUE(exists(dir / "top/sub/b.log"));
    EXPECT_FALSE(exists(dir / "top/a.txt"));
    EXPECT_FALSE(exists(dir / "top/sub/deeper"));

    EXPECT_EQ(folder::try_remove_recurse_path(path_of(dir / "top")), folder::remove_recurse_result::general_error);
    file::close(held);
    EXPECT_EQ(folder::try_remove_recurse_path(path_of(dir / "top")), folder::remove_recurse_result::success);
    EXPECT_FALSE(exists(dir / "top"));
    EXPECT_EQ(folder::try_remove_recurse_path(path_of(dir / "top")), folder::remove_recurse_result::not_found);
    EXPECT_EQ(folder::try_remove_recurse(u""), folder::remove_recurse_result::general_error);
}

TEST_F(FolderRemoval, SymbolicLinksAreRemovedNeverWalked) {
    mkdir((dir / "outside").c_str(), 0700);
    write_file(dir / "outside/keep.txt", "keep");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "top/sub/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "toplink").c_str()), 0);

    // The folder named for removal is itself a link: it is not followed.
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "toplink"), folder::removal_callback()), 1);
    EXPECT_EQ(folder::try_remove_recurse_path(path_of(dir / "toplink")), folder::remove_recurse_result::general_error);
    EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");

    std::vector<int32_t> link_types;
    const folder::removal_callback decide([&](const fs2::path& p, const folder::entry& e) {
        zel::string text;
        p.to_native(text);
        if (text == native(dir / "top/sub/link")) link_types.push_back(e.type);
        return e.type == folder::entry::folder ? folder::remove_entry_action::recurse_and_remove_if_empty
                                               : folder::remove_entry_action::remove;
    });
    EXPECT_EQ(fs2::remove_tree(path_of(dir / "top"), decide), 0);
    EXPECT_EQ(link_types, std::vector<int32_t>{folder::entry::file});
    EXPECT_FALSE(exists(dir / "top/sub"));
    EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");
}

TEST_F(FolderRemoval, NamesThatAreNotUtf8AreRemovedToo) {
    const std::string odd = dir / "top/\xff\xfe.bin";
    write_file(odd, "x");
    ASSERT_TRUE(exists(odd));
    EXPECT_EQ(fs2::remove_recursively(path_of(dir / "top")), 0);
    EXPECT_FALSE(exists(odd));
}

}  // namespace
