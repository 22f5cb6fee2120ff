#include "zel_asn1_der.h"

#include <cstring>

#include "zel_protected_memory.h"

namespace zel::asn1 {

namespace {

void append_base128(array<unsigned char>& out, uint32_t value) {
    unsigned char groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<unsigned char>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

// An element header with the expected tag and its content: content and the rest behind it.
bool absent(uint32_t tag, bytes_view in) {
    uint32_t found;
    return in.empty() || !consume_identifier(found, in) || found != tag;
}

}  // namespace

void append_identifier(array<unsigned char>& out, uint32_t tag) {
    const auto top = static_cast<unsigned char>((tag >> 24) & 0xE0);
    const uint32_t number = tag & 0x1FFFFFFF;
    if (number <= 30) {
        out.push_back(static_cast<unsigned char>(top | number));
        return;
    }
    out.push_back(static_cast<unsigned char>(top | 0x1F));
    append_base128(out, number);
}

void insert_length(array<unsigned char>& out, int32_t content_start) {
    const int32_t length = out.size() - content_start;
    unsigned char octets[5];
    int32_t n = 0;
    if (length < 128) {
        octets[n++] = static_cast<unsigned char>(length);
    } else {
        int32_t m = 0;
        for (uint32_t v = static_cast<uint32_t>(length); v != 0; v >>= 8) ++m;
        octets[n++] = static_cast<unsigned char>(0x80 + m);
        for (int32_t i = m - 1; i >= 0; --i) octets[n++] = static_cast<unsigned char>(length >> (8 * i));
    }
    const int32_t placeholder = content_start - 2;
    if (n > 2) {
        out.replace_fill(placeholder, 0, 0, n - 2);  // room for the longer length, content moves behind it
    } else if (n < 2) {
        out.erase(placeholder, 2 - n);
    }
    std::memcpy(out.data() + placeholder, octets, static_cast<size_t>(n));
}

void append_boolean(array<unsigned char>& out, uint32_t tag, bool value) {
    append_identifier(out, tag);
    out.push_back(1);
    out.push_back(value ? 0xFF : 0x00);
}

void append_bit_string_content(array<unsigned char>& out, const bit_string& bits) {
    if (bits.unused_bits < 0 || bits.unused_bits > 7) return;
    out.push_back(static_cast<unsigned char>(bits.unused_bits));
    out.append(bits.bytes.view());
}

void append_oid(array<unsigned char>& out, array_const_ref<uint32_t> arcs) {
    if (arcs.size() < 2) return;
    append_base128(out, 40 * arcs[0] + arcs[1]);
    for (int32_t i = 2; i < arcs.size(); ++i) append_base128(out, arcs[i]);
}

void append_uint_content(array<unsigned char>& out, uint32_t value) {
    unsigned char be[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                           static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    append_integer_bytes(out, bytes_view(be, 4));
}

void append_integer_bytes(array<unsigned char>& out, bytes_view magnitude) {
    int32_t first = 0;
    while (first < magnitude.size() && magnitude[first] == 0) ++first;
    if (first == magnitude.size()) {
        out.push_back(0);
        return;
    }
    if (magnitude[first] & 0x80) out.push_back(0);
    out.append(bytes_view(magnitude.data() + first, magnitude.size() - first));
}

byte_block encode_utf8_string(array_const_ref<char> text) {
    array<unsigned char> work;
    append_identifier(work, tag_utf8_string);
    work.push_back(0);
    work.push_back(0);
    const int32_t start = work.size();
    work.append(bytes_view(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    insert_length(work, start);
    byte_block result(work.view());
    explicit_bzero(work.data(), static_cast<size_t>(work.size()));
    return result;
}

bool consume_identifier(uint32_t& tag, bytes_view& in) {
    if (in.empty()) return false;
    const unsigned char first = in[0];
    uint32_t number = first & 0x1F;
    int32_t used = 1;
    if (number == 0x1F) {
        number = 0;
        for (;;) {
            if (used >= in.size()) return false;
            const unsigned char octet = in[used++];
            if (number > (0x1FFFFFFFu >> 7)) return false;  // would exceed 29 bits
            number = number << 7 | (octet & 0x7F);
            if ((octet & 0x80) == 0) break;
        }
    }
    tag = static_cast<uint32_t>(first & 0xE0) << 24 | number;
    in = bytes_view(in.data() + used, in.size() - used);
    return true;
}

bool read_element(uint32_t tag, bytes_view in, bytes_view& content, bytes_view& rest) {
    uint32_t found;
    int32_t length;
    bytes_view p = in;
    if (!consume_identifier(found, p) || found != tag || !consume_length(length, p)) return false;
    content = bytes_view(p.data(), length);
    rest = bytes_view(p.data() + length, p.size() - length);
    return true;
}

bool consume_element(uint32_t tag, bytes_view& in, bytes_view& content) {
    bytes_view c, rest;
    if (!read_element(tag, in, c, rest)) return false;
    content = c;
    in = rest;
    return true;
}

bool read_identifier(uint32_t& tag, bytes_view in, bytes_view* rest) {
    uint32_t t;
    if (!consume_identifier(t, in)) return false;
    tag = t;
    if (rest) *rest = in;
    return true;
}

bool consume_length(int32_t& length, bytes_view& in) {
    if (in.empty()) return false;
    const unsigned char first = in[0];
    uint32_t value;
    int32_t used = 1;
    if (first < 0x80) {
        value = first;
    } else {
        const int32_t m = first & 0x7F;
        if (m == 0 || m > 4 || m > in.size() - 1) return false;
        value = 0;
        for (int32_t i = 0; i < m; ++i) value = value << 8 | in[used++];
    }
    if (value > static_cast<uint32_t>(in.size() - used)) return false;
    length = static_cast<int32_t>(value);
    in = bytes_view(in.data() + used, in.size() - used);
    return true;
}

bool read_length(int32_t& length, bytes_view in, bytes_view* rest) {
    int32_t l;
    if (!consume_length(l, in)) return false;
    length = l;
    if (rest) *rest = in;
    return true;
}

bool uint_from_content(uint32_t& value, bytes_view content) {
    if (content.size() < 1 || content.size() > 4) return false;
    uint32_t v = 0;
    for (unsigned char b : content) v = v << 8 | b;
    value = v;
    return true;
}

bool read_uint(uint32_t& value, uint32_t tag, bytes_view in, bytes_view* rest) {
    bytes_view content, behind;
    if (!read_element(tag, in, content, behind) || !uint_from_content(value, content)) return false;
    if (rest) *rest = behind;
    return true;
}

bool read_bytes(byte_block& out, uint32_t tag, bytes_view in, bytes_view* rest) {
    bytes_view content, behind;
    if (!read_element(tag, in, content, behind)) return false;
    out.assign(content);
    if (rest) *rest = behind;
    return true;
}

bool read_secret(byte_block& out, protected_memory& guard, uint32_t tag, bytes_view in, bytes_view* rest) {
    bytes_view content, behind;
    if (!read_element(tag, in, content, behind)) return false;
    // Pairs the guard's calls: the block may move to new storage in between, and the guard scrambles
    // whatever storage the block holds when the scope ends.
    struct scoped_access {
        byte_block& block;
        protected_memory& guard;
        scoped_access(byte_block& b, protected_memory& g) : block(b), guard(g) {
            guard.unprotect(block.mutable_view());
        }
        ~scoped_access() { guard.protect(block.mutable_view()); }
        scoped_access(const scoped_access&) = delete;
        scoped_access& operator=(const scoped_access&) = delete;
    } hold(out, guard);
    out.assign(content);
    if (rest) *rest = behind;
    return true;
}

bool read_optional_uint(uint32_t& value, uint32_t tag, bytes_view in, bytes_view* rest) {
    return absent(tag, in) || read_uint(value, tag, in, rest);
}

bool read_optional_bytes(byte_block& out, uint32_t tag, bytes_view in, bytes_view* rest) {
    return absent(tag, in) || read_bytes(out, tag, in, rest);
}

bool read_optional_boolean(bool& value, uint32_t tag, bytes_view in, bytes_view* rest) {
    if (absent(tag, in)) return true;
    bytes_view content, behind;
    if (!read_element(tag, in, content, behind) || content.size() != 1) return false;
    value = content[0] != 0;
    if (rest) *rest = behind;
    return true;
}

bool read_bit_string_content(bit_string& out, bytes_view content) {
    if (content.size() < 2 || content[0] > 7) return false;
    out.unused_bits = content[0];
    out.bytes.assign(bytes_view(content.data() + 1, content.size() - 1));
    return true;
}

bool read_oid_content(array<uint32_t>& arcs, bytes_view content) {
    if (content.empty()) return false;
    array<uint32_t> work;
    bool ok = true;
    bool first = true;
    uint32_t value = 0;
    bool inside = false;
    for (unsigned char octet : content) {
        if (value > 0x1FFFFFF) {
            ok = false;
            break;
        }
        value = value << 7 | (octet & 0x7F);
        inside = (octet & 0x80) != 0;
        if (inside) continue;
        if (first) {
            const uint32_t a = value < 40 ? 0 : value < 80 ? 1 : 2;
            work.push_back(a);
            work.push_back(value - 40 * a);
            first = false;
        } else {
            work.push_back(value);
        }
        value = 0;
    }
    if (ok && !inside) arcs.move_assign(work);
    if (work.size() > 0) explicit_bzero(work.data(), sizeof(uint32_t) * static_cast<size_t>(work.size()));
    return ok && !inside;
}

}  // namespace zel::asn1
