#include "zel_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "zel_stream_memory.h"

namespace {

using zel::byte_array;

// Raw deflate made by zlib with the given level, memory level and strategy.
byte_array raw_deflate(const byte_array& input, int level, int mem_level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, mem_level, strategy), Z_OK);
    byte_array out;
    out.resize(static_cast<int32_t>(deflateBound(&z, static_cast<uLong>(input.size()))) + 64);
    z.next_in = const_cast<unsigned char*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<int32_t>(z.total_out));
    deflateEnd(&z);
    return out;
}

// A sink that records the size of every write.
class recording_sink final : public zel::serializer {
public:
    zel::seekable* seekable() override { return nullptr; }
    int32_t write(zel::array_const_ref<unsigned char> bytes) override {
        sizes.push_back(bytes.size());
        data.append(bytes);
        return bytes.size() < accept ? bytes.size() : accept;
    }
    zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(); }

    byte_array data;
    std::vector<int32_t> sizes;
    int32_t accept = INT32_MAX;
};

bool decode(const byte_array& compressed, byte_array& out, int64_t cap = INT64_MAX, uint32_t* crc = nullptr) {
    recording_sink sink;
    zel::inflate::output_window window(sink, cap);
    const bool ok = zel::inflate::decode(compressed, window);
    out = sink.data;
    if (crc != nullptr) *crc = window.crc();
    return ok;
}

std::vector<byte_array> sample_inputs() {
    std::vector<byte_array> inputs;
    std::mt19937 random(1951);
    byte_array noise;
    for (int i = 0; i < 70000; ++i) noise.push_back(static_cast<unsigned char>(random()));
    inputs.push_back(noise);
    byte_array text;
    for (int i = 0; i < 4000; ++i) {
        const std::string line = "the quick brown fox " + std::to_string(i % 97) + " jumps\n";
        text.append(reinterpret_cast<const unsigned char*>(line.data()), static_cast<int32_t>(line.size()));
    }
    inputs.push_back(text);
    byte_array zeros;
    zeros.resize(100000);
    inputs.push_back(zeros);
    byte_array skewed;
    for (int i = 0; i < 50000; ++i) skewed.push_back(static_cast<unsigned char>("aaaaaaabbbc"[random() % 11]));
    inputs.push_back(skewed);
    inputs.push_back(byte_array());
    inputs.push_back(byte_array{'x'});
    return inputs;
}

TEST(Inflate, DecodesZlibOutputAtEveryLevelAndStrategy) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (const byte_array& input : sample_inputs()) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                for (int mem_level : {level == 6 ? 1 : 8, 9}) {
                    const byte_array compressed = raw_deflate(input, level, mem_level, strategy);
                    byte_array out;
                    uint32_t crc = 0;
                    ASSERT_TRUE(decode(compressed, out, INT64_MAX, &crc))
                        << input.size() << " level " << level << " strategy " << strategy << " mem " << mem_level;
                    ASSERT_EQ(out, input);
                    EXPECT_EQ(crc, static_cast<uint32_t>(::crc32(0, input.data(), static_cast<uInt>(input.size()))));
                }
            }
        }
    }
}

TEST(Inflate, WritesWholeWindowsThenTheRest) {
    byte_array input;
    for (int i = 0; i < 100000; ++i) input.push_back(static_cast<unsigned char>('a' + i % 23));
    recording_sink sink;
    zel::inflate::output_window window(sink, INT64_MAX);
    ASSERT_TRUE(zel::inflate::decode(raw_deflate(input, 6, 8, Z_DEFAULT_STRATEGY), window));
    EXPECT_EQ(sink.sizes, (std::vector<int32_t>{32768, 32768, 32768, 100000 - 3 * 32768}));
    EXPECT_EQ(sink.data, input);
}

TEST(Inflate, HandMadeBlocks) {
    struct block_case {
        std::vector<unsigned char> bytes;
        bool ok;
        const char* output;
    };
    const block_case cases[] = {
        // An empty stored block, then a final fixed block holding "a".
        {{0x00, 0x00, 0x00, 0xFF, 0xFF, 0x4B, 0x04, 0x00}, true, "a"},
        // A final stored block of "hi" (the complement of the length is not checked).
        {{0x01, 0x02, 0x00, 0x00, 0x00, 'h', 'i'}, true, "hi"},
        // Stored data shorter than its length.
        {{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'i'}, false, ""},
        // Block type 3.
        {{0x07, 0x00, 0x00}, false, ""},
        // A dynamic block declaring 287 literal/length codes.
        {{0xF5, 0x00, 0x00, 0x00, 0x00}, false, ""},
        // Input that ends before the final block.
        {{0x00, 0x00, 0x00, 0xFF, 0xFF}, false, ""},
        {{}, false, ""},
    };
    for (const block_case& c : cases) {
        byte_array in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        byte_array out;
        EXPECT_EQ(decode(in, out), c.ok) << c.bytes.size();
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), c.output);
        }
    }
}

TEST(Inflate, CorruptionFailsOrChangesTheCrc) {
    const byte_array input = sample_inputs()[1];
    const byte_array good = raw_deflate(input, 9, 8, Z_DEFAULT_STRATEGY);
    const uint32_t expected = static_cast<uint32_t>(::crc32(0, input.data(), static_cast<uInt>(input.size())));
    int failures = 0;
    for (int32_t at = 0; at < good.size(); at += 7) {
        byte_array bad = good;
        bad[at] ^= 0x5A;
        byte_array out;
        uint32_t crc = 0;
        const bool ok = decode(bad, out, INT64_MAX, &crc);
        EXPECT_TRUE(!ok || crc != expected || out == input) << at;
        if (!ok) ++failures;
    }
    EXPECT_GT(failures, 0);
}

TEST(Inflate, TheOutputCapAndARefusingSinkFail) {
    byte_array zeros;
    zeros.resize(1 << 20);
    const byte_array bomb = raw_deflate(zeros, 9, 9, Z_DEFAULT_STRATEGY);
    byte_array out;
    EXPECT_FALSE(decode(bomb, out, 100000));
    EXPECT_LE(out.size(), 100000);
    EXPECT_TRUE(decode(bomb, out, 1 << 20));

    recording_sink sink;
    sink.accept = 100;
    zel::inflate::output_window window(sink, INT64_MAX);
    EXPECT_FALSE(zel::inflate::decode(bomb, window));
}

TEST(Inflate, HuffmanTablesRejectOverSubscribedLengths) {
    zel::inflate::table t;
    const uint8_t over[] = {1, 1, 1};
    EXPECT_FALSE(zel::inflate::build_huffman_table(t, over, 3, 3, nullptr, nullptr, 7));
    const uint8_t incomplete[] = {1, 0, 2};
    EXPECT_TRUE(zel::inflate::build_huffman_table(t, incomplete, 3, 3, nullptr, nullptr, 7));
    EXPECT_EQ(t.lookup_bits, 2);  // lowered to the longest length
    const uint8_t none[] = {0, 0, 0};
    EXPECT_TRUE(zel::inflate::build_huffman_table(t, none, 3, 3, nullptr, nullptr, 7));
    EXPECT_EQ(t.lookup_bits, 0);
    const uint8_t too_long[] = {16, 1};
    EXPECT_FALSE(zel::inflate::build_huffman_table(t, too_long, 2, 2, nullptr, nullptr, 7));
}

}  // namespace
