#include "zel_stream_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::byte_array;

byte_array bytes_of(const std::string& s) {
    return byte_array(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size()));
}

std::string text_of(const unsigned char* p, int32_t n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

int32_t read_into(zel::deserializer& d, unsigned char* buffer, int32_t n) {
    return d.read(zel::array_ref<unsigned char>(buffer, n));
}

TEST(ByteArrayReader, ReadsSeeksAndCountsWhatRemains) {
    for (bool owning : {true, false}) {
        const byte_array data = bytes_of("0123456789");
        zel::deserializer2 stream =
            owning ? zel::deserializer2::from_bytes(byte_array(data))
                   : zel::deserializer2(zel::auto_ptr<zel::deserializer>(
                         new zel::deserializer2::model<
                             zel::hidden::blob_deserializer<zel::array_const_ref<unsigned char>>>(
                             zel::hidden::blob_deserializer<zel::array_const_ref<unsigned char>>(data))));
        unsigned char buffer[8] = {};
        EXPECT_EQ(read_into(*stream.get(), buffer, 4), 4);
        EXPECT_EQ(text_of(buffer, 4), "0123");
        EXPECT_EQ(*stream->remaining(), 6);

        zel::seekable* seek = stream->seekable();
        ASSERT_NE(seek, nullptr);
        EXPECT_EQ(seek->seek_end(-2), 8);
        EXPECT_EQ(read_into(*stream.get(), buffer, 4), 2);
        EXPECT_EQ(text_of(buffer, 2), "89");
        EXPECT_EQ(read_into(*stream.get(), buffer, 4), 0);

        EXPECT_EQ(seek->seek_set(20), 20);
        EXPECT_EQ(*stream->remaining(), 0);
        EXPECT_EQ(read_into(*stream.get(), buffer, 4), 0);

        EXPECT_EQ(seek->seek_set(3), 3);
        EXPECT_EQ(seek->seek_relative(2), 5);
        EXPECT_EQ(read_into(*stream.get(), buffer, 1), 1);
        EXPECT_EQ(buffer[0], '5');

        // A negative position is refused and the position stays.
        EXPECT_THROW(seek->seek_relative(-7), zel::general_exception);
        EXPECT_THROW(seek->seek_set(-1), zel::general_exception);
        EXPECT_EQ(*stream->remaining(), 4);
    }
}

TEST(ByteArrayReader, EmptyArrayHasNothing) {
    zel::deserializer2 stream = zel::deserializer2::from_bytes(byte_array());
    EXPECT_EQ(*stream->remaining(), 0);
    unsigned char buffer[4];
    EXPECT_EQ(stream->read(zel::array_ref<unsigned char>(buffer, 4)), 0);
    zel::string all;
    EXPECT_TRUE(zel::read_all_append(stream, all));
    EXPECT_TRUE(all.empty());
}

TEST(ByteArrayWriter, AppendsWritesInOrder) {
    zel::byte_array_serializer own;
    EXPECT_EQ(own.seekable(), nullptr);
    EXPECT_FALSE(own.remaining());
    EXPECT_EQ(own.write(bytes_of("abc")), 3);
    EXPECT_EQ(own.write(bytes_of("defgh")), 5);
    EXPECT_EQ(own.write(byte_array()), 0);
    EXPECT_EQ(text_of(own.bytes().data(), own.bytes().size()), "abcdefgh");
    EXPECT_EQ(own.bytes().data()[own.bytes().size()], 0);

    zel::byte_array_serializer moved(std::move(own));
    moved.write(bytes_of("!"));
    EXPECT_EQ(text_of(moved.bytes().data(), moved.bytes().size()), "abcdefgh!");

    byte_array target = bytes_of(">");
    {
        zel::serializer2 sink(zel::auto_ptr<zel::serializer>(
            new zel::serializer2::model<zel::byte_array_serializer>(zel::byte_array_serializer(target))));
        sink->write(bytes_of("xy"));
    }
    EXPECT_EQ(text_of(target.data(), target.size()), ">xy");
}

TEST(ByteArrayWriter, AWritePastTheLimitFails) {
    byte_array target;
    target.resize(byte_array::capacity_limit - 2);
    zel::byte_array_serializer sink(target);
    const byte_array four = bytes_of("abcd");
    EXPECT_THROW(sink.write(four), zel::general_exception);
    EXPECT_EQ(target.size(), byte_array::capacity_limit - 2);
}

}  // namespace
