#include "zel_wiped_buffer.h"

#include <algorithm>
#include <cstring>

namespace zel {

void wiped_buffer::resize(int32_t n) {
    if (n == size()) return;
    byte_block fresh;
    if (n > 0) {
        array<unsigned char> bytes;
        bytes.resize(n);  // zero-filled; wiped when it goes
        const int32_t kept = std::min(n, size());
        if (kept > 0) std::memcpy(bytes.data(), data(), static_cast<size_t>(kept));
        fresh.assign(bytes.view());
    }
    byte_block::operator=(std::move(fresh));
}

}  // namespace zel
