#pragma once
// CRC-32 of ISO-HDLC / IEEE 802.3 (the checksum of zlib, PNG and Ethernet). Detects damage; it is not a
// cryptographic hash. Same put / finish / reset shape as the hash computers.

#include <cstdint>

#include "zel_array.h"

namespace zel::hash {

class crc32 {
public:
    crc32() = default;

    void reset() { register_ = 0xFFFFFFFFu; }
    crc32& put(const unsigned char* data, int32_t size);
    crc32& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
    // The checksum of everything put since the last initial state; returns to the initial state.
    uint32_t finish() {
        const uint32_t value = ~register_;
        reset();
        return value;
    }

private:
    uint32_t register_ = 0xFFFFFFFFu;
};

}  // namespace zel::hash
