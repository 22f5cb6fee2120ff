#pragma once
// Frames of a backtrace: the program counters an exception or a crash report carries, with
// the module, symbol and position of each when known, and the one-line text of a frame.

#include <cstdint>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_location.h"
#include "zel_optional.h"
#include "zel_rb_tree_map.h"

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

// Symbol texts by module name and position, one cache per thread, created by the thread's
// first lookup and destroyed when the thread ends. Nothing here adds symbol texts: a lookup
// of an unknown module adds the module with no symbols. No locking: each thread has its own.
class backtrace::symbol_cache {
public:
    // Module names in the order of their UTF-16 units (unsigned); after an equal common part
    // the shorter name first.
    struct name_order {
        int operator()(array_const_ref<char16_t> a, array_const_ref<char16_t> b) const noexcept {
            return array_const_ref<char16_t>::compare(a, b);
        }
    };
    using symbols = rb_tree_map<uint64_t, string>;

    // True with the text assigned to out when the thread's cache holds a symbol for module and
    // position; false otherwise, after adding the module (with no symbols) when it is new.
    static bool lookup(array_const_ref<char16_t> module, uint64_t position, string& out);

    // The calling thread's cache; null before its first lookup.
    static const symbol_cache* of_this_thread() noexcept;

    int32_t module_count() const noexcept { return modules_.size(); }
    array_const_ref<char16_t> module_name(int32_t i) const noexcept { return modules_.entry_at(i).key; }

private:
    array_map<wstring, symbols, name_order> modules_;
};

}  // namespace zel
