#pragma once
// The one nesting limit of the parsers of outside input (JSON texts, BSON documents, XML
// trees): the deepest nesting of arrays, dictionaries, documents or elements they accept.
// The parsers recurse once per level, so the limit keeps hostile input from exhausting the
// stack; a deeper input fails the parse like any other malformed input.

#include <cstdint>

namespace zel {

inline constexpr int32_t max_nesting_depth = 256;

}  // namespace zel
