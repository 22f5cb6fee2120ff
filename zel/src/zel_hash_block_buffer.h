#pragma once
// The block buffering shared by the Merkle-Damgard hash computers (MD5, SHA-1, SHA-2): whole blocks go to the
// compression straight from the caller's memory, a partial block waits in the buffer, and finishing appends
// the 0x80 byte, zero padding and the message length in bits.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel_crypto_endian.h"

namespace zel::hash::detail {

template <int32_t B>
struct block_buffer {
    int32_t position = 0;      // bytes waiting in buffer, 0 to B - 1 between calls
    unsigned char buffer[B];   // not cleared by finish: wiped by the owner's destructor
    uint64_t block_count = 0;  // whole message blocks compressed so far

    void clear() {
        position = 0;
        block_count = 0;
    }

    // compress(const unsigned char* blocks, size_t count)
    template <class Compress>
    void put(const unsigned char* data, int32_t size, Compress&& compress) {
        if (size <= 0) return;
        if (position > 0) {
            const int32_t n = B - position;
            if (size < n) {
                std::memcpy(buffer + position, data, size);
                position += size;
                return;
            }
            std::memcpy(buffer + position, data, n);
            ++block_count;
            position = 0;
            compress(buffer, 1);
            data += n;
            size -= n;
        }
        const size_t blocks = static_cast<size_t>(size) / B;
        block_count += blocks;
        if (blocks > 0) compress(data, blocks);
        const int32_t rest = size - static_cast<int32_t>(blocks * B);
        if (rest > 0) std::memcpy(buffer, data + blocks * B, rest);
        position = rest;
    }

    template <class Compress>
    void put(unsigned char byte, Compress&& compress) {
        buffer[position++] = byte;
        if (position == B) {
            ++block_count;
            position = 0;
            compress(buffer, 1);
        }
    }

    // Pads the message and compresses the last block(s). The length is (count x B + position) x 8 bits,
    // stored big-endian (SHA) or little-endian (MD5) in the last 8 bytes; for 128-byte blocks the upper
    // half of the 16-byte length field stays zero.
    template <class Compress>
    void pad(bool big_endian, Compress&& compress) {
        const uint64_t bits = (block_count * B + static_cast<uint64_t>(position)) * 8;
        constexpr int32_t length_field = B == 128 ? 16 : 8;
        buffer[position++] = 0x80;
        if (position > B - length_field) {
            std::memset(buffer + position, 0, B - position);
            position = 0;
            compress(buffer, 1);
        }
        std::memset(buffer + position, 0, B - 8 - position);
        if (big_endian) {
            crypto_detail::store_be64(buffer + B - 8, bits);
        } else {
            crypto_detail::store_le64(buffer + B - 8, bits);
        }
        position = 0;
        compress(buffer, 1);
    }
};

}  // namespace zel::hash::detail
