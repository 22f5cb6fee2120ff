// Walks arbitrary bytes as a Protocol Buffers message, descending into every length-delimited payload as a
// nested message, with the field reader, the lookups and the repeated-field walk. Every value must lie inside
// the message, every rest must follow its value, and a varint that reads must write back to the same value.
#include <cstddef>
#include <cstdint>

#include "zel_protobuf.h"

namespace {

using namespace zel::protobuf;

bool inside(bytes_view part, bytes_view whole) {
    return part.size() >= 0 && part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void walk(bytes_view message, int depth) {
    bytes_view rest = message;
    while (!rest.empty() && depth < 16) {
        uint64_t number;
        int32_t wire_type;
        bytes_view value, after;
        if (!read_field(number, wire_type, value, rest, &after)) return;
        if (!inside(value, rest) || !inside(after, rest) || after.data() != value.data() + value.size() ||
            after.data() + after.size() != rest.data() + rest.size())
            __builtin_trap();
        if (wire_type == 0) {
            bytes_view v = value;
            uint64_t n;
            if (read_varint(n, v)) {
                zel::array<unsigned char> out;
                append_varint(out, n);
                bytes_view w(out);
                uint64_t again;
                if (!read_varint(again, w) || again != n || !w.empty()) __builtin_trap();
            }
        }
        bytes_view found = value;
        if (find_bytes_field(found, number, message) && !inside(found, message)) __builtin_trap();
        if (find_optional_bytes_field(found, number, message) && !inside(found, message)) __builtin_trap();
        auto check = [&](bytes_view v) { return inside(v, message); };
        hidden::function_consumer<decltype(check)> c(check);
        (void)consume_repeated(c, number, message);
        if (wire_type == 2) walk(value, depth + 1);
        rest = after;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    walk(bytes_view(data, static_cast<int32_t>(size)), 0);
    return 0;
}
