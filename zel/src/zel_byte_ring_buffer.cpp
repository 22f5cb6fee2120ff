#include "zel_byte_ring_buffer.h"

#include <algorithm>
#include <cstring>

namespace zel {

namespace {

void release_storage(unsigned char* start, unsigned char* last) noexcept {
    if (start == nullptr) return;
    explicit_bzero(start, static_cast<std::size_t>(last - start) + 1);
    delete[] start;
}

void move_bytes(unsigned char* to, const unsigned char* from, int32_t n) noexcept {
    if (n > 0 && to != from) std::memmove(to, from, static_cast<std::size_t>(n));
}

}  // namespace

byte_ring_buffer::~byte_ring_buffer() { release_storage(start_, last_); }

void byte_ring_buffer::clear() noexcept {
    release_storage(start_, last_);
    start_ = last_ = read_ = write_ = nullptr;
}

array_const_ref<unsigned char> byte_ring_buffer::readable_span() const noexcept {
    if (wrapped()) {
        const auto length = static_cast<int32_t>(last_ - read_ + 1);
        if (length > 0) return {read_, length};
    } else if (read_ < write_) {
        return {read_, static_cast<int32_t>(write_ - read_)};
    }
    return {nullptr, 0};
}

int32_t byte_ring_buffer::size() const noexcept {
    if (wrapped()) return capacity() + 1 - static_cast<int32_t>(read_ - write_);
    return static_cast<int32_t>(write_ - read_);
}

void byte_ring_buffer::consume(int32_t n) noexcept {
    if (n <= 0) return;
    if (wrapped()) {
        const int32_t k = std::min(n, static_cast<int32_t>(last_ - read_ + 1));
        read_ += k;
        n -= k;
        if (read_ > last_) read_ = start_;
    }
    if (read_ < write_ && n > 0) read_ += std::min(n, static_cast<int32_t>(write_ - read_));
}

bool byte_ring_buffer::reserve(int32_t n) {
    if (capacity() >= n) return true;
    auto* storage = new unsigned char[static_cast<std::size_t>(n) + 1];
    int32_t count = 0;
    if (wrapped()) {
        const auto first = static_cast<int32_t>(last_ - read_ + 1);
        move_bytes(storage, read_, first);
        const auto second = static_cast<int32_t>(write_ - start_);
        move_bytes(storage + first, start_, second);
        count = first + second;
    } else {
        count = static_cast<int32_t>(write_ - read_);
        move_bytes(storage, read_, count);
    }
    release_storage(start_, last_);
    start_ = storage;
    last_ = storage + n;
    read_ = storage;
    write_ = storage + count;
    return true;
}

bool byte_ring_buffer::append(array_const_ref<unsigned char> bytes) {
    int32_t length = bytes.size();
    if (length <= 0) return true;
    const int32_t readable = size();
    if (capacity() - readable < length && !reserve(readable + length)) return false;
    const unsigned char* from = bytes.data();
    if (!wrapped()) {
        // Up to the end of the storage; the last byte stays free while the reader is at the start,
        // since the writer wrapping onto the reader would read as empty.
        const auto room = static_cast<int32_t>(last_ - write_) + (read_ > start_ ? 1 : 0);
        const int32_t first = std::min(length, room);
        move_bytes(write_, from, first);
        write_ += first;
        from += first;
        length -= first;
        if (write_ > last_) write_ = start_;
    }
    if (wrapped() && length > 0) {
        move_bytes(write_, from, length);
        write_ += length;
    }
    return true;
}

}  // namespace zel
