#pragma once
// Byte streams over memory: the byte-array reader (owning its bytes or viewing bytes the caller
// keeps alive) and the byte-array writer that collects everything written into a byte array.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zel_array.h"
#include "zel_exception.h"
#include "zel_stream.h"

namespace zel {

namespace hidden {

// Reads from a byte holder B: byte_array (owns the bytes) or array_const_ref<unsigned char> (views
// bytes that outlive the reader). Seeks may go past the end (reads then give 0); a seek to a
// negative position raises zel::general_exception "Negative seek" and leaves the position as it was.
template <typename B>
class blob_deserializer final : public zel::seekable, public deserializer {
public:
    explicit blob_deserializer(B bytes) : bytes_(std::move(bytes)) {}
    blob_deserializer(blob_deserializer&&) noexcept = default;

    int64_t seek_set(int64_t position) override { return move_to(position); }
    int64_t seek_relative(int64_t offset) override { return move_to(position_ + offset); }
    int64_t seek_end(int64_t offset) override { return move_to(bytes_.size() + offset); }

    zel::seekable* seekable() override { return this; }

    int32_t read(array_ref<unsigned char> out) override {
        const int64_t left = available();
        const int32_t n = out.size() < left ? out.size() : static_cast<int32_t>(left);
        if (n <= 0) return 0;
        std::memcpy(out.data(), bytes_.data() + position_, static_cast<std::size_t>(n));
        position_ += n;
        return n;
    }

    optional<int64_t> remaining() override { return optional<int64_t>(available()); }

    int64_t position() const noexcept { return position_; }

private:
    int64_t available() const noexcept {
        const int64_t size = bytes_.size();
        return size > position_ ? size - position_ : 0;
    }
    int64_t move_to(int64_t position) {
        if (position < 0) throw_general_exception("Negative seek");
        position_ = position;
        return position_;
    }

    B bytes_;
    int64_t position_ = 0;
};

}  // namespace hidden

template <typename B>
class binary_serializer;

// Collects everything written into a byte array: its own, or a target the caller keeps alive. It
// cannot seek and sets no limit; a write past the array's limit raises "Requested capacity too large".
template <>
class binary_serializer<array<unsigned char, 0>> final : public serializer {
public:
    binary_serializer() noexcept : target_(&own_) {}
    explicit binary_serializer(array<unsigned char, 0>& target) noexcept : target_(&target) {}
    binary_serializer(binary_serializer&& other) noexcept
        : target_(other.target_ == &other.own_ ? &own_ : other.target_), own_(std::move(other.own_)) {}
    binary_serializer(const binary_serializer&) = delete;
    binary_serializer& operator=(const binary_serializer&) = delete;

    zel::seekable* seekable() override { return nullptr; }
    int32_t write(array_const_ref<unsigned char> bytes) override {
        target_->append(bytes);
        return bytes.size();
    }
    optional<int64_t> remaining() override { return optional<int64_t>(); }

    // The bytes collected so far (in the target).
    array<unsigned char, 0>& bytes() noexcept { return *target_; }

private:
    array<unsigned char, 0>* target_;
    array<unsigned char, 0> own_;
};

using byte_array_serializer = binary_serializer<array<unsigned char, 0>>;

}  // namespace zel
