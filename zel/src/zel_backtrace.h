#pragma once
// Frames of a backtrace: the program counters an exception or a crash report carries, with
// the module, symbol and position of each when known, and the one-line text of a frame.

#include <cstdint>

#include "zel_array.h"
#include "zel_location.h"
#include "zel_optional.h"

namespace zel {

struct backtrace::frame_info {
    string module;          // path of the module holding the program counter
    uint64_t base = 0;      // address the position is counted from (the module's load address)
    string symbol;          // readable (demangled) name of the enclosing symbol; may be empty
    uint64_t position = 0;  // program counter minus base
};

struct backtrace::frame {
    uint64_t pc = 0;
    optional<frame_info> info;  // empty unless symbol information is known

    // "#NN  pc " (the number at least two digits), then without info the pc as 16 upper-case
    // hexadecimal digits; with info the position as 16 digits, "  MODULE" when the module is
    // known and " : SYMBOL" with the symbol (or, without one, a text the thread's symbol
    // cache holds for module and position).
    string to_string(int32_t number) const;
};

}  // namespace zel
