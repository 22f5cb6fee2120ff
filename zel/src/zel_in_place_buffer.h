#pragma once
// `zel::in_place_buffer<Size, Align>`: uninitialised storage of a fixed size and alignment in which the
// owner constructs one object in place and later destroys it itself. The buffer never constructs,
// destroys, copies or moves what it holds.

#include <cstddef>

namespace zel {

template <std::size_t Size, std::size_t Align>
class in_place_buffer {
public:
    static constexpr std::size_t size = Size;
    static constexpr std::size_t alignment = Align;

    in_place_buffer() noexcept = default;
    in_place_buffer(const in_place_buffer&) = delete;
    in_place_buffer& operator=(const in_place_buffer&) = delete;

    void* data() noexcept { return bytes_; }
    const void* data() const noexcept { return bytes_; }

private:
    alignas(Align) unsigned char bytes_[Size];
};

// The buffer for one T.
template <typename T>
using in_place_buffer_for = in_place_buffer<sizeof(T), alignof(T)>;

}  // namespace zel
