#pragma once
// What the operating system tells about program counters; implemented per platform.

#include <cstdint>

#include "zel_backtrace.h"

namespace zel::backtrace_platform {

// Writes up to `count` return addresses of the calling thread into slots, innermost first,
// leaving out `skip` frames above the caller; returns how many were written.
int32_t capture(uint64_t* slots, int32_t count, int32_t skip) noexcept;

// Fills info with the module, load address, symbol and position of pc; false (info
// untouched) when pc lies in no loaded module.
bool describe(uint64_t pc, backtrace::frame_info& info);

}  // namespace zel::backtrace_platform
