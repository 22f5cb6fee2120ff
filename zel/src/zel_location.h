#pragma once
// Source locations carried by log statements, posted messages and exceptions, and the
// fixed room for a backtrace that every exception embeds.

#include <cstdint>
#include <source_location>

namespace zel {

template <typename T, int N>
class array;
template <typename T>
class array_const_ref;
using string = array<char, 0>;

// A place in the source: a static file path and a line. Copied freely between threads.
struct location {
    const char* file;  // static lifetime; may be null when built from outside data
    int32_t line;
    int32_t spare;

    // The empty location: empty file text, line 0.
    constexpr location() noexcept : file(""), line(0), spare(0) {}
    constexpr location(const char* file_path, int32_t line_number) noexcept
        : file(file_path), line(line_number), spare(0) {}

    // The caller's position: use as a default argument to capture the call site.
    static constexpr location current(std::source_location here = std::source_location::current()) noexcept {
        return location(here.file_name(), static_cast<int32_t>(here.line()));
    }

    // The part of the file path after the last '/' or '\'; the whole path without a
    // separator; the empty text for a null path.
    array_const_ref<char> file_name() const noexcept;

    // "file.cpp:120".
    string to_string() const;
    void append_to(string& out) const;

    friend bool operator==(const location& a, const location& b) noexcept;
};

// Room for the program counters of a backtrace. Nothing here captures them, so the
// storage of an exception stays empty unless a caller fills it.
class backtrace {
public:
    class storage;
    // A program counter and what is known about it (zel_backtrace.h).
    struct frame_info;
    struct frame;
    // Per-thread cache of symbol texts by module and position (zel_backtrace.h).
    class symbol_cache;

    backtrace() noexcept = default;
    backtrace(const backtrace&) noexcept = default;
    backtrace& operator=(const backtrace&) noexcept = default;
    virtual ~backtrace();

    // The stored frames, innermost first; none for the base.
    virtual array<frame, 0> frames() const;
};

class backtrace::storage : public backtrace {
public:
    static constexpr int32_t slot_count = 25;

    storage() noexcept : slots_{} {}
    storage(const storage&) noexcept = default;
    storage& operator=(const storage&) noexcept = default;
    ~storage() override;

    // All 25 slots; the frames are the slots before the first zero.
    const uint64_t* slots() const noexcept { return slots_; }
    uint64_t* slots() noexcept { return slots_; }
    int32_t frame_count() const noexcept;

    // The slots before the first zero, at most 25, each with its module and symbol when the
    // program counter lies in a loaded module.
    array<frame, 0> frames() const override;

    // Fills the slots with the return addresses of the calling thread, innermost first,
    // skipping `skip` frames above the caller; the slots after the last address are zero.
    void capture(int32_t skip = 0) noexcept;

private:
    uint64_t slots_[slot_count];
};

}  // namespace zel
