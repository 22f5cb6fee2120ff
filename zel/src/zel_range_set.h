#pragma once
// A set of 32-bit integers kept as sorted, disjoint, half-open ranges [start, end). The DTLS
// handshake layer tracks the missing bytes of a fragmented message in one: the whole message is
// added, each fragment's extent subtracted, and the message is complete when the set is empty.
//
// Guarantees: after every operation the ranges are sorted by start and never overlap; after `add`
// no range ends exactly where the next one starts (touching ranges are merged). Adding or
// subtracting an empty range (start >= end) changes nothing. One thread at a time; no locking.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class range_set {
public:
    struct range {
        int32_t start;
        int32_t end;  // exclusive

        friend bool operator==(const range&, const range&) = default;
    };

    // The set becomes the union of itself and [start, end).
    void add(int32_t start, int32_t end);
    // The set becomes the difference of itself and [start, end).
    void subtract(int32_t start, int32_t end);
    // The number of ranges whose start is at or before value.
    int32_t count_starting_at_or_before(int32_t value) const noexcept;

    bool empty() const noexcept { return ranges_.empty(); }
    int32_t size() const noexcept { return ranges_.size(); }
    const range* begin() const noexcept { return ranges_.begin(); }
    const range* end() const noexcept { return ranges_.end(); }
    const range& operator[](int32_t i) const noexcept { return ranges_[i]; }
    void clear() noexcept { ranges_.clear(); }

private:
    // The index of the first range ending after value (size() when there is none).
    int32_t first_ending_after(int32_t value) const noexcept;

    array<range> ranges_;
};

}  // namespace zel
