#include "zel_protobuf.h"

#include <bit>

namespace zel::protobuf {

namespace {

bytes_view after(bytes_view view, int32_t n) noexcept { return bytes_view(view.data() + n, view.size() - n); }

// Hands every field with the wanted number to the visitor, in order, until the data ends, a field cannot
// be read or the visitor returns false; true in the last case.
template <typename Visit>
bool visitor_stopped(bytes_view message, uint64_t wanted, Visit&& visit) {
    bytes_view rest = message;
    while (!rest.empty()) {
        uint64_t number;
        int32_t wire_type;
        bytes_view value;
        if (!read_field(number, wire_type, value, rest, &rest)) break;
        if (number == wanted && !visit(wire_type, value)) return true;
    }
    return false;
}

}  // namespace

void append_varint(array<unsigned char>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

void append_bytes_field(array<unsigned char>& out, uint64_t field_number, bytes_view bytes) {
    append_varint(out, field_number * 8 + 2);
    append_varint(out, static_cast<uint64_t>(bytes.size()));
    out.append(bytes);
}

bool read_varint(uint64_t& value, bytes_view& view) noexcept {
    uint64_t v = 0;
    int32_t capacity = 64, shift = 0;
    for (int32_t i = 0; i < view.size(); ++i) {
        const unsigned char b = view[i];
        const uint64_t group = b & 0x7Fu;
        if (group != 0) {
            if (static_cast<int32_t>(std::bit_width(group)) > capacity) return false;
            v += group << shift;  // shift < 64 here: capacity >= 1
        }
        shift += 7;
        capacity -= 7;
        if ((b & 0x80) == 0) {
            value = v;
            view = after(view, i + 1);
            return true;
        }
    }
    return false;
}

bool read_field(uint64_t& field_number, int32_t& wire_type, bytes_view& value, bytes_view view,
                bytes_view* rest) noexcept {
    uint64_t key;
    if (!read_varint(key, view)) return false;
    const int32_t type = static_cast<int32_t>(key & 7);
    int32_t start = 0, length = 0;
    switch (type) {
        case 0: {
            int32_t i = 0;
            while (i < view.size() && (view[i] & 0x80) != 0) ++i;
            if (i == view.size()) return false;
            length = i + 1;
            break;
        }
        case 1:
            length = 8;
            break;
        case 5:
            length = 4;
            break;
        case 2: {
            bytes_view p = view;
            uint64_t n;
            if (!read_varint(n, p)) return false;
            if (n > static_cast<uint64_t>(p.size())) return false;
            start = view.size() - p.size();
            length = static_cast<int32_t>(n);
            break;
        }
        default:
            return false;
    }
    if (length > view.size() - start) return false;
    field_number = key >> 3;
    wire_type = type;
    value = bytes_view(view.data() + start, length);
    if (rest) *rest = after(view, start + length);
    return true;
}

namespace {

// The last length-delimited payload with the number: 1 found, 0 absent, -1 one of them has another wire type.
int last_payload(bytes_view& found, uint64_t field_number, bytes_view message) noexcept {
    bool seen = false;
    const bool wrong_type = visitor_stopped(message, field_number, [&](int32_t wire_type, bytes_view v) {
        if (wire_type != 2) return false;
        found = v;
        seen = true;
        return true;
    });
    return wrong_type ? -1 : (seen ? 1 : 0);
}

}  // namespace

bool find_bytes_field(bytes_view& value, uint64_t field_number, bytes_view message) noexcept {
    bytes_view found;
    if (last_payload(found, field_number, message) != 1) return false;
    value = found;
    return true;
}

bool find_optional_bytes_field(bytes_view& value, uint64_t field_number, bytes_view message) noexcept {
    bytes_view found;
    const int result = last_payload(found, field_number, message);
    if (result == 1) value = found;
    return result != -1;
}

bool consume_repeated(consumer<bytes_view>& c, uint64_t field_number, bytes_view message) {
    return !visitor_stopped(message, field_number,
                            [&](int32_t wire_type, bytes_view v) { return wire_type == 2 && c.consume(v); });
}

}  // namespace zel::protobuf
