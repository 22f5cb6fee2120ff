// String operations of the array header that need the number text of zel_number.h.
#include "zel_array.h"
#include "zel_number.h"

namespace zel::array_detail {

void append_bracketed_hex(array<char, 0>& out, array_const_ref<char> name, uint64_t value) {
    fixed_hex_string digits;
    digits.append_hex64(value);
    out.append_bracketed(name, digits.view());
}

}  // namespace zel::array_detail
