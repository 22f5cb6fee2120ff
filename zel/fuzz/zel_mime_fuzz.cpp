// Reads arbitrary header text as a parameterized value. Whatever reads must write back text that reads
// again with the same value, and writing becomes a fixed point after one round.
#include <cstddef>
#include <cstdint>

#include "zel_mime.h"

namespace {

bool same_parameters(const zel::xml::owned_pairs& a, const zel::xml::owned_pairs& b) {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i)
        if (!(a[i]->name == b[i]->name) || !(a[i]->value == b[i]->value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    zel::mime::parameterized_value first;
    if (!first.parse(zel::array_const_ref<char>(reinterpret_cast<const char*>(data), static_cast<int32_t>(size))))
        return 0;
    zel::string w1;
    first.append(w1);
    zel::mime::parameterized_value second;
    if (!second.parse(w1.view()) || !(second.value == first.value)) __builtin_trap();
    zel::string w2;
    second.append(w2);
    zel::mime::parameterized_value third;
    if (!third.parse(w2.view())) __builtin_trap();
    zel::string w3;
    third.append(w3);
    if (!(w2 == w3) || !same_parameters(second.parameters, third.parameters)) __builtin_trap();
    return 0;
}
