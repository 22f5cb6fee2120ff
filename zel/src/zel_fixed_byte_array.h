#pragma once
// A byte array with a fixed capacity held inside the value (size, the bytes and one terminating zero byte).
// Appending past the capacity raises "Requested capacity too large". The bytes are wiped on destruction.

#include <cstdint>
#include <cstring>

#include "zel_array.h"

namespace zel {

template <int32_t Capacity>
class fixed_byte_array {
public:
    static constexpr int32_t capacity = Capacity;

    fixed_byte_array() noexcept : size_(0), bytes_{} {}
    fixed_byte_array(const fixed_byte_array&) noexcept = default;
    fixed_byte_array& operator=(const fixed_byte_array&) noexcept = default;
    ~fixed_byte_array() { explicit_bzero(bytes_, sizeof bytes_); }

    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const unsigned char* data() const noexcept { return bytes_; }
    unsigned char* data() noexcept { return bytes_; }
    const unsigned char& operator[](int32_t i) const noexcept { return bytes_[i]; }
    array_const_ref<unsigned char> view() const noexcept { return {bytes_, size_}; }
    operator array_const_ref<unsigned char>() const noexcept { return view(); }

    void push_back(unsigned char byte, const location& where = location::current()) {
        if (size_ >= Capacity) throw_capacity_too_large(where);
        bytes_[size_++] = byte;
        bytes_[size_] = 0;
    }
    void append(array_const_ref<unsigned char> bytes, const location& where = location::current()) {
        if (bytes.size() > Capacity - size_) throw_capacity_too_large(where);
        std::memcpy(bytes_ + size_, bytes.data(), static_cast<size_t>(bytes.size()));
        size_ += bytes.size();
        bytes_[size_] = 0;
    }
    void clear() noexcept {
        size_ = 0;
        bytes_[0] = 0;
    }

    friend bool operator==(const fixed_byte_array& a, array_const_ref<unsigned char> b) noexcept {
        return array_const_ref<unsigned char>::equals(a.view(), b);
    }

private:
    int32_t size_;
    unsigned char bytes_[Capacity + 1];
};

}  // namespace zel
