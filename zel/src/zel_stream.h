#pragma once
// Byte streams: a deserializer delivers bytes, a serializer takes them, either may offer random
// access through a seekable face. Streams travel as owning handles (deserializer2, serializer2)
// that hold one stream object through a small model; the whole-content reads collect everything
// a deserializer yields into a string.
//
// Stream objects carry no lock; one thread uses a stream at a time. A handle may move between
// threads.
#include <cstdint>
#include <utility>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"

namespace zel {

class seekable {
public:
    virtual ~seekable() = default;
    // Each returns the position reached.
    virtual int64_t seek_set(int64_t position) = 0;
    virtual int64_t seek_relative(int64_t offset) = 0;
    virtual int64_t seek_end(int64_t offset) = 0;  // size + offset
};

class commonlizer {
public:
    virtual ~commonlizer() = default;
    // The stream's random-access face; null when it cannot seek.
    virtual zel::seekable* seekable() = 0;
};

class deserializer : public commonlizer {
public:
    // Fills the view with the next bytes; returns how many, 0 at the end of the data.
    virtual int32_t read(array_ref<unsigned char> bytes) = 0;
    // The bytes still to come; empty when the stream cannot tell.
    virtual optional<int64_t> remaining() = 0;
};

class serializer : public commonlizer {
public:
    // Takes bytes; returns how many were taken.
    virtual int32_t write(array_const_ref<unsigned char> bytes) = 0;
    // How many more bytes the sink accepts; empty when it sets no limit.
    virtual optional<int64_t> remaining() = 0;
};

namespace stream_detail {
template <typename T>
T& target(T& stream) {
    return stream;
}
template <typename T>
T& target(shared_ptr<T>& stream) {
    return *stream;
}
}  // namespace stream_detail

// Owns one deserializer object; moving leaves the source empty.
class deserializer2 {
public:
    // Owns a T (a deserializer, or a shared pointer to one) and forwards to it.
    template <typename T>
    class model;
    // Forwards to a T that the caller keeps alive.
    template <typename T>
    class model_ref;

    deserializer2() = default;
    explicit deserializer2(auto_ptr<deserializer> object) : object_(std::move(object)) {}
    deserializer2(deserializer2&&) noexcept = default;
    deserializer2& operator=(deserializer2&&) noexcept = default;

    // An empty pointer gives an empty handle; otherwise a model holding one more reference.
    static deserializer2 from_shared(const shared_ptr<deserializer>& stream);
    // A reader that owns the bytes, positioned at 0 (zel_stream_memory.h).
    static deserializer2 from_bytes(array<unsigned char, 0> bytes);

    deserializer* get() const noexcept { return object_.get(); }
    deserializer* operator->() const noexcept { return object_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(object_); }

private:
    auto_ptr<deserializer> object_;
};

template <typename T>
class deserializer2::model final : public deserializer {
public:
    explicit model(T stream) : stream_(std::move(stream)) {}
    zel::seekable* seekable() override { return stream_detail::target(stream_).seekable(); }
    int32_t read(array_ref<unsigned char> bytes) override { return stream_detail::target(stream_).read(bytes); }
    optional<int64_t> remaining() override { return stream_detail::target(stream_).remaining(); }

private:
    T stream_;
};

template <typename T>
class deserializer2::model_ref final : public deserializer {
public:
    explicit model_ref(T& stream) : stream_(&stream) {}
    zel::seekable* seekable() override { return stream_->seekable(); }
    int32_t read(array_ref<unsigned char> bytes) override { return stream_->read(bytes); }
    optional<int64_t> remaining() override { return stream_->remaining(); }

private:
    T* stream_;
};

// Owns one serializer object; moving leaves the source empty.
class serializer2 {
public:
    template <typename T>
    class model;
    template <typename T>
    class model_ref;

    serializer2() = default;
    explicit serializer2(auto_ptr<serializer> object) : object_(std::move(object)) {}
    serializer2(serializer2&&) noexcept = default;
    serializer2& operator=(serializer2&&) noexcept = default;

    serializer* get() const noexcept { return object_.get(); }
    serializer* operator->() const noexcept { return object_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(object_); }

private:
    auto_ptr<serializer> object_;
};

template <typename T>
class serializer2::model final : public serializer {
public:
    explicit model(T stream) : stream_(std::move(stream)) {}
    zel::seekable* seekable() override { return stream_detail::target(stream_).seekable(); }
    int32_t write(array_const_ref<unsigned char> bytes) override { return stream_detail::target(stream_).write(bytes); }
    optional<int64_t> remaining() override { return stream_detail::target(stream_).remaining(); }

private:
    T stream_;
};

// Refers to a serializer it does not own; the serializer must outlive the model.
template <typename T>
class serializer2::model_ref final : public serializer {
public:
    explicit model_ref(T& stream) : stream_(&stream) {}
    zel::seekable* seekable() override { return stream_->seekable(); }
    int32_t write(array_const_ref<unsigned char> bytes) override { return stream_->write(bytes); }
    optional<int64_t> remaining() override { return stream_->remaining(); }

private:
    T* stream_;
};

// Appends everything the deserializer yields: chunks of up to 4096 bytes until a read returns 0.
// Raises "Requested capacity too large" when the string would pass its limit. An empty handle
// reads nothing and answers false.
bool read_all_chunked(deserializer& stream, string& out);
bool read_all_chunked(deserializer2& stream, string& out);

// Appends everything the deserializer yields. With a known remaining count n the string grows by
// n zero bytes and one read must fill them: a shorter read answers false and leaves the string
// grown by n; a count that would pass 2147483647 bytes answers false and leaves the string as it
// was. Without a count the chunked read runs. An empty handle appends nothing and answers false.
bool read_all_append(deserializer& stream, string& out);
bool read_all_append(deserializer2& stream, string& out);

// Everything the deserializer yields as a new string; empty when the read failed (the partial
// text is wiped), so that a failed read is never mistaken for empty content. An empty handle
// counts as a failed read.
optional<string> read_all_to_string(deserializer2& stream);

}  // namespace zel
