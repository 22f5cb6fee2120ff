// Tiny shared operations that several facilities call instead of repeating them inline.
#pragma once

#include <cstdint>
#include <cstring>

namespace zel::hidden {

// True when the holder (anything with get(), such as an owning or optional-like pointer holder) holds a
// non-null pointer.
template <typename Holder>
bool is_non_null(const Holder& holder) noexcept {
    return holder.get() != nullptr;
}

inline void set_one(std::int32_t& out) noexcept { out = 1; }

// Clears a 4096-byte block (read buffers of the file readers).
inline void zero_page(void* page) noexcept { std::memset(page, 0, 4096); }

}  // namespace zel::hidden
