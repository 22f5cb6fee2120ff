#include "zel_byte_ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace {

zel::array_const_ref<unsigned char> bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size())};
}

std::string span_text(zel::array_const_ref<unsigned char> span) {
    return std::string(reinterpret_cast<const char*>(span.data()), static_cast<size_t>(span.size()));
}

// Everything readable, in order, by reading spans and consuming them.
std::string drain(zel::byte_ring_buffer& buffer) {
    std::string out;
    while (buffer.size() > 0) {
        const auto span = buffer.readable_span();
        out += span_text(span);
        buffer.consume(span.size());
    }
    return out;
}

TEST(ByteRingBuffer, NewBufferAndFirstAppend) {
    zel::byte_ring_buffer buffer;
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.readable_span().size(), 0);

    EXPECT_TRUE(buffer.append(bytes("0123456789")));
    EXPECT_EQ(buffer.capacity(), 10);  // exactly what was needed, one storage byte more
    EXPECT_EQ(buffer.size(), 10);
    EXPECT_EQ(span_text(buffer.readable_span()), "0123456789");
}

TEST(ByteRingBuffer, AppendToAFullBufferGrowsExactlyAndKeepsOrder) {
    zel::byte_ring_buffer buffer;
    buffer.append(bytes("abcdef"));
    buffer.consume(4);             // "ef" left at the end of the storage
    buffer.append(bytes("ghij"));  // wraps: "ef" + "ghij" fill the capacity of 6
    EXPECT_EQ(buffer.capacity(), 6);
    EXPECT_EQ(buffer.size(), 6);
    EXPECT_EQ(span_text(buffer.readable_span()), "efg");  // up to the end of the storage only

    buffer.append(bytes("KLM"));
    EXPECT_EQ(buffer.capacity(), 9);
    EXPECT_EQ(buffer.size(), 9);
    EXPECT_EQ(span_text(buffer.readable_span()), "efghijKLM");  // contiguous again
}

TEST(ByteRingBuffer, WrappedContentReadsInTwoSpans) {
    zel::byte_ring_buffer buffer;
    buffer.reserve(8);
    buffer.append(bytes("123456"));
    buffer.consume(5);
    buffer.append(bytes("abcde"));  // "6" + "abc" to the end, "de" from the start
    EXPECT_EQ(buffer.size(), 6);
    const auto first = buffer.readable_span();
    EXPECT_EQ(span_text(first), "6abc");
    buffer.consume(first.size());
    EXPECT_EQ(span_text(buffer.readable_span()), "de");
}

TEST(ByteRingBuffer, ConsumeBeyondSizeEmpties) {
    zel::byte_ring_buffer buffer;
    buffer.reserve(6);
    buffer.append(bytes("abcd"));
    buffer.consume(3);
    buffer.append(bytes("efgh"));  // wrapped
    for (int32_t n : {0, -4}) {
        buffer.consume(n);
        EXPECT_EQ(buffer.size(), 5);
    }
    buffer.consume(100);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.readable_span().size(), 0);
    buffer.append(bytes("xyz"));  // reader and writer met: nothing was lost or skipped
    EXPECT_EQ(drain(buffer), "xyz");
}

TEST(ByteRingBuffer, ReserveMovesOnlyWhenGrowing) {
    zel::byte_ring_buffer buffer;
    buffer.append(bytes("abcdef"));
    buffer.consume(2);
    const auto* before = buffer.readable_span().data();
    EXPECT_TRUE(buffer.reserve(6));
    EXPECT_TRUE(buffer.reserve(3));
    EXPECT_EQ(buffer.readable_span().data(), before);
    EXPECT_EQ(buffer.capacity(), 6);

    buffer.append(bytes("gh"));  // wraps
    EXPECT_TRUE(buffer.reserve(20));
    EXPECT_EQ(buffer.capacity(), 20);
    EXPECT_EQ(span_text(buffer.readable_span()), "cdefgh");  // contiguous from the new start
}

TEST(ByteRingBuffer, ClearFreesAndAppendAllocatesAnew) {
    zel::byte_ring_buffer buffer;
    buffer.append(bytes("request head"));
    buffer.clear();
    EXPECT_EQ(buffer.capacity(), 0);
    EXPECT_EQ(buffer.size(), 0);
    buffer.append(bytes("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(buffer.capacity(), 18);
    EXPECT_EQ(drain(buffer), "GET / HTTP/1.1\r\n\r\n");
}

// Random appends and partial reads against a queue of bytes.
TEST(ByteRingBuffer, AgreesWithAQueue) {
    std::mt19937 random(7);
    zel::byte_ring_buffer buffer;
    std::deque<char> model;
    char next = 0;
    for (int step = 0; step < 20000; ++step) {
        if (random() % 2 == 0) {
            std::string chunk(random() % 40, '\0');
            for (char& c : chunk) c = next++;
            ASSERT_TRUE(buffer.append(bytes(chunk)));
            model.insert(model.end(), chunk.begin(), chunk.end());
        } else {
            const auto span = buffer.readable_span();
            const int32_t n = span.size() == 0 ? 0 : static_cast<int32_t>(random() % (span.size() + 3));
            for (int32_t i = 0; i < std::min(n, span.size()); ++i) {
                ASSERT_EQ(static_cast<char>(span[i]), model.front());
                model.pop_front();
            }
            buffer.consume(std::min(n, span.size()));
        }
        ASSERT_EQ(buffer.size(), static_cast<int32_t>(model.size()));
        ASSERT_LE(buffer.size(), buffer.capacity());
    }
}

}  // namespace
