#include "zel_zlib.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace {

using zel::byte_array;
using zel::zlib::deflate_stream;
using zel::zlib::inflate_stream;

byte_array bytes_of(const std::string& s) {
    return byte_array(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}
std::string text_of(const byte_array& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.size()));
}

std::string sample_text() {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
    return s;
}

// Compresses everything in small steps, finishing with fresh room while the stream is finishing.
byte_array deflate_all(zel::zlib::settings settings, const byte_array& input) {
    deflate_stream d(settings);
    byte_array out;
    unsigned char buffer[100];
    zel::array_const_ref<unsigned char> in = input;
    while (!in.empty()) {
        zel::array_ref<unsigned char> room(buffer, sizeof(buffer));
        EXPECT_EQ(d.deflate(room, in), deflate_stream::running);
        out.append(buffer, static_cast<int32_t>(sizeof(buffer)) - room.size());
    }
    for (;;) {
        zel::array_ref<unsigned char> room(buffer, sizeof(buffer));
        const int32_t state = d.finish(room);
        out.append(buffer, static_cast<int32_t>(sizeof(buffer)) - room.size());
        if (state != deflate_stream::finishing) {
            EXPECT_EQ(state, deflate_stream::finished);
            break;
        }
    }
    return out;
}

byte_array inflate_whole(const byte_array& compressed, int32_t* state = nullptr) {
    inflate_stream inflater;
    byte_array out;
    zel::array_const_ref<unsigned char> in = compressed;
    const int32_t s = inflater.inflate_all(out, in, 1 << 30);
    if (state != nullptr) *state = s;
    return out;
}

TEST(Zlib, FramingAndRoundTripAtEveryLevel) {
    const byte_array input = bytes_of(sample_text());
    for (int32_t framing : {0, 1}) {
        for (int32_t level = -1; level <= 9; ++level) {
            const byte_array compressed = deflate_all({framing, level}, input);
            ASSERT_GE(compressed.size(), 2);
            if (framing == 1) {
                EXPECT_EQ(compressed[0], 0x1F);
                EXPECT_EQ(compressed[1], 0x8B);
            } else {
                EXPECT_EQ(compressed[0], 0x78);
            }
            int32_t state = -1;
            EXPECT_EQ(inflate_whole(compressed, &state), input) << framing << " " << level;
            EXPECT_EQ(state, inflate_stream::finished);
        }
    }
}

TEST(Zlib, PythonReadsOurOutputAndWeReadPythons) {
    zel::test::temp_folder dir;
    const byte_array input = bytes_of(sample_text());
    zel::test::write_file(dir / "ours.gz", text_of(deflate_all({1, 6}, input)));
    zel::test::write_file(dir / "ours.z", text_of(deflate_all({0, 9}, input)));
    const std::string script =
        "import gzip, zlib, sys\n"
        "d = sys.argv[1]\n"
        "a = gzip.open(d + '/ours.gz').read()\n"
        "b = zlib.decompress(open(d + '/ours.z', 'rb').read())\n"
        "assert a == b\n"
        "sys.stdout.buffer.write(a)\n"
        "open(d + '/theirs.gz', 'wb').write(gzip.compress(a, 9, mtime=0))\n"
        "open(d + '/theirs.z', 'wb').write(zlib.compress(a, 1))\n";
    std::string output;
    ASSERT_EQ(zel::test::run_python(dir, script, {dir.path()}, &output), 0);
    EXPECT_EQ(output, sample_text());
    EXPECT_EQ(inflate_whole(bytes_of(zel::test::read_file(dir / "theirs.gz"))), input);
    EXPECT_EQ(inflate_whole(bytes_of(zel::test::read_file(dir / "theirs.z"))), input);
}

TEST(Zlib, StepInflateWithOneByteOfRoomAtATime) {
    const byte_array input = bytes_of(sample_text());
    const byte_array compressed = deflate_all({1, 6}, input);
    inflate_stream inflater;
    byte_array out;
    zel::array_const_ref<unsigned char> in = compressed;
    int32_t state = inflate_stream::running;
    while (state == inflate_stream::running) {
        unsigned char one = 0;
        zel::array_ref<unsigned char> room(&one, 1);
        state = inflater.inflate(room, in);
        if (room.empty()) out.push_back(one);
    }
    EXPECT_EQ(state, inflate_stream::finished);
    EXPECT_EQ(out, input);
    EXPECT_TRUE(in.empty());
}

TEST(Zlib, RawDeflateWithoutHeaderFailsWithZlibsMessage) {
    const byte_array raw = bytes_of(std::string("\x4b\x4c\x4a\x06\x00", 5));  // raw deflate of "abc"
    inflate_stream inflater;
    byte_array out = bytes_of("keep");
    zel::array_const_ref<unsigned char> in = raw;
    EXPECT_EQ(inflater.inflate_all(out, in, 1 << 20), inflate_stream::error);
    EXPECT_EQ(text_of(out), "keep");
    EXPECT_EQ(in.size(), raw.size());
    zel::error_stack errors;
    inflater.init_errors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].code, 3);
    EXPECT_EQ(errors[0].domain, &zel::generic_error::domain());
    EXPECT_EQ(errors[0].note, "ZLIB(-3): inflate; incorrect header check");
    // A failed stream answers every later call with its state.
    unsigned char buffer[8];
    zel::array_ref<unsigned char> room(buffer, 8);
    EXPECT_EQ(inflater.inflate(room, in), inflate_stream::error);
}

TEST(Zlib, InflateAllEdgeCases) {
    const byte_array input = bytes_of(sample_text());
    const byte_array compressed = deflate_all({0, 6}, input);

    inflate_stream inflater;
    byte_array out = bytes_of("prefix");
    zel::array_const_ref<unsigned char> empty;
    EXPECT_EQ(inflater.inflate_all(out, empty, 1 << 20), inflate_stream::running);
    EXPECT_EQ(text_of(out), "prefix");

    zel::array_const_ref<unsigned char> in = compressed;
    EXPECT_EQ(inflater.inflate_all(out, in, 1 << 20), inflate_stream::finished);
    EXPECT_EQ(text_of(out), "prefix" + sample_text());
    zel::array_const_ref<unsigned char> again = compressed;
    EXPECT_EQ(inflater.inflate_all(out, again, 1 << 20), inflate_stream::finished);
    EXPECT_EQ(out.size(), 6 + input.size());
    EXPECT_EQ(again.size(), compressed.size());

    // Input handed over in pieces.
    inflate_stream pieces;
    byte_array joined;
    for (int32_t at = 0; at < compressed.size(); at += 37) {
        const int32_t n = compressed.size() - at < 37 ? compressed.size() - at : 37;
        zel::array_const_ref<unsigned char> piece(compressed.data() + at, n);
        pieces.inflate_all(joined, piece, 1 << 20);
        EXPECT_TRUE(piece.empty());
    }
    EXPECT_EQ(pieces.state(), inflate_stream::finished);
    EXPECT_EQ(joined, input);
}

TEST(Zlib, HighlyCompressedDataComesOutWhole) {
    byte_array big;
    big.resize(4 << 20);
    const byte_array compressed = deflate_all({1, 9}, big);
    ASSERT_LT(compressed.size(), 8192);
    int32_t state = -1;
    const byte_array out = inflate_whole(compressed, &state);
    EXPECT_EQ(state, inflate_stream::finished);
    EXPECT_EQ(out.size(), big.size());
    EXPECT_EQ(out, big);
}

TEST(Zlib, TheCallersCapStopsACompressionBomb) {
    byte_array big;
    big.resize(8 << 20);
    const byte_array bomb = deflate_all({1, 9}, big);
    inflate_stream inflater;
    byte_array out;
    zel::array_const_ref<unsigned char> in = bomb;
    EXPECT_EQ(inflater.inflate_all(out, in, 1 << 20), inflate_stream::error);
    EXPECT_EQ(out.size(), 1 << 20);  // the output made so far stays
    EXPECT_LE(out.capacity(), 1 << 20);
    zel::error_stack errors;
    inflater.init_errors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].code, 1);
    EXPECT_EQ(errors[0].note, "Decompressed data too large.");
}

TEST(Zlib, OutputExactlyAtTheCapIsAccepted) {
    const int32_t size = 1 << 20;
    byte_array zeros;
    zeros.resize(size);
    for (int32_t framing : {0, 1}) {
        const byte_array compressed = deflate_all({framing, 9}, zeros);
        // Empty, exactly reserved, and already holding a prefix that counts against the cap.
        for (int32_t prefix : {0, -1, 5}) {
            byte_array out;
            if (prefix < 0) out.reserve(size);
            if (prefix > 0) out.resize(prefix);
            const int32_t before = out.size();
            inflate_stream exact;
            zel::array_const_ref<unsigned char> in = compressed;
            EXPECT_EQ(exact.inflate_all(out, in, before + size), inflate_stream::finished) << framing << " " << prefix;
            EXPECT_TRUE(in.empty());
            EXPECT_EQ(out.size(), before + size);
            // Room reserved for exactly the output is used as it is, never grown.
            if (prefix < 0) {
                EXPECT_EQ(out.capacity(), size);
            }

            out.resize(before);
            inflate_stream short_by_one;
            in = compressed;
            EXPECT_EQ(short_by_one.inflate_all(out, in, before + size - 1), inflate_stream::error);
            EXPECT_EQ(out.size(), before + size - 1);
            zel::error_stack errors;
            short_by_one.init_errors(errors);
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].note, "Decompressed data too large.");
        }
    }
}

TEST(Zlib, FinishStatesAndRefusedInitialisation) {
    deflate_stream d({1, 6});
    unsigned char buffer[64];
    zel::array_ref<unsigned char> room(buffer, sizeof(buffer));
    EXPECT_EQ(d.finish(room), deflate_stream::finished);
    zel::array_ref<unsigned char> more(buffer, sizeof(buffer));
    EXPECT_EQ(d.finish(more), deflate_stream::finished);
    EXPECT_EQ(d.finish(more), deflate_stream::finished);
    zel::array_const_ref<unsigned char> in = bytes_of("late");
    EXPECT_EQ(d.deflate(more, in), deflate_stream::finished);
    EXPECT_EQ(in.size(), 4);
    d.reset();
    EXPECT_EQ(d.state(), deflate_stream::running);

    deflate_stream bad({0, 42});
    EXPECT_EQ(bad.state(), deflate_stream::error);
    zel::error_stack errors;
    bad.init_errors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].note, "ZLIB(-2): deflateInit2");
    zel::array_ref<unsigned char> r(buffer, sizeof(buffer));
    EXPECT_EQ(bad.finish(r), deflate_stream::error);
}

}  // namespace
