// Cutting texts into parts without a parser: the part before a separator text, one line, and splitting at
// the characters of a separator set. Views returned point into the caller's text, which must outlive them.
#pragma once

#include <cstdint>
#include <limits>

#include "zel_array.h"

namespace zel::text {

using view = array_const_ref<char>;

// For a non-empty text: out = the text up to the first occurrence of `separator`, and the text moves past
// that occurrence; without an occurrence out is the whole text and the text becomes empty. An empty
// separator gives an empty out and leaves the text as it is. False, with nothing changed, for an empty text.
bool take_until(view& out, view& text, view separator) noexcept;

// For a non-empty text: out = the text up to the first CR or LF (the whole text when there is none); the
// text moves past the break, by two for CR LF or LF CR, else by one. False for an empty text.
bool take_line(view& out, view& text) noexcept;

// The splitting operations cut at any character of `separators`, at most `max_parts` parts (the last part
// takes the rest of the text; 0 produces nothing). An empty text gives one empty part, a separator at the
// end a last empty part. With `trim`, blanks (space, tab, LF, VT, FF, CR) are removed from both ends of
// every part.

// Appends the parts as new strings; returns `out`.
array<string>& split(array<string>& out, view text, view separators,
                     std::int32_t max_parts = std::numeric_limits<std::int32_t>::max(), bool trim = false);

// Appends the parts as views into the text; returns `out`.
array<view>& split_to_list(array<view>& out, view text, view separators,
                           std::int32_t max_parts = std::numeric_limits<std::int32_t>::max(), bool trim = false);

// Writes at most out.size() parts into `out` and returns their number.
std::int32_t split_views(array_ref<view> out, view text, view separators, bool trim = false) noexcept;

}  // namespace zel::text
