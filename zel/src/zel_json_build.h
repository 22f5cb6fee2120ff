#pragma once
// How the JSON readers build containers: the members of every open array and object collect on one
// scratch stack per parse, and when the container closes they move to it at once, into storage of
// exactly the size needed; object entries then take key order by one sort. Each member moves twice
// and each container allocates once, instead of growing step by step. Also their reading of
// integers.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_number.h"

namespace zel::json_build {

// A signed decimal int64 at the front of the text (an optional '-', then digits), as parse_integer
// reads it: up to 18 digits cannot overflow and are read here, longer runs by parse_integer with
// its overflow checks. *after receives where the digits end. False without digits or on overflow.
inline bool read_int64(array_const_ref<char> text, int64_t& value, const char*& after) {
    const char* q = text.data();
    const char* const end = q + text.size();
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    const char* const digits = q;
    uint64_t magnitude = 0;
    while (q < end && q - digits < 19 && static_cast<unsigned char>(*q - '0') < 10)
        magnitude = magnitude * 10 + static_cast<uint64_t>(*q++ - '0');
    if (q == digits) return false;
    if (q - digits < 19) {
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        after = q;
        return true;
    }
    array_const_ref<char> rest;
    if (!parse_integer(value, INT64_MIN, INT64_MAX, text, &rest)) return false;
    after = rest.data();
    return true;
}

// The first byte in [p, end) that is a quote or a backslash (with `AlsoNulAndHigh`, also NUL or a
// byte above 0x7F), or end. Eight bytes at a time while none of them is one.
template <bool AlsoNulAndHigh>
inline const char* skip_to_special(const char* p, const char* end) noexcept {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    // The high bit of every zero byte; bits above the first zero byte may be set wrongly, the
    // lowest set bit is exact.
    auto zero_bytes = [](uint64_t x) { return (x - ones) & ~x & highs; };
    while (end - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof(w));
        uint64_t found = zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
        if constexpr (AlsoNulAndHigh) found |= (w & highs) | zero_bytes(w);
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little) return p + (std::countr_zero(found) >> 3);
            break;
        }
        p += 8;
    }
    for (; p < end; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (b == '"' || b == '\\' || (AlsoNulAndHigh && (b == 0 || b >= 0x80))) break;
    }
    return p;
}

// Key order of dictionaries (bytes compared unsigned, then the shorter key first), deciding on the
// first byte without a call where it differs.
struct key_order {
    template <typename A, typename B>
    int operator()(const A& a, const B& b) const noexcept {
        const array_const_ref<char> x(a);
        const array_const_ref<char> y(b);
        if (x.size() > 0 && y.size() > 0) {
            const auto p = static_cast<unsigned char>(x[0]);
            const auto q = static_cast<unsigned char>(y[0]);
            if (p != q) return p < q ? -1 : 1;
        }
        return array_const_ref<char>::compare(x, y);
    }
};

// The eight bytes as a number whose order is their byte order.
inline uint64_t big_endian(uint64_t loaded) noexcept {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(loaded);
    return loaded;
}

// The key's first eight bytes, zero-padded, as a number whose order is their byte order. A short key is
// gathered in a register: assembled in memory, its bytes could not be forwarded to the wide load.
inline uint64_t key_head(array_const_ref<char> key) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const int32_t n = key.size();
    if (n >= 8) {
        uint64_t loaded;
        std::memcpy(&loaded, p, sizeof(loaded));
        return big_endian(loaded);
    }
    if (n == 0) return 0;
    uint64_t value = 0;
    for (int32_t i = 0; i < n; ++i) value = value << 8 | p[i];
    return value << (8 * (8 - n));
}

// Moves the scratch elements from index `base` on behind the target's elements, then removes them
// from the scratch stack.
template <typename T>
void move_tail(array<T>& target, array<T>& scratch, int32_t base) {
    const int32_t count = scratch.size() - base;
    if (count == 0) return;
    if (base == 0 && target.empty() && count >= 1024) {
        // A large container that holds the whole stack takes its storage as it is rather than a copy
        // (the stack starts anew for what follows).
        target = std::move(scratch);
        return;
    }
    target.reserve(target.size() + count);
    for (int32_t i = base; i < scratch.size(); ++i) target.push_back(std::move(scratch[i]));
    scratch.pop_back(count);
}

// As move_tail for dictionary entries, which then take key order, the last of repeated keys kept
// (entries the target held before stay unless a moved entry has their key).
template <typename Entry>
void move_tail_sorted(array<Entry>& target, array<Entry>& scratch, int32_t base) {
    const int32_t count = scratch.size() - base;
    if (!target.empty() || count > 64) {
        const int32_t held = target.size();
        move_tail(target, scratch, base);
        sort_appended_keep_last<key_order>(target, held);
        return;
    }
    // The common case, a new object of a few keys: sort positions by the keys' first eight bytes
    // (equal ones by the whole keys, then by position), then move each entry once, in that order,
    // the last of equal keys only.
    Entry* const first = scratch.begin() + base;
    int32_t order[64];
    uint64_t head[64];
    for (int32_t i = 0; i < count; ++i) {
        order[i] = i;
        head[i] = key_head(array_const_ref<char>(first[i].key));
    }
    auto less = [&](int32_t a, int32_t b) noexcept {
        if (head[a] != head[b]) return head[a] < head[b];
        const int c = key_order()(first[a].key, first[b].key);
        return c < 0 || (c == 0 && a < b);
    };
    bool sorted = true;
    for (int32_t i = 1; i < count && sorted; ++i) sorted = less(i - 1, i);
    if (!sorted) std::sort(order, order + count, less);
    target.reserve(count);
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = order[k];
        if (k + 1 < count && head[i] == head[order[k + 1]] && key_order()(first[i].key, first[order[k + 1]].key) == 0)
            continue;
        target.push_back(std::move(first[i]));
    }
    scratch.pop_back(count);
}

// Gives a container that fails half-way the members it had completed, as building it member by
// member would have left it: when the guard ends without the members having been moved (a parse
// returning false), they move to the target now. Nothing happens while an exception unwinds.
template <typename Target, typename Member, bool Sorted>
class keep_completed_on_failure {
public:
    keep_completed_on_failure(Target& target, array<Member>& scratch) noexcept
        : target_(target), scratch_(scratch), base_(scratch.size()), exceptions_(std::uncaught_exceptions()) {}
    keep_completed_on_failure(const keep_completed_on_failure&) = delete;
    keep_completed_on_failure& operator=(const keep_completed_on_failure&) = delete;
    ~keep_completed_on_failure() {
        if (scratch_.size() <= base_ || std::uncaught_exceptions() != exceptions_) return;
        try {
            if constexpr (Sorted) {
                move_tail_sorted(target_, scratch_, base_);
            } else {
                move_tail(target_, scratch_, base_);
            }
        } catch (...) {
            // No room for them: the failed container keeps fewer members.
        }
    }
    int32_t base() const noexcept { return base_; }

private:
    Target& target_;
    array<Member>& scratch_;
    int32_t base_;
    int exceptions_;
};

}  // namespace zel::json_build
