// The "%{}" formatter over arbitrary patterns and specs, and floating-point text over
// arbitrary bit patterns (shortest texts must read back as the same value, and every text
// under any spec must be the digit generator's).
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel_format.h"
#include "zel_format_float.h"

namespace {

// Widths and precisions of five digits or more would only measure the allocator.
bool has_long_number(const char* p, size_t n) {
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        run = (p[i] >= '0' && p[i] <= '9') ? run + 1 : 0;
        if (run > 4) return true;
    }
    return false;
}

template <typename T>
void check_shortest(T value) {
    if (!std::isfinite(value)) return;
    zel::string out;
    if constexpr (sizeof(T) == 8) {
        zel::format::append_double(out, value, "");
    } else {
        zel::format::append_float(out, value, "");
    }
    T back{};
    auto r = std::from_chars(out.data(), out.data() + out.size(), back);
    if (r.ptr != out.data() + out.size() || back != value) abort();
}

// The text under the format spec, through the fast path where it applies, must be the generator's.
void check_against_generator(double d, float f, zel::array_const_ref<char> spec) {
    zel::string fast, reference;
    zel::format::append_double(fast, d, spec);
    zel::format::append_double_by_generator(reference, d, spec);
    if (!(fast == reference)) abort();
    fast.clear();
    reference.clear();
    zel::format::append_float(fast, f, spec);
    zel::format::append_float_by_generator(reference, f, spec);
    if (!(fast == reference)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > 4096) return 0;
    uint64_t bits;
    std::memcpy(&bits, data, 8);
    uint32_t fbits;
    std::memcpy(&fbits, data + 8, 4);
    double d;
    std::memcpy(&d, &bits, 8);
    float f;
    std::memcpy(&f, &fbits, 4);
    check_shortest(d);
    check_shortest(f);

    const char* pattern = reinterpret_cast<const char*>(data + 12);
    const size_t n = size - 12;
    if (has_long_number(pattern, n)) return 0;
    const zel::array_const_ref<char> view(pattern, static_cast<int32_t>(n));
    check_against_generator(d, f, view);
    zel::string out;
    zel::format::format(out, view, static_cast<int64_t>(bits), d, f, view, static_cast<int32_t>(fbits));
    zel::wstring wide;
    zel::format::format(wide, u"%{}|%{}", static_cast<int64_t>(bits), view);
    return 0;
}
