#include "zel_incident_persistent_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "zel_msg_loop.h"

namespace {

namespace pf = zel::incident::persistent_file;
using zel::test::read_file;
using zel::test::write_file;

constexpr int32_t limit = pf::file_limit;

zel::filesystem2::path path_of(const std::string& text) {
    zel::filesystem2::path p;
    p.parse_utf8(zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return p;
}

std::string header(int32_t offset) {
    char h[9];
    std::snprintf(h, sizeof h, "%08X", static_cast<unsigned>(offset));
    return h;
}

// Appends a given text through the same locked frame the entry writer uses.
class text_processor final : public pf::processor {
public:
    explicit text_processor(std::string text) : text_(std::move(text)) {}

private:
    void process_file(zel::filesystem2::file::handle&& file) override {
        pf::append_to_ring(file, zel::array_const_ref<char>(text_.data(), static_cast<int32_t>(text_.size())));
    }
    std::string text_;
};

void append(const std::string& text) { text_processor(text).run(); }

class PersistentIncidentFile : public ::testing::Test {
protected:
    PersistentIncidentFile() : file_(dir_ / "logs/incidents.txt") { pf::set_path(path_of(file_)); }
    ~PersistentIncidentFile() override { pf::set_path({}); }

    zel::test::temp_folder dir_;
    std::string file_;
};

}  // namespace

TEST(PersistentIncidentFileUnset, AnEmptyPathWritesNothing) {
    zel::test::temp_folder dir;
    const std::string file = dir / "never.txt";
    pf::set_path(path_of(file));
    pf::set_path({});
    EXPECT_TRUE(pf::current_path().components.empty());
    append("text");
    EXPECT_FALSE(zel::test::exists(file));
}

TEST_F(PersistentIncidentFile, FirstWriteCreatesTheFoldersAndTheHeader) {
    append("first entry\n");
    EXPECT_EQ(read_file(file_), header(8 + 12) + "first entry\n");
    append("second\n");
    EXPECT_EQ(read_file(file_), header(8 + 12 + 7) + "first entry\nsecond\n");
}

TEST_F(PersistentIncidentFile, TheRingWrapsAtTwoMebibytes) {
    // A text that fills the ring exactly leaves the header at the end of the file.
    const std::string full(pf::text_limit, 'a');
    append(full);
    std::string content = read_file(file_);
    ASSERT_EQ(content.size(), static_cast<size_t>(limit));
    EXPECT_EQ(content.substr(0, 8), "00200000");

    // The next text starts at offset 8; the file keeps its size.
    append("bbbb");
    content = read_file(file_);
    ASSERT_EQ(content.size(), static_cast<size_t>(limit));
    EXPECT_EQ(content.substr(0, 12), header(12) + "bbbb");
    EXPECT_EQ(content.substr(12, 4), "aaaa");

    // A text crossing the end is split: its head at the end, its tail from offset 8 on.
    write_file(file_, header(limit - 3) + std::string(limit - 8, 'x'));
    append("0123456789");
    content = read_file(file_);
    ASSERT_EQ(content.size(), static_cast<size_t>(limit));
    EXPECT_EQ(content.substr(0, 8), header(8 + 7));
    EXPECT_EQ(content.substr(8, 8), "3456789x");
    EXPECT_EQ(content.substr(limit - 4), "x012");

    // A text longer than the ring keeps its last bytes.
    std::string long_text(pf::text_limit + 5, 'y');
    long_text.replace(0, 5, "HEAD:");
    long_text.replace(long_text.size() - 4, 4, "TAIL");
    append(long_text);
    content = read_file(file_);
    EXPECT_EQ(content.size(), static_cast<size_t>(limit));
    EXPECT_EQ(content.find("HEAD"), std::string::npos);
    // Written from offset 15 on, it wraps and ends where it began.
    EXPECT_EQ(content.substr(0, 15), header(15) + "yyyTAIL");
    EXPECT_EQ(content.substr(15, 5), "yyyyy");
    EXPECT_EQ(content.find(':'), std::string::npos);
}

TEST_F(PersistentIncidentFile, ABadFileRestartsTheRing) {
    struct {
        const char* what;
        std::string content;
        std::string after;  // the file after appending "new"
    } cases[] = {
        {"5 bytes", "12345", header(11) + "new"},
        {"3 MiB", std::string(3 << 20, 'z'), header(11) + "new"},
        // Restarting keeps the old text after the new end until it is overwritten.
        {"not hexadecimal", "0000001G" + std::string(20, 'o'), header(11) + "new"},
        {"beyond the size", header(100) + std::string(20, 'o'), header(11) + "new"},
        {"below 8", header(4) + std::string(20, 'o'), header(11) + "new"},
        {"negative", "-0000010" + std::string(20, 'o'), header(11) + "new"},
        {"valid", header(12) + "oooo" + std::string(16, 'p'), header(15) + "oooonew" + std::string(13, 'p')},
        {"lower case", "0000000c" + std::string(20, 'q'), header(15) + "qqqqnew" + std::string(13, 'q')},
    };
    for (const auto& c : cases) {
        write_file(file_, c.content);
        append("new");
        const std::string content = read_file(file_);
        EXPECT_EQ(content.substr(0, 11), c.after.substr(0, 11)) << c.what;
        if (c.after.size() > 11) {
            EXPECT_EQ(content.substr(0, c.after.size()), c.after) << c.what;
        }
        EXPECT_LE(content.size(), static_cast<size_t>(limit)) << c.what;
    }
}

TEST_F(PersistentIncidentFile, FileFailuresAreSwallowed) {
    // The path names a folder: the file cannot be opened.
    pf::set_path(path_of(dir_.path()));
    EXPECT_NO_THROW(append("lost"));
    // A file where a folder should be: the folders cannot be created.
    write_file(dir_ / "plain", "x");
    pf::set_path(path_of(dir_ / "plain/sub/f.txt"));
    EXPECT_NO_THROW(append("lost"));
    EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(PersistentIncidentFile, ConcurrentWritersKeepEveryTextWhole) {
    constexpr int threads = 4;
    constexpr int per_thread = 50;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) append("<" + std::to_string(t) + ":" + std::to_string(i) + ">");
        });
    for (auto& w : workers) w.join();
    const std::string content = read_file(file_);
    size_t total = 0;
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < per_thread; ++i) {
            const std::string token = "<" + std::to_string(t) + ":" + std::to_string(i) + ">";
            total += token.size();
            EXPECT_NE(content.find(token), std::string::npos) << token;
        }
    EXPECT_EQ(content.size(), 8 + total);
    EXPECT_EQ(content.substr(0, 8), header(static_cast<int32_t>(8 + total)));
}

TEST_F(PersistentIncidentFile, StatementsMarkedPersistAreOnDiskWhenCommitReturns) {
    zel::message_loop::instance loop;
    class persist_warnings : public zel::incident::consumer {
    public:
        persist_warnings()
            : consumer("persist", zel::incident::filter_ptr(zel::make_shared<zel::incident::filter>(
                                      [](const zel::incident::filter_input& in) {
                                          return in.level.level == zel::incident::level_warning
                                                     ? zel::incident::deliver | zel::incident::persist
                                                     : zel::incident::deliver;
                                      }))) {}
        void consume(const zel::shared_ptr<const zel::incident::entry>& e) override { seen.push_back(e); }
        std::vector<zel::shared_ptr<const zel::incident::entry>> seen;
    } consumer;

    if (auto s = zel::incident::info(zel::location::current())) s.append_message("kept in memory only");
    if (auto s = zel::incident::warning(zel::location::current())) {
        s.append_message("must survive a crash");
        s.set_detail("Key", "value");
    }
    const std::string content = read_file(file_);
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(consumer.seen.size(), 2u);
    zel::string rendered;
    consumer.seen[1]->format(rendered, nullptr, false);
    EXPECT_EQ(content, header(8 + rendered.size()) + std::string(rendered.data(), rendered.size()));
    EXPECT_EQ(content.find("kept in memory only"), std::string::npos);
}
