#include "zel_range_set.h"

#include <algorithm>

namespace zel {

int32_t range_set::first_ending_after(int32_t value) const noexcept {
    return static_cast<int32_t>(
        std::partition_point(ranges_.begin(), ranges_.end(), [value](const range& r) { return r.end <= value; }) -
        ranges_.begin());
}

int32_t range_set::count_starting_at_or_before(int32_t value) const noexcept {
    return static_cast<int32_t>(
        std::partition_point(ranges_.begin(), ranges_.end(), [value](const range& r) { return r.start <= value; }) -
        ranges_.begin());
}

void range_set::add(int32_t start, int32_t end) {
    if (start >= end) return;
    int32_t c = first_ending_after(start);
    if (c < ranges_.size() && ranges_[c].start <= start) {
        start = ranges_[c].start;  // start lies inside range c
    } else if (c > 0 && ranges_[c - 1].end == start) {
        // Touches the range before: that range becomes the first one of the union.
        --c;
        start = ranges_[c].start;
    }
    const int32_t d = count_starting_at_or_before(end);
    if (d > 0 && ranges_[d - 1].end > end) end = ranges_[d - 1].end;
    if (c == d) {
        ranges_.insert(c, range{start, end});
    } else {
        ranges_[c] = range{start, end};
        if (d - c - 1 > 0) ranges_.erase(c + 1, d - c - 1);
    }
}

void range_set::subtract(int32_t start, int32_t end) {
    if (start >= end) return;
    int32_t c = first_ending_after(start);
    if (c < ranges_.size() && ranges_[c].start < start) {
        // start lies strictly inside range c: split it there.
        range first = ranges_[c];
        first.end = start;
        ranges_[c].start = start;
        ranges_.insert(c, first);
        ++c;
    }
    int32_t d = count_starting_at_or_before(end);
    if (d > 0 && end < ranges_[d - 1].end) {
        ranges_[d - 1].start = end;
        --d;
    }
    if (d - c > 0) ranges_.erase(c, d - c);
}

}  // namespace zel
