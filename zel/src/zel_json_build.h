#pragma once
// How the JSON readers build containers: the members of every open array and object collect on one
// scratch stack per parse, and when the container closes they move to it at once, into storage of
// exactly the size needed; object entries then take key order by one sort. Each member moves twice
// and each container allocates once, instead of growing step by step.

#include <cstdint>
#include <exception>
#include <utility>

#include "zel_array.h"
#include "zel_array_map.h"

namespace zel::json_build {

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

// Moves the scratch elements from index `base` on behind the target's elements, then removes them
// from the scratch stack.
template <typename T>
void move_tail(array<T>& target, array<T>& scratch, int32_t base) {
    const int32_t count = scratch.size() - base;
    if (count == 0) return;
    target.reserve(target.size() + count);
    for (int32_t i = base; i < scratch.size(); ++i) target.push_back(std::move(scratch[i]));
    scratch.pop_back(count);
}

// As move_tail for dictionary entries, which then take key order, the last of repeated keys kept
// (entries the target held before stay unless a moved entry has their key).
template <typename Entry>
void move_tail_sorted(array<Entry>& target, array<Entry>& scratch, int32_t base) {
    const int32_t held = target.size();
    move_tail(target, scratch, base);
    sort_appended_keep_last<key_order>(target, held);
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
