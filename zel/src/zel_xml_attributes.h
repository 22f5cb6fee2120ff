#pragma once
// Lists of owned {name, value} pairs of shared texts, as XML attribute lists and MIME header
// parameters keep them, and their release.

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_stable_array.h"

namespace zel::xml {

// An ordered list of owned pairs; names may repeat.
using owned_pairs = array<auto_ptr<stable_array_pair>>;

struct attributes {
    // Releases the pairs from the last to the first (each pair's value, then its name, then the pair)
    // and leaves the list empty with its storage kept.
    static void clear(owned_pairs& pairs) noexcept;
};

}  // namespace zel::xml
