#include "zel_file_archive.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_msg_loop.h"
#include "zel_stream_memory.h"
#include "zel_time_platform.h"
#include "zel_zlib.h"

namespace {

namespace tar = zel::file_archive::tar;
using zel::byte_array;
using zel::filesystem2::path;

path path_of(const std::string& s) {
    path p;
    p.parse_utf8(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
    return p;
}

byte_array bytes_of(const std::string& s) {
    return byte_array(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}

std::string gunzip(const std::string& compressed) {
    zel::zlib::inflate_stream inflater;
    byte_array out;
    const byte_array in_bytes = bytes_of(compressed);
    zel::array_const_ref<unsigned char> in = in_bytes;
    EXPECT_EQ(inflater.inflate_all(out, in, 1 << 28), zel::zlib::inflate_stream::finished);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(out.size()));
}

std::vector<std::string> notes_of(const tar::writer& w) {
    zel::error_stack errors;
    w.errors(errors);
    std::vector<std::string> notes;
    for (const auto& e : errors) notes.emplace_back(e.note.data(), static_cast<std::size_t>(e.note.size()));
    return notes;
}

// A stream that claims a size and delivers a different number of bytes.
class claiming_stream final : public zel::deserializer {
public:
    claiming_stream(zel::optional<int64_t> claimed, int32_t delivers) : claimed_(claimed), left_(delivers) {}
    zel::seekable* seekable() override { return nullptr; }
    int32_t read(zel::array_ref<unsigned char> bytes) override {
        const int32_t n = bytes.size() < left_ ? bytes.size() : left_;
        for (int32_t i = 0; i < n; ++i) bytes[i] = 'z';
        left_ -= n;
        return n;
    }
    zel::optional<int64_t> remaining() override { return claimed_; }

private:
    zel::optional<int64_t> claimed_;
    int32_t left_;
};

tar::source claiming(zel::optional<int64_t> claimed, int32_t delivers) {
    return tar::source::from_stream(
        zel::deserializer2(zel::auto_ptr<zel::deserializer>(new claiming_stream(claimed, delivers))));
}

class TarWriter : public ::testing::Test {
protected:
    zel::test::temp_folder dir;
};

TEST_F(TarWriter, PythonAndGnuTarReadEveryKindOfEntry) {
    zel::test::write_file(dir / "on-disk.log", std::string(70000, 'L') + "end");
    tar::writer w;
    w.add(path_of("description.txt"), tar::source::from_text("what happened"));
    w.add(path_of("logs\\app.log"), tar::source::from_file(path_of(dir / "on-disk.log")));
    w.add(path_of("empty"), tar::source::from_bytes(byte_array()));
    w.add(path_of("blocks/exact"), tar::source::from_bytes(bytes_of(std::string(512, 'e'))));
    w.add(path_of("stream.bin"),
          tar::source::from_stream(zel::deserializer2::from_bytes(bytes_of(std::string(513, 's')))));
    w.add(path_of("\xc3\xa9t\xc3\xa9.txt"), tar::source::from_text("accent"));
    const int64_t before = zel::time::now_unix().seconds;
    w.start(path_of(dir / "out.tgz"), 0);
    const int64_t after = zel::time::now_unix().seconds;
    ASSERT_EQ(w.state(), tar::writer::done) << (notes_of(w).empty() ? "" : notes_of(w)[0]);
    EXPECT_TRUE(notes_of(w).empty());

    const std::string script =
        "import tarfile, sys, hashlib\n"
        "with tarfile.open(sys.argv[1], 'r:gz') as t:\n"
        "    for m in t.getmembers():\n"
        "        data = t.extractfile(m).read()\n"
        "        print(m.name, m.size, oct(m.mode), m.uid, m.gid, m.type.decode(), m.mtime, len(data),\n"
        "              hashlib.sha256(data).hexdigest()[:12])\n";
    std::string listing;
    ASSERT_EQ(zel::test::run_python(dir, script, {dir / "out.tgz"}, &listing), 0);
    std::istringstream lines(listing);
    struct expected_member {
        std::string name;
        std::string content;
    };
    const expected_member expected[] = {
        {"description.txt", "what happened"},
        {"logs/app.log", std::string(70000, 'L') + "end"},
        {"empty", ""},
        {"blocks/exact", std::string(512, 'e')},
        {"stream.bin", std::string(513, 's')},
        {"\xc3\xa9t\xc3\xa9.txt", "accent"},
    };
    for (const expected_member& m : expected) {
        std::string name, mode, type, digest;
        int64_t size = -1, uid = -1, gid = -1, mtime = -1, length = -1;
        lines >> name >> size >> mode >> uid >> gid >> type >> mtime >> length >> digest;
        EXPECT_EQ(name, m.name);
        EXPECT_EQ(size, static_cast<int64_t>(m.content.size()));
        EXPECT_EQ(length, size);
        EXPECT_EQ(mode, "0o600");
        EXPECT_EQ(uid, 0);
        EXPECT_EQ(gid, 0);
        EXPECT_EQ(type, "0");
        EXPECT_GE(mtime, before);
        EXPECT_LE(mtime, after);
    }

    std::string gnu;
    ASSERT_EQ(zel::test::run_python(dir,
                                    "import subprocess, sys\n"
                                    "sys.stdout.write(subprocess.run(['tar', '-xzOf', sys.argv[1], 'logs/app.log'],\n"
                                    "                 check=True, capture_output=True).stdout.decode())\n",
                                    {dir / "out.tgz"}, &gnu),
              0);
    EXPECT_EQ(gnu, std::string(70000, 'L') + "end");

    const tar::writer::progress p = w.snapshot();
    EXPECT_EQ(p.total_bytes, p.consumed_bytes);
    EXPECT_EQ(p.total_bytes, static_cast<int64_t>(gunzip(zel::test::read_file(dir / "out.tgz")).size()));
    EXPECT_EQ(p.written_bytes, static_cast<int64_t>(zel::test::read_file(dir / "out.tgz").size()));
}

TEST_F(TarWriter, LayoutOfHeadersDataAndPadding) {
    tar::writer w;
    w.add(path_of("zero"), tar::source::from_text(""));
    w.add(path_of("full"), tar::source::from_bytes(bytes_of(std::string(512, 'f'))));
    w.add(path_of("over"), tar::source::from_bytes(bytes_of(std::string(513, 'o'))));
    w.start(path_of(dir / "a.tgz"), 1);
    ASSERT_EQ(w.state(), tar::writer::done);
    const std::string raw = gunzip(zel::test::read_file(dir / "a.tgz"));
    ASSERT_EQ(raw.size(), 512u + (512 + 512) + (512 + 1024) + 1024);
    const std::string header = raw.substr(0, 512);
    EXPECT_EQ(header.substr(0, 5), std::string("zero\0", 5));
    EXPECT_EQ(header.substr(100, 8), std::string("0000600\0", 8));
    EXPECT_EQ(header.substr(124, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(header[156], '0');
    EXPECT_EQ(header[155], ' ');
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    EXPECT_EQ(std::stoul(header.substr(148, 7), nullptr, 8), sum);
    EXPECT_EQ(raw.substr(512 + 124, 11), "00000001000");
    EXPECT_EQ(raw.substr(512 + 512 + 512 + 124, 11), "00000001001");
    EXPECT_EQ(raw.substr(512 * 5 + 1, 511), std::string(511, '\0'));  // padding after the 513th byte
    EXPECT_EQ(raw.substr(raw.size() - 1024), std::string(1024, '\0'));
}

TEST_F(TarWriter, AnArchiveWithoutEntriesIsTwoZeroBlocks) {
    tar::writer w;
    w.start(path_of(dir / "empty.tgz"), 0);
    EXPECT_EQ(w.state(), tar::writer::done);
    EXPECT_EQ(gunzip(zel::test::read_file(dir / "empty.tgz")), std::string(1024, '\0'));
}

TEST_F(TarWriter, NameLengthLimitCountsUtf8Bytes) {
    {
        tar::writer w;
        w.add(path_of(std::string(99, 'n')), tar::source::from_text("x"));
        w.start(path_of(dir / "ok.tgz"), 0);
        EXPECT_EQ(w.state(), tar::writer::done);
    }
    const std::string long_names[] = {std::string(100, 'n'), std::string(98, 'n') + "\xc3\xa9"};
    for (const std::string& name : long_names) {
        tar::writer w;
        w.add(path_of(name), tar::source::from_text("x"));
        w.start(path_of(dir / "long.tgz"), 0);
        EXPECT_EQ(w.state(), tar::writer::failed);
        const std::vector<std::string> notes = notes_of(w);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0], name + "\nThe archive entry name is too long  (100 bytes; the limit is 99 bytes)");
        EXPECT_EQ(notes[1], "Failed to create archive.\n" + dir.path() + "/long.tgz");
        EXPECT_FALSE(zel::test::exists(dir / "long.tgz"));
    }
}

TEST_F(TarWriter, SizeLimitAndSizeMismatch) {
    {
        tar::writer w;
        w.add(path_of("huge"), claiming(zel::optional<int64_t>(tar::max_entry_size + 1), 0));
        w.start(path_of(dir / "x.tgz"), 0);
        const std::vector<std::string> notes = notes_of(w);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes[0], "huge\nThe archive entry is too long (8589934592 bytes; the limit is 8589934591 bytes)");
    }
    {
        // The largest size passes the check; the stream then delivers too little.
        tar::writer w;
        w.add(path_of("largest"), claiming(zel::optional<int64_t>(tar::max_entry_size), 10));
        w.start(path_of(dir / "x.tgz"), 0);
        const std::vector<std::string> notes = notes_of(w);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes[0], "largest\nInput data size mismatch.");
    }
    for (int32_t delivered : {9, 11, 100000}) {
        tar::writer w;
        w.add(path_of("changing"), claiming(zel::optional<int64_t>(10), delivered));
        w.start(path_of(dir / "x.tgz"), 0);
        EXPECT_EQ(w.state(), tar::writer::failed);
        const std::vector<std::string> notes = notes_of(w);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0], "changing\nInput data size mismatch.");
        EXPECT_FALSE(zel::test::exists(dir / "x.tgz"));
    }
    {
        tar::writer w;
        w.add(path_of("unknown"), claiming(zel::optional<int64_t>(), 3));
        w.start(path_of(dir / "x.tgz"), 0);
        EXPECT_EQ(notes_of(w).at(0), "Optional value is null");
        EXPECT_FALSE(zel::test::exists(dir / "x.tgz"));
    }
}

TEST_F(TarWriter, TargetAndSourceFailures) {
    {
        tar::writer w;
        w.add(path_of("a"), tar::source::from_text("a"));
        w.start(zel::optional<path>(), 1);
        EXPECT_EQ(w.state(), tar::writer::failed);
        EXPECT_EQ(notes_of(w), std::vector<std::string>{"Failed to create archive."});
    }
    {
        zel::test::write_file(dir / "existing.tgz", "old");
        tar::writer w;
        w.start(path_of(dir / "existing.tgz"), 0);
        zel::error_stack errors;
        w.errors(errors);
        ASSERT_EQ(errors.size(), 2);
        EXPECT_EQ(errors[0].code, 4);
        EXPECT_EQ(errors[0].domain, &zel::filesystem2::file::open_result_domain());
        EXPECT_EQ(errors[0].note, zel::string((dir / "existing.tgz").c_str()));
        EXPECT_EQ(zel::test::read_file(dir / "existing.tgz"), "old");
    }
    {
        tar::writer w;
        w.add(path_of("gone"), tar::source::from_file(path_of(dir / "missing")));
        w.start(path_of(dir / "y.tgz"), 0);
        EXPECT_EQ(notes_of(w), std::vector<std::string>{"Failed to create archive.\n" + dir.path() + "/y.tgz"});
        EXPECT_FALSE(zel::test::exists(dir / "y.tgz"));
    }
}

TEST_F(TarWriter, RunsOnceAndAddsOnlyWhileIdle) {
    tar::writer w;
    w.add(path_of("first"), tar::source::from_text("1"));
    w.start(path_of(dir / "once.tgz"), 0);
    ASSERT_EQ(w.state(), tar::writer::done);
    tar::source late = tar::source::from_text("late");
    w.add(path_of("late"), std::move(late));
    EXPECT_EQ(late.kind(), tar::source::text);  // stays with the caller
    EXPECT_EQ(late.text_ref(), "late");
    zel::test::write_file(dir / "once.tgz", "unchanged");
    w.start(path_of(dir / "once.tgz"), 1);
    EXPECT_EQ(w.state(), tar::writer::done);
    EXPECT_EQ(zel::test::read_file(dir / "once.tgz"), "unchanged");
}

TEST_F(TarWriter, StateChangesArePostedToTheOwner) {
    zel::message_loop::instance loop;
    tar::writer w;
    std::vector<int32_t> seen;
    w.notification().set(
        zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { seen.push_back(w.state()); })));
    w.start(path_of(dir / "n.tgz"), 0);
    EXPECT_TRUE(seen.empty());  // never called inside the job
    zel::message_loop::run_until([&] { return !seen.empty(); }, 5000);
    EXPECT_EQ(seen, std::vector<int32_t>{tar::writer::done});
}

}  // namespace
