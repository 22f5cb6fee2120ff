#pragma once
// Random identifiers for records created without one, and the one-time ordering of static
// registration lists by priority.

#include <cstdint>
#include <utility>

#include "zel_array.h"

namespace zel::random {

// A new token of exactly `length` characters from A-Z, a-z and 0-9, drawn from the secure
// generator (zel::random::fill_secure); 0 or a negative length gives the empty string. The random
// bytes are wiped before their buffer is freed.
string token_string(int32_t length);

}  // namespace zel::random

namespace zel {

// Sorts a null-terminated list of pointers to entries with an int32 `priority` member, highest
// priority first (heap sort: entries of equal priority end in no particular order), and sets the
// flag to 1. Callers test the flag first, so a static list is sorted once in the life of the
// process. Lists of 0 or 1 entries stay as they are (the flag is still set).
template <typename Entry>
void sort_by_priority_once(uint8_t& sorted, Entry** list) {
    int32_t n = 0;
    while (list[n] != nullptr) ++n;
    // Restores the min-heap property below `root` within the first `size` entries.
    auto sift_down = [list](int32_t root, int32_t size) {
        for (;;) {
            int32_t smallest = root;
            const int32_t left = 2 * root + 1;
            const int32_t right = left + 1;
            if (left < size && list[left]->priority < list[smallest]->priority) smallest = left;
            if (right < size && list[right]->priority < list[smallest]->priority) smallest = right;
            if (smallest == root) return;
            std::swap(list[root], list[smallest]);
            root = smallest;
        }
    };
    if (n > 1) {
        for (int32_t i = n / 2 - 1; i >= 0; --i) sift_down(i, n);
        for (int32_t end = n - 1; end > 0; --end) {
            std::swap(list[0], list[end]);
            sift_down(0, end);
        }
    }
    sorted = 1;
}

}  // namespace zel
