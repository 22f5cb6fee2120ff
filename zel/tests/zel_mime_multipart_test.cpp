#include "zel_mime_multipart.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_random_uniform.h"
#include "zel_stream_memory.h"

namespace {

using zel::mime::multipart;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<std::size_t>(t.size())); }

TEST(TextSplit, KeyValueRules) {
    zel::stable_array_pair pair;
    EXPECT_TRUE(zel::text::split_key_value(pair, "  Name :  some value  ", ':', false));
    EXPECT_EQ(pair.name, "Name");
    EXPECT_EQ(pair.value, "some value");
    EXPECT_FALSE(zel::text::split_key_value(pair, "no separator", ':', false));
    EXPECT_FALSE(zel::text::split_key_value(pair, " : value", ':', false));
    EXPECT_FALSE(zel::text::split_key_value(pair, "name:  ", ':', false));
    EXPECT_EQ(pair.name, "Name");
    EXPECT_TRUE(zel::text::split_key_value(pair, "alone", ':', true));
    EXPECT_EQ(pair.name, "alone");
    EXPECT_EQ(pair.value, "");
    EXPECT_TRUE(zel::text::split_key_value(pair, "k=", '=', true));
}

struct part_view {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool operator==(const part_view&) const = default;
};

std::vector<part_view> parts_of(const multipart& m) {
    std::vector<part_view> out;
    for (const auto& p : m.parts) {
        part_view v;
        for (const zel::stable_array_pair& h : p->headers) v.headers.emplace_back(str(h.name), str(h.value));
        v.body = str(p->body);
        out.push_back(v);
    }
    return out;
}

TEST(Multipart, ParsesPartsPreambleAndEpilogue) {
    multipart m;
    ASSERT_TRUE(
        m.parse("preamble text\r\n--XX\r\nContent-Type: text/plain\r\nX-A:  1 \r\n\r\nhello\r\n--XX  \r\n"
                "Content-Type: application/json\r\n\r\n{\"a\":1}\r\n--XX--  padding\r\nthe epilogue",
                "XX"));
    EXPECT_EQ(m.preamble, "preamble text");
    EXPECT_EQ(m.epilogue, "the epilogue");
    EXPECT_EQ(parts_of(m), (std::vector<part_view>{{{{"Content-Type", "text/plain"}, {"X-A", "1"}}, "hello"},
                                                   {{{"Content-Type", "application/json"}}, "{\"a\":1}"}}));
}

TEST(Multipart, ParseEdgeCases) {
    struct parse_case {
        const char* text;
        bool ok;
        std::vector<part_view> parts;
    };
    const parse_case cases[] = {
        // A delimiter need not start a line; the part keeps what precedes the dashes.
        {"--B\r\nA: 1\r\n\r\nbody--B--", true, {{{{"A", "1"}}, "body"}}},
        // No blank line: everything is headers.
        {"--B\r\nA: 1\r\nC: 2\r\n--B--", true, {{{{"A", "1"}, {"C", "2"}}, ""}}},
        // A line without ':' drops the part.
        {"--B\r\nno colon here\r\n--B\r\nA: 1\r\n--B--", true, {{{{"A", "1"}}, ""}}},
        // No header lines at all: the body's first line is taken as a header line.
        {"--B\r\n\r\nbody text\r\n--B--", true, {}},
        {"--B\r\n\r\n--B--", true, {{{}, ""}}},
        // Without a close delimiter the whole body fails.
        {"--B\r\nA: 1\r\n\r\nx\r\n--B\r\n", false, {}},
        {"--B\r\nA: 1\r\n\r\nx\r\n--B", false, {}},
        {"no delimiter at all", false, {}},
        {"--B--", true, {}},
    };
    for (const parse_case& c : cases) {
        multipart m;
        m.preamble = "kept";
        EXPECT_EQ(m.parse(c.text, "B"), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(parts_of(m), c.parts) << c.text;
        } else {
            EXPECT_EQ(m.preamble, "kept");
        }
    }
}

multipart sample(bool with_preamble) {
    multipart m;
    if (with_preamble) m.preamble = "This is a multi-part message.";
    m.epilogue = "";
    for (int i = 0; i < 3; ++i) {
        zel::auto_ptr<multipart::part> p(new multipart::part());
        p->headers.find_or_insert("Content-Type").value =
            zel::stable_array<char>::intern(i == 1 ? "application/json" : "text/plain");
        p->headers.find_or_insert("Content-ID").value =
            zel::stable_array<char>::intern(("<part" + std::to_string(i) + ">").c_str());
        p->body = i == 2 ? "" : ("body number " + std::to_string(i) + "\r\nsecond line").c_str();
        m.parts.push_back(std::move(p));
    }
    return m;
}

TEST(Multipart, FormatsWithCrLfAndParsesBack) {
    multipart none;
    zel::string out;
    none.write_body(out, "BB");
    EXPECT_EQ(out, "\r\n--BB--");
    none.preamble = "pre";
    out.clear();
    none.write_body(out, "BB");
    EXPECT_EQ(out, "pre\r\n\r\n--BB--");

    multipart m = sample(true);
    m.epilogue = "epi";
    out.clear();
    m.write_body(out, "BB");
    EXPECT_EQ(str(out).substr(0, 42), "This is a multi-part message.\r\n--BB\r\nConte");
    EXPECT_EQ(str(out).substr(out.size() - 11), "--BB--\r\nepi");
    multipart back;
    ASSERT_TRUE(back.parse(out, "BB"));
    EXPECT_EQ(parts_of(back), parts_of(m));
    EXPECT_EQ(back.preamble, m.preamble);
    EXPECT_EQ(back.epilogue, "epi");
}

TEST(Multipart, BoundariesAreFreshAndAvoidTheTexts) {
    multipart m = sample(true);
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const zel::string b = m.make_boundary();
        ASSERT_EQ(b.size(), 48);
        for (char c : b) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        seen.insert(str(b));
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(Multipart, BoundariesComeFromTheThreadsSharedGenerator) {
    // The thread's generator is found under one registry name by every user: a boundary made while it is
    // held continues its sequence and leaves it intact.
    const multipart m;
    zel::random::uniform::thread_generator held;
    zel::random::uniform::generator expected = held.get();
    char text[48];
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    expected.fill_from_alphabet(zel::array_ref<char>(text, 48), zel::array_const_ref<char>(alphabet, 62));
    EXPECT_EQ(str(m.make_boundary()), std::string(text, 48));
    EXPECT_EQ(held->next(), expected.next());
}

TEST(Multipart, PythonEmailReadsOurBodiesAndWritesOnesWeRead) {
    zel::test::temp_folder dir;
    multipart m = sample(true);
    const zel::string boundary = m.make_boundary();
    zel::string body;
    m.write_body(body, boundary);
    zel::test::write_file(dir / "ours.txt", "Content-Type: multipart/mixed; boundary=\"" + str(boundary) +
                                                "\"\r\nMIME-Version: 1.0\r\n\r\n" + str(body));
    const std::string script =
        "import email, email.policy, sys, json\n"
        "from email.mime.multipart import MIMEMultipart\n"
        "from email.mime.text import MIMEText\n"
        "from email.mime.application import MIMEApplication\n"
        "d = sys.argv[1]\n"
        "msg = email.message_from_bytes(open(d + '/ours.txt', 'rb').read(), policy=email.policy.compat32)\n"
        "out = [[p.get_content_type(), p['Content-ID'], p.get_payload()] for p in msg.get_payload()]\n"
        "print(json.dumps([msg.preamble, out]))\n"
        "theirs = MIMEMultipart('related', boundary='==py-boundary==')\n"
        "theirs.preamble = 'python preamble'\n"
        "theirs.attach(MIMEText('caf\\u00e9 au lait', 'plain', 'utf-8'))\n"
        "theirs.attach(MIMEApplication(b'\\x00\\x01binary', 'octet-stream'))\n"
        "open(d + '/theirs.txt', 'wb').write(theirs.as_bytes(policy=email.policy.SMTP))\n";
    std::string output;
    ASSERT_EQ(zel::test::run_python(dir, script, {dir.path()}, &output), 0);
    EXPECT_EQ(output,
              "[\"This is a multi-part message.\", [[\"text/plain\", \"<part0>\", \"body number 0\\r\\nsecond line\"], "
              "[\"application/json\", \"<part1>\", \"body number 1\\r\\nsecond line\"], [\"text/plain\", \"<part2>\", "
              "\"\"]]]\n");

    const std::string theirs = zel::test::read_file(dir / "theirs.txt");
    const std::size_t blank = theirs.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    multipart parsed;
    ASSERT_TRUE(parsed.parse(
        zel::array_const_ref<char>(theirs.data() + blank + 4, static_cast<int32_t>(theirs.size() - blank - 4)),
        "==py-boundary=="));
    EXPECT_EQ(parsed.preamble, "python preamble");
    ASSERT_EQ(parsed.parts.size(), 2);
    EXPECT_EQ(parsed.parts[0]->headers.find("Content-Type")->value, "text/plain; charset=\"utf-8\"");
    EXPECT_EQ(parsed.parts[0]->headers.find("Content-Transfer-Encoding")->value, "base64");
    EXPECT_EQ(parsed.parts[0]->body, "Y2Fmw6kgYXUgbGFpdA==\r\n");
    EXPECT_EQ(parsed.parts[1]->body, "AAFiaW5hcnk=\r\n");
}

std::string read_stream(zel::deserializer& d, int32_t chunk) {
    std::string out;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(chunk));
    for (;;) {
        const int32_t got = d.read(zel::array_ref<unsigned char>(buffer.data(), chunk));
        if (got == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got));
    }
}

TEST(Multipart, StreamingGivesTheFormattedBytesAndSeeks) {
    zel::test::temp_folder dir;
    const std::string file_body(100000, 'F');
    zel::test::write_file(dir / "upload.bin", file_body);
    multipart m = sample(false);
    zel::filesystem2::path upload;
    upload.parse_utf8((dir / "upload.bin").c_str());
    m.parts[1]->body_source.reset(new multipart::file_body_source(upload));
    m.epilogue = "end";

    zel::string expected;
    m.write_body(expected, "SB");
    EXPECT_NE(str(expected).find(file_body), std::string::npos);

    zel::deserializer2 stream = m.format_and_stream("SB");
    EXPECT_EQ(*stream->remaining(), expected.size());
    for (int32_t chunk : {1, 7, 4096, 1 << 20}) {
        stream->seekable()->seek_set(0);
        EXPECT_EQ(read_stream(*stream.get(), chunk), str(expected)) << chunk;
        EXPECT_EQ(*stream->remaining(), 0);
    }
    const int64_t middle = expected.size() / 2;
    EXPECT_EQ(stream->seekable()->seek_set(middle), middle);
    EXPECT_EQ(read_stream(*stream.get(), 999), str(expected).substr(static_cast<std::size_t>(middle)));
    EXPECT_EQ(stream->seekable()->seek_end(-3), expected.size() - 3);
    EXPECT_EQ(read_stream(*stream.get(), 10), "end");
    EXPECT_EQ(stream->seekable()->seek_relative(-10), expected.size() - 10);
    EXPECT_EQ(*stream->remaining(), 10);
    EXPECT_EQ(stream->seekable()->seek_set(expected.size() + 5), expected.size() + 5);
    EXPECT_EQ(*stream->remaining(), 0);
    EXPECT_THROW(stream->seekable()->seek_set(-1), zel::general_exception);
}

TEST(Multipart, ABodyFileThatCannotBeOpenedFailsTheRequest) {
    zel::test::temp_folder dir;
    multipart m = sample(false);
    zel::filesystem2::path missing;
    missing.parse_utf8((dir / "missing.bin").c_str());
    m.parts[0]->body_source.reset(new multipart::file_body_source(missing));
    zel::string out;
    EXPECT_THROW(m.write_body(out, "B"), zel::exception);
    EXPECT_THROW(m.format_and_stream("B"), zel::exception);
}

// A body source whose reader reports more bytes than it delivers.
class short_source final : public multipart::body_source_factory {
public:
    zel::deserializer2 do_create() override {
        class reader final : public zel::deserializer {
        public:
            zel::seekable* seekable() override { return nullptr; }
            int32_t read(zel::array_ref<unsigned char> bytes) override {
                if (given_) return 0;
                given_ = true;
                bytes[0] = 'x';
                return 1;
            }
            zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(given_ ? 9 : 10); }

        private:
            bool given_ = false;
        };
        return zel::deserializer2(zel::auto_ptr<zel::deserializer>(new reader()));
    }
};

TEST(Multipart, ShortBodySourcesFailOrEndTheRead) {
    multipart m = sample(false);
    m.parts[0]->body_source.reset(new short_source());
    zel::string out;
    try {
        m.write_body(out, "B");
        FAIL() << "no exception";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Failed to read all data from source");
    }
    // Streaming never loops on a segment that ends early.
    zel::deserializer2 stream = m.format_and_stream("B");
    const std::string first = read_stream(*stream.get(), 1 << 16);
    EXPECT_NE(first.find("\r\n\r\nx"), std::string::npos);
}

}  // namespace
