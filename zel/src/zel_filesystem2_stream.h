#pragma once
// Byte streams over open files. H is the handle holder: file::handle (the stream owns the file and
// closes it when destroyed) or file::handle& (the caller owns the file; the stream never closes
// it). The position is the file's own. Failures of the file layer pass through unchanged.

#include <cstdint>
#include <type_traits>

#include "zel_filesystem2_platform.h"
#include "zel_stream.h"

namespace zel::filesystem2::file {

namespace hidden {
template <typename H>
class file_stream_base : public zel::seekable {
public:
    explicit file_stream_base(H h) : handle_(std::forward<H>(h)) {}
    file_stream_base(file_stream_base&&) noexcept = default;

    int64_t seek_set(int64_t p) override { return file::seek(handle_, p); }
    int64_t seek_relative(int64_t d) override { return file::seek_relative(handle_, d); }
    int64_t seek_end(int64_t d) override { return file::seek_end(handle_, d); }

    const handle& file_handle() const noexcept { return handle_; }

protected:
    H handle_;
};
}  // namespace hidden

template <typename H>
class deserializer_ final : public hidden::file_stream_base<H>, public zel::deserializer {
    static_assert(std::is_same_v<std::remove_reference_t<H>, handle>);

public:
    explicit deserializer_(H h) : hidden::file_stream_base<H>(std::forward<H>(h)) {}
    deserializer_(deserializer_&&) noexcept = default;

    zel::seekable* seekable() override { return this; }
    int32_t read(array_ref<unsigned char> bytes) override {
        return file::read(this->handle_, bytes.data(), bytes.size());
    }
    // The bytes from the position to the end; 0 when the position lies beyond the end.
    optional<int64_t> remaining() override {
        const int64_t size = file::size(this->handle_);
        const int64_t at = file::position(this->handle_);
        return optional<int64_t>(size > at ? size - at : 0);
    }
};

template <typename H>
class serializer_ final : public hidden::file_stream_base<H>, public zel::serializer {
    static_assert(std::is_same_v<std::remove_reference_t<H>, handle>);

public:
    explicit serializer_(H h) : hidden::file_stream_base<H>(std::forward<H>(h)) {}
    serializer_(serializer_&&) noexcept = default;

    zel::seekable* seekable() override { return this; }
    int32_t write(array_const_ref<unsigned char> bytes) override {
        return file::write(this->handle_, bytes.data(), bytes.size());
    }
    optional<int64_t> remaining() override { return optional<int64_t>(); }
};

using owning_deserializer = deserializer_<handle>;
using borrowing_deserializer = deserializer_<handle&>;
using owning_serializer = serializer_<handle>;
using borrowing_serializer = serializer_<handle&>;

// An owned stream over an open file (the handle moves in).
inline deserializer2 make_deserializer(handle h) {
    return deserializer2(
        auto_ptr<zel::deserializer>(new deserializer2::model<owning_deserializer>(owning_deserializer(std::move(h)))));
}
inline serializer2 make_serializer(handle h) {
    return serializer2(
        auto_ptr<zel::serializer>(new serializer2::model<owning_serializer>(owning_serializer(std::move(h)))));
}

}  // namespace zel::filesystem2::file
