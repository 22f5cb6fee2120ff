#include "zel_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

// Delivers `data` in reads of at most `piece` bytes; reports its remaining count when `known`,
// or `claimed` instead when that is set.
class test_source : public zel::deserializer {
public:
    test_source(std::string data, bool known, int32_t piece = 1 << 30)
        : data_(std::move(data)), known_(known), piece_(piece) {}
    ~test_source() override { ++destroyed; }

    zel::seekable* seekable() override { return nullptr; }
    int32_t read(zel::array_ref<unsigned char> bytes) override {
        ++reads;
        const size_t n =
            std::min({static_cast<size_t>(bytes.size()), data_.size() - pos_, static_cast<size_t>(piece_)});
        std::memcpy(bytes.data(), data_.data() + pos_, n);
        pos_ += n;
        return static_cast<int32_t>(n);
    }
    zel::optional<int64_t> remaining() override {
        if (claimed >= 0) return claimed;
        if (!known_) return zel::optional<int64_t>();
        return static_cast<int64_t>(data_.size() - pos_);
    }

    int64_t claimed = -1;
    int reads = 0;
    static inline int destroyed = 0;

private:
    std::string data_;
    size_t pos_ = 0;
    bool known_;
    int32_t piece_;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(StreamReadAll, KnownCountIsReadAtOnce) {
    test_source src("0123456789", true);
    zel::string out("x");
    EXPECT_TRUE(zel::read_all_append(src, out));
    EXPECT_EQ(str(out), "x0123456789");
    EXPECT_EQ(src.reads, 1);
}

TEST(StreamReadAll, ShortReadOfAKnownCountFails) {
    test_source src("0123456", true);
    src.claimed = 10;
    zel::string out("ab");
    EXPECT_FALSE(zel::read_all_append(src, out));
    EXPECT_EQ(out.size(), 12);
    EXPECT_EQ(std::string(out.data(), 12), std::string("ab0123456\0\0\0", 12));

    auto shared = zel::make_shared<test_source>("0123456", true);
    shared->claimed = 10;
    zel::deserializer2 handle = zel::deserializer2::from_shared(shared);
    EXPECT_FALSE(zel::read_all_to_string(handle).has_value());
}

TEST(StreamReadAll, CountBeyondTheStringLimitFails) {
    test_source src("abc", true);
    src.claimed = 2147483647;
    zel::string out("x");
    EXPECT_FALSE(zel::read_all_append(src, out));
    EXPECT_EQ(str(out), "x");
    EXPECT_EQ(src.reads, 0);
}

TEST(StreamReadAll, UnknownCountReadsInChunks) {
    const std::string data = pattern(10000);
    test_source src(data, false, 1000);
    zel::string out("<");
    EXPECT_TRUE(zel::read_all_append(src, out));
    EXPECT_EQ(str(out), "<" + data);
    EXPECT_EQ(src.reads, 11);  // ten pieces and the final empty read

    test_source whole(data, false);
    zel::string chunked;
    EXPECT_TRUE(zel::read_all_chunked(whole, chunked));
    EXPECT_EQ(str(chunked), data);
    EXPECT_EQ(whole.reads, 4);  // 4096, 4096, 1808, then 0
}

TEST(StreamReadAll, FailureIsDistinctFromEmptyContent) {
    auto empty_source = zel::make_shared<test_source>("", true);
    zel::deserializer2 empty = zel::deserializer2::from_shared(empty_source);
    const zel::optional<zel::string> nothing = zel::read_all_to_string(empty);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(nothing->size(), 0);

    auto full_source = zel::make_shared<test_source>("content", false, 3);
    zel::deserializer2 full = zel::deserializer2::from_shared(full_source);
    const zel::optional<zel::string> text = zel::read_all_to_string(full);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(str(*text), "content");

    zel::deserializer2 none;
    EXPECT_FALSE(zel::read_all_to_string(none).has_value());
    zel::string out("keep");
    EXPECT_FALSE(zel::read_all_append(none, out));
    EXPECT_FALSE(zel::read_all_chunked(none, out));
    EXPECT_EQ(str(out), "keep");
}

TEST(StreamModels, SharedModelKeepsTheStreamAlive) {
    EXPECT_FALSE(zel::deserializer2::from_shared(zel::shared_ptr<zel::deserializer>()));

    test_source::destroyed = 0;
    zel::shared_ptr<zel::deserializer> shared = zel::make_shared<test_source>("abc", true);
    {
        zel::deserializer2 handle = zel::deserializer2::from_shared(shared);
        EXPECT_EQ(shared.use_count(), 2);
        EXPECT_EQ(handle->remaining().value(), 3);
        EXPECT_EQ(handle->seekable(), nullptr);
    }
    EXPECT_EQ(shared.use_count(), 1);
    EXPECT_EQ(test_source::destroyed, 0);
    {
        zel::deserializer2 handle = zel::deserializer2::from_shared(shared);
        shared.reset();
        EXPECT_EQ(test_source::destroyed, 0);
        zel::string out;
        EXPECT_TRUE(zel::read_all_append(handle, out));
        EXPECT_EQ(str(out), "abc");
    }
    EXPECT_EQ(test_source::destroyed, 1);
}

class test_sink : public zel::serializer {
public:
    zel::seekable* seekable() override { return nullptr; }
    int32_t write(zel::array_const_ref<unsigned char> bytes) override {
        written.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size()));
        return bytes.size();
    }
    zel::optional<int64_t> remaining() override { return zel::optional<int64_t>(); }
    std::string written;
};

TEST(StreamModels, SerializerReferenceForwards) {
    test_sink sink;
    {
        zel::serializer2 handle(zel::auto_ptr<zel::serializer>(new zel::serializer2::model_ref<zel::serializer>(sink)));
        const unsigned char bytes[] = {'h', 'i'};
        EXPECT_EQ(handle->write(zel::array_const_ref<unsigned char>(bytes, 2)), 2);
        EXPECT_FALSE(handle->remaining().has_value());
    }
    EXPECT_EQ(sink.written, "hi");  // the model never owned the sink
}

}  // namespace
