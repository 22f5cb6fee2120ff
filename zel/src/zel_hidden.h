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

// Does nothing: the body of empty virtual operations and empty callbacks.
inline void no_op() noexcept {}

// Clear fixed-size blocks: empty small values (16), tar and container blocks (512), the tar
// stream buffers (16384) and the read buffers of the file readers (4096).
inline void zero_fill_16(void* block) noexcept { std::memset(block, 0, 16); }
inline void zero_fill_512(void* block) noexcept { std::memset(block, 0, 512); }
inline void zero_page(void* page) noexcept { std::memset(page, 0, 4096); }
inline void zero_fill_16384(void* block) noexcept { std::memset(block, 0, 16384); }

// Empties the output text of a reader on the way out unless the reader marked success, so a failed
// read never leaves a partial result behind.
template <typename Text>
class output_guard {
public:
    explicit output_guard(Text& output) noexcept : output_(output) {}
    output_guard(const output_guard&) = delete;
    output_guard& operator=(const output_guard&) = delete;
    ~output_guard() {
        if (!succeeded_) output_.clear();
    }
    void succeed() noexcept { succeeded_ = true; }

private:
    Text& output_;
    bool succeeded_ = false;
};

}  // namespace zel::hidden
