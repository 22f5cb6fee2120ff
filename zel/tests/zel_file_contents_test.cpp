#include "zel_file_contents.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "zel_filesystem2_platform.h"
#include "zel_msg_loop.h"
#include "zel_stream_memory.h"

namespace {

using zel::byte_array;
using zel::test::exists;
using zel::test::read_file;
using zel::test::write_file;

zel::string native(const std::string& s) {
    return zel::string(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
}
byte_array bytes_of(const std::string& s) {
    return byte_array(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}
std::string text_of(const byte_array& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.size()));
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

class FileContents : public ::testing::Test {
protected:
    zel::test::temp_folder dir;
};

TEST_F(FileContents, ReadWholeFiles) {
    write_file(dir / "empty", "");
    write_file(dir / "some", std::string("a\0b", 3));
    byte_array bytes = bytes_of("stale");
    EXPECT_TRUE(zel::file_contents::read_all(native(dir / "empty"), bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(zel::file_contents::read_all(native(dir / "some"), bytes));
    EXPECT_EQ(text_of(bytes), std::string("a\0b", 3));

    zel::string text("stale");
    EXPECT_FALSE(zel::file_contents::read_all_text(native(dir / "missing"), text));
    EXPECT_TRUE(text.empty());
    text = "stale";
    EXPECT_FALSE(zel::file_contents::read_all_text(native(dir.path()), text));
    EXPECT_TRUE(text.empty());
}

TEST_F(FileContents, WriteAllCreatesPrivateFilesAndCutsLongerContent) {
    write_file(dir / "f", "a much longer old content");
    EXPECT_TRUE(zel::file_contents::write_all(native(dir / "f"), bytes_of("new")));
    EXPECT_EQ(read_file(dir / "f"), "new");
    EXPECT_TRUE(zel::file_contents::write_all(native(dir / "g"), bytes_of("")));
    struct stat st;
    ASSERT_EQ(stat((dir / "g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(zel::file_contents::write_all(native(dir / "no/such/f"), bytes_of("x")));
}

TEST_F(FileContents, AtomicSaveReplacesTheTargetAndLeavesNoTemporary) {
    EXPECT_TRUE(zel::file_contents::save_atomically(native(dir / "settings.sxml"), bytes_of("one")));
    EXPECT_EQ(read_file(dir / "settings.sxml"), "one");
    EXPECT_TRUE(zel::file_contents::save_atomically(native(dir / "settings.sxml"), bytes_of("two")));
    EXPECT_EQ(read_file(dir / "settings.sxml"), "two");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"settings.sxml"});

    EXPECT_FALSE(zel::file_contents::save_atomically(native(dir / "missing/settings.sxml"), bytes_of("x")));
    EXPECT_FALSE(exists(dir / "missing"));

    mkdir((dir / "folder").c_str(), 0700);
    EXPECT_FALSE(zel::file_contents::save_atomically(native(dir / "folder"), bytes_of("x")));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"folder", "settings.sxml"}));
}

TEST_F(FileContents, StaleTemporariesGoButOnesInUseAndOtherFilesStay) {
    write_file(dir / "t.json.temp", "old fixed temporary");
    write_file(dir / "t.json.0123456789ABCDEF.temp", "crashed save");
    write_file(dir / "t.json.FEDCBA9876543210.temp", "save in progress");
    // Names that only resemble a temporary stay.
    const std::vector<std::string> unrelated = {"t.json.tempx",
                                                "t.json.0123456789ABCDEF.temp.keep",
                                                "t.json.0123456789ABCDEF.temp\\keep",
                                                "t.json.0123456789abcdef.temp",
                                                "t.json.0123456789ABCDE.temp",
                                                "other.json.temp"};
    for (const std::string& name : unrelated) write_file(dir / name, "unrelated");
    zel::filesystem2::file::handle in_use;
    zel::filesystem2::file::open_handle(in_use, native(dir / "t.json.FEDCBA9876543210.temp"), 13);

    EXPECT_TRUE(zel::file_contents::save_atomically(native(dir / "t.json"), bytes_of("{}")));
    std::vector<std::string> expected = unrelated;
    expected.push_back("t.json");
    expected.push_back("t.json.FEDCBA9876543210.temp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(dir.path()), expected);
}

TEST_F(FileContents, ConcurrentSavesOfOneTargetNeverMix) {
    const std::string a(300000, 'a');
    const std::string b(200000, 'b');
    for (int round = 0; round < 20; ++round) {
        std::thread first(
            [&] { EXPECT_TRUE(zel::file_contents::save_atomically(native(dir / "shared"), bytes_of(a))); });
        std::thread second(
            [&] { EXPECT_TRUE(zel::file_contents::save_atomically(native(dir / "shared"), bytes_of(b))); });
        first.join();
        second.join();
        const std::string content = read_file(dir / "shared");
        ASSERT_TRUE(content == a || content == b) << "mixed content of " << content.size() << " bytes";
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"shared"});
}

TEST_F(FileContents, SimultaneousSavesNeverRemoveEachOthersTemporaries) {
    // Each successful save sweeps away the temporaries it finds unlocked; a save's own temporary must
    // never be among them, however the threads interleave. A memory file system, where available,
    // keeps the thousands of saves (each forced to the disk) short.
    const zel::test::temp_folder memory(access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : dir.path());
    constexpr int threads = 4;
    constexpr int saves = 2000;
    std::atomic<int> failures{0};
    std::vector<std::thread> savers;
    for (int t = 0; t < threads; ++t) {
        savers.emplace_back([&, t] {
            const byte_array content = bytes_of(std::string(1 + t, static_cast<char>('a' + t)));
            for (int i = 0; i < saves; ++i)
                if (!zel::file_contents::save_atomically(native(memory / "shared"), content)) ++failures;
        });
    }
    for (std::thread& t : savers) t.join();
    EXPECT_EQ(failures.load(), 0) << "of " << threads * saves << " saves";
    EXPECT_EQ(listing(memory.path()), std::vector<std::string>{"shared"});
}

// A source that lets the test decide when its reads go on.
class gated_source final : public zel::deserializer {
public:
    struct gate {
        std::mutex lock;
        std::condition_variable changed;
        int reads = 0;
        bool open = false;
        bool destroyed = false;
    };
    gated_source(gate& g, int32_t chunks) : gate_(g), chunks_(chunks) {}
    ~gated_source() override {
        const std::lock_guard<std::mutex> held(gate_.lock);
        gate_.destroyed = true;
        gate_.changed.notify_all();
    }
    zel::seekable* seekable() override { return nullptr; }
    int32_t read(zel::array_ref<unsigned char> bytes) override {
        std::unique_lock<std::mutex> held(gate_.lock);
        ++gate_.reads;
        gate_.changed.notify_all();
        gate_.changed.wait(held, [&] { return gate_.open; });
        if (chunks_-- == 0) return 0;
        for (unsigned char& c : bytes) c = 'g';
        return bytes.size();
    }
    zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(); }

private:
    gate& gate_;
    int32_t chunks_;
};

class negative_source final : public zel::deserializer {
public:
    zel::seekable* seekable() override { return nullptr; }
    int32_t read(zel::array_ref<unsigned char>) override { return -1; }
    zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(); }
};

TEST_F(FileContents, BackgroundSaveStreamsInChunksAndNotifiesTheOwner) {
    zel::message_loop::instance loop;
    std::string content;
    for (int i = 0; content.size() < 9000000; ++i) content += std::to_string(i) + ",";
    write_file(dir / "big", "old");
    zel::background_work_handle<bool> h = zel::file_contents::hidden::atomic_save_async(
        native(dir / "big"), zel::deserializer2::from_bytes(bytes_of(content)));
    bool notified = false;
    h.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { notified = true; })));
    ASSERT_TRUE(zel::message_loop::run_until([&] { return notified; }, 20000));
    EXPECT_TRUE(h.done());
    ASSERT_TRUE(h.result().has_value());
    EXPECT_TRUE(*h.result());
    EXPECT_EQ(read_file(dir / "big"), content);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"big"});

    // A notification set after the end is posted at once.
    bool late = false;
    h.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { late = true; })));
    EXPECT_TRUE(zel::message_loop::run_until([&] { return late; }, 5000));
}

TEST_F(FileContents, BackgroundSaveOfAFailingSourceLeavesTheTarget) {
    zel::message_loop::instance loop;
    write_file(dir / "t", "unchanged");
    zel::background_work_handle<bool> h = zel::file_contents::hidden::atomic_save_async(
        native(dir / "t"), zel::deserializer2(zel::auto_ptr<zel::deserializer>(new negative_source())));
    bool notified = false;
    h.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { notified = true; })));
    ASSERT_TRUE(zel::message_loop::run_until([&] { return notified; }, 20000));
    ASSERT_TRUE(h.result().has_value());
    EXPECT_FALSE(*h.result());
    EXPECT_EQ(read_file(dir / "t"), "unchanged");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t"});

    // An empty source handle saves empty content.
    zel::background_work_handle<bool> empty =
        zel::file_contents::hidden::atomic_save_async(native(dir / "t"), zel::deserializer2());
    bool done = false;
    empty.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { done = true; })));
    ASSERT_TRUE(zel::message_loop::run_until([&] { return done; }, 20000));
    EXPECT_TRUE(*empty.result());
    EXPECT_EQ(read_file(dir / "t"), "");
}

TEST_F(FileContents, AbandonedBackgroundSaveStopsWithoutNotice) {
    zel::message_loop::instance loop;
    write_file(dir / "t", "unchanged");
    gated_source::gate gate;
    bool notified = false;
    {
        zel::background_work_handle<bool> h = zel::file_contents::hidden::atomic_save_async(
            native(dir / "t"), zel::deserializer2(zel::auto_ptr<zel::deserializer>(new gated_source(gate, 3))));
        h.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { notified = true; })));
        std::unique_lock<std::mutex> held(gate.lock);
        gate.changed.wait(held, [&] { return gate.reads == 1; });
    }  // dropped while the first chunk is being read
    {
        const std::lock_guard<std::mutex> held(gate.lock);
        gate.open = true;
        gate.changed.notify_all();
    }
    // The work finishes its chunk, sees the handle is gone, removes its temporary and ends (the work
    // and its source are released); its completion still passes through the loop but announces nothing.
    {
        std::unique_lock<std::mutex> held(gate.lock);
        ASSERT_TRUE(gate.changed.wait_for(held, std::chrono::seconds(20), [&] { return gate.destroyed; }));
    }
    zel::message_loop::run_until([&] { return notified; }, 100);
    EXPECT_FALSE(notified);
    EXPECT_EQ(gate.reads, 1);
    EXPECT_EQ(read_file(dir / "t"), "unchanged");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"t"});
}

}  // namespace
