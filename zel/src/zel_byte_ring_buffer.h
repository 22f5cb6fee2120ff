#pragma once
// A growable circular buffer of bytes: appended at the back, read in place from the front and
// dropped in order. The HTTP request keeps its outgoing head in one.
//
// Guarantees: one storage byte always stays free, so a full buffer never reads as empty; growth
// allocates exactly what is asked (never a growth factor) and never shrinks; a new or cleared
// buffer owns no storage; readers get views into the storage without copying; released storage is
// wiped first (a request head can carry credentials). One thread at a time; no locking.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class byte_ring_buffer {
public:
    byte_ring_buffer() noexcept = default;
    ~byte_ring_buffer();
    byte_ring_buffer(const byte_ring_buffer&) = delete;
    byte_ring_buffer& operator=(const byte_ring_buffer&) = delete;

    // Frees the storage; the buffer is empty with capacity 0.
    void clear() noexcept;
    // The readable bytes that lie before the end of the storage ({null, 0} when empty).
    array_const_ref<unsigned char> readable_span() const noexcept;
    // The number of readable bytes.
    int32_t size() const noexcept;
    // Bytes that fit without growing.
    int32_t capacity() const noexcept { return start_ == nullptr ? 0 : static_cast<int32_t>(last_ - start_); }
    // Drops up to n readable bytes from the front; more than size() empties the buffer, 0 or a
    // negative count does nothing.
    void consume(int32_t n) noexcept;
    // Makes the capacity at least n, moving the readable bytes to the start of new storage. True.
    bool reserve(int32_t n);
    // Appends the bytes, growing to exactly what is needed. True.
    bool append(array_const_ref<unsigned char> bytes);

private:
    bool wrapped() const noexcept { return write_ < read_; }

    unsigned char* start_ = nullptr;  // first byte of the storage
    unsigned char* last_ = nullptr;   // last byte of the storage
    unsigned char* read_ = nullptr;   // next byte to read
    unsigned char* write_ = nullptr;  // where the next appended byte goes
};

}  // namespace zel
