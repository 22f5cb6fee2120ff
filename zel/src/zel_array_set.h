#pragma once
// `zel::array_set`: a sorted set kept in a zel::array, ascending without repeats, searched
// by halving. Inserting a present value changes nothing. Iteration is in ascending order.

#include <cstdint>
#include <utility>

#include "zel_array.h"

namespace zel {

template <typename T>
class array_set {
public:
    using value_type = T;
    using const_iterator = const T*;

    array_set() noexcept = default;

    int32_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const T* begin() const noexcept { return items_.begin(); }
    const T* end() const noexcept { return items_.end(); }
    const T& operator[](int32_t i) const noexcept { return items_[i]; }
    const array<T, 0>& items() const noexcept { return items_; }

    // Index of the first value not less than v (the size when there is none).
    int32_t lower_bound(const T& v) const noexcept {
        int32_t lo = 0;
        int32_t n = items_.size();
        while (n > 0) {
            const int32_t half = n / 2;
            if (items_[lo + half] < v) {
                lo += half + 1;
                n -= half + 1;
            } else {
                n = half;
            }
        }
        return lo;
    }

    bool contains(const T& v) const noexcept {
        const int32_t i = lower_bound(v);
        return i < items_.size() && !(v < items_[i]);
    }

    // True when v was added; false when it was present already.
    bool insert(T v) {
        const int32_t i = lower_bound(v);
        if (i < items_.size() && !(v < items_[i])) return false;
        items_.insert(i, std::move(v));
        return true;
    }

    // True when v was present and is removed.
    bool erase(const T& v) {
        const int32_t i = lower_bound(v);
        if (i == items_.size() || v < items_[i]) return false;
        items_.erase(i, 1);
        return true;
    }

    void clear() noexcept { items_.clear(); }

    friend bool operator==(const array_set& a, const array_set& b) noexcept { return a.items_ == b.items_; }

private:
    array<T, 0> items_;
};

}  // namespace zel
