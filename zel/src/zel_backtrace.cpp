#include "zel_backtrace.h"

#include "zel_auto_ptr.h"
#include "zel_backtrace_platform.h"
#include "zel_charset.h"
#include "zel_format.h"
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

// ---- symbol cache ----------------------------------------------------------------------

namespace {

thread_local auto_ptr<backtrace::symbol_cache> thread_symbol_cache;

}  // namespace

bool backtrace::symbol_cache::lookup(array_const_ref<char16_t> module, uint64_t position, string& out) {
    if (!thread_symbol_cache) thread_symbol_cache.reset(new symbol_cache);
    auto& modules = thread_symbol_cache->modules_;
    const int32_t i = modules.lower_bound(module);
    if (i < modules.size() && array_const_ref<char16_t>::equals(modules.entry_at(i).key, module)) {
        const string* text = modules.entry_at(i).value.find(position);
        if (text == nullptr) return false;
        out = *text;
        return true;
    }
    modules.set(module, symbols());
    return false;
}

const backtrace::symbol_cache* backtrace::symbol_cache::of_this_thread() noexcept { return thread_symbol_cache.get(); }

// ---- frame text ------------------------------------------------------------------------

namespace {

void append_hex16(string& out, uint64_t value) {
    fixed_hex_string hex;
    hex.append_hex64(value);
    for (int32_t i = hex.size(); i < 16; ++i) out.push_back('0');
    out.append(hex.view());
}

}  // namespace

string backtrace::frame::to_string(int32_t number) const {
    string out = string::formatted("#%{02d}  pc ", number);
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
        format::format(out, " : %{}", i.symbol);
    } else if (!i.module.empty()) {
        wstring module;
        utf16::wide_byte_sink sink(module);
        charset::decoder path(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(i.module.data()), i.module.size()),
            charset::utf_8, 0xFFFD);
        utf16::append_from_decoder(sink, path);
        string cached;
        if (symbol_cache::lookup(module, i.position, cached)) format::format(out, " : %{}", cached);
    }
    return out;
}

}  // namespace zel
