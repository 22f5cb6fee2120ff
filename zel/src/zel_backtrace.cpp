#include "zel_backtrace.h"

#include "zel_backtrace_platform.h"
#include "zel_number.h"

namespace zel {

array<backtrace::frame, 0> backtrace::frames() const { return {}; }

array<backtrace::frame, 0> backtrace::storage::frames() const {
    array<frame, 0> result;
    result.reserve(slot_count);
    for (int32_t i = 0; i < slot_count && slots_[i] != 0; ++i) {
        frame& f = result.emplace_back();
        f.pc = slots_[i];
        frame_info info;
        if (backtrace_platform::describe(f.pc, info)) f.info = std::move(info);
    }
    return result;
}

void backtrace::storage::capture(int32_t skip) noexcept {
    const int32_t n = backtrace_platform::capture(slots_, slot_count, skip + 1);
    for (int32_t i = n; i < slot_count; ++i) slots_[i] = 0;
}

namespace {

void append_hex16(string& out, uint64_t value) {
    fixed_hex_string hex;
    hex.append_hex64(value);
    for (int32_t i = hex.size(); i < 16; ++i) out.push_back('0');
    out.append(hex.view());
}

}  // namespace

string backtrace::frame::to_string(int32_t number) const {
    string out("#");
    if (number >= 0 && number < 10) out.push_back('0');
    fixed_string digits;
    digits.append_int(number);
    out.append(digits.view());
    out.append("  pc ");
    if (!info) {
        append_hex16(out, pc);
        return out;
    }
    const frame_info& i = *info;
    append_hex16(out, i.position);
    if (!i.module.empty()) {
        out.append("  ");
        out.append(i.module.view());
    }
    if (!i.symbol.empty()) {
        out.append(" : ");
        out.append(i.symbol.view());
    }
    return out;
}

}  // namespace zel
