#pragma once
// A byte buffer of an exact size (no spare capacity), zero-filled before its storage is freed. Holds key
// material and DER contents.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class byte_block {
public:
    byte_block() noexcept = default;
    explicit byte_block(array_const_ref<unsigned char> bytes) { assign(bytes); }
    byte_block(const byte_block& other) { assign(other.view()); }
    byte_block(byte_block&& other) noexcept : size_(other.size_), data_(other.data_) {
        other.size_ = 0;
        other.data_ = nullptr;
    }
    byte_block& operator=(const byte_block& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    byte_block& operator=(byte_block&& other) noexcept;
    ~byte_block() { release(); }

    // Equal sizes copy in place; otherwise exactly the new size is allocated and the old storage wiped
    // and freed.
    void assign(array_const_ref<unsigned char> bytes);
    // Wipes and frees the storage; the block becomes empty.
    void release() noexcept;

    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    array_const_ref<unsigned char> view() const noexcept { return {data_, size_}; }
    array_ref<unsigned char> mutable_view() noexcept { return {data_, size_}; }
    operator array_const_ref<unsigned char>() const noexcept { return view(); }

    friend bool operator==(const byte_block& a, const byte_block& b) noexcept {
        return array_const_ref<unsigned char>::equals(a.view(), b.view());
    }

private:
    int32_t size_ = 0;
    unsigned char* data_ = nullptr;
};

}  // namespace zel
