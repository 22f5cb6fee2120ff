#pragma once
// A heap byte buffer of an exact length whose storage is zero-filled before it is released: the byte strings of
// key records (group primes, public values, curve coefficients) that are resized as a whole rather than grown.

#include <cstdint>

#include "zel_byte_block.h"

namespace zel {

class wiped_buffer : public byte_block {
public:
    using byte_block::byte_block;
    wiped_buffer() noexcept = default;

    // A new block of exactly n bytes (none for n <= 0) holding the first bytes of the old one, zero-filled
    // behind them; the old block is wiped and freed.
    void resize(int32_t n);
};

}  // namespace zel
