#include "zel_net_address.h"

#include <string.h>

#include <utility>

#include "zel_format.h"
#include "zel_incident.h"
#include "zel_optional.h"

namespace zel {

bool parse_uint32_exact(uint32_t& value, array_const_ref<char> text) noexcept {
    uint64_t v = 0;
    array_const_ref<char> rest;
    if (!parse_decimal(v, 0, 0xFFFFFFFFu, text, &rest) || !rest.empty()) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

namespace network {

namespace address_detail {

template <int32_t Capacity>
wiped_text<Capacity>::~wiped_text() {
    explicit_bzero(this->text_, sizeof this->text_);
    this->size_ = 0x7FFFFFFF;
}

template class wiped_text<15>;
template class wiped_text<40>;

}  // namespace address_detail

namespace {

array_const_ref<char> drop_front(array_const_ref<char> text, int32_t n) noexcept {
    return array_const_ref<char>(text.data() + n, text.size() - n);
}

array_const_ref<char> front(array_const_ref<char> text, int32_t n) noexcept {
    return array_const_ref<char>(text.data(), n);
}

bool read_whole(uint64_t& value, uint64_t max, array_const_ref<char> text, uint32_t radix) noexcept {
    array_const_ref<char> rest;
    const bool ok =
        radix == 16 ? parse_hex_unsigned(value, 0, max, text, &rest) : parse_decimal(value, 0, max, text, &rest);
    return ok && rest.empty();
}

}  // namespace

// ---- IPv4 ----------------------------------------------------------------------------------------------

bool ipv4_address::parse(ipv4_address& out, array_const_ref<char> text, bool strict) noexcept {
    return parse_dotted(out, text, '.', strict);
}

bool ipv4_address::parse_dotted(ipv4_address& out, array_const_ref<char> text, char separator, bool strict) noexcept {
    uint64_t n[4] = {};
    int32_t count = 0;
    array_const_ref<char> rest = text;
    for (;;) {
        uint64_t v = 0;
        if (!parse_unsigned_auto(v, 0, 0xFFFFFFFFu, rest, &rest)) break;
        n[count++] = v;
        if (count == 4 || rest.empty() || rest[0] != separator) break;
        rest = drop_front(rest, 1);
    }
    if (count == 0 || !rest.empty()) return false;
    uint64_t value = 0;
    switch (count) {
        case 4:
            if (n[0] > 255 || n[1] > 255 || n[2] > 255 || n[3] > 255) return false;
            value = n[0] << 24 | n[1] << 16 | n[2] << 8 | n[3];
            break;
        case 3:
            if (strict || n[0] > 255 || n[1] > 255 || n[2] > 0xFFFF) return false;
            value = n[0] << 24 | n[1] << 16 | n[2];
            break;
        case 2:
            if (strict || n[0] > 255 || n[1] > 0xFFFFFF) return false;
            value = n[0] << 24 | n[1];
            break;
        default:
            if (strict) return false;
            value = n[0];
            break;
    }
    out.value = static_cast<uint32_t>(value);
    return true;
}

ipv4_text ipv4_address::to_text() const {
    ipv4_text text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        fixed_string digits;
        digits.append_uint((value >> shift) & 0xFF);
        text.append(digits.view());
        if (shift != 0) text.append('.');
    }
    return text;
}

// ---- IPv6 ----------------------------------------------------------------------------------------------

bool ipv6_address::is_unspecified() const noexcept {
    for (uint16_t w : words)
        if (w != 0) return false;
    return true;
}

bool ipv6_address::equals(const ipv6_address& other) const noexcept {
    for (int i = 0; i < 8; ++i)
        if (words[i] != other.words[i]) return false;
    return true;
}

bool ipv6_address::parse(ipv6_address& out, array_const_ref<char> text) noexcept {
    return parse_with(out, text, '.', ':');
}

bool ipv6_address::parse_with(ipv6_address& out, array_const_ref<char> text, char dot, char colon) noexcept {
    enum class kind { group, dotted, gap };
    struct field {
        kind k;
        array_const_ref<char> text;
    };
    constexpr int32_t max_fields = 10;

    const int32_t n = text.size();
    if (n < 2) return false;
    if (text[0] == colon && text[1] != colon) return false;

    field fields[max_fields];
    int32_t count = 0;
    auto add = [&](kind k, int32_t from, int32_t to) {
        if (count == max_fields) return false;
        fields[count++] = field{k, array_const_ref<char>(text.data() + from, to - from)};
        return true;
    };

    // A leading "::" is one gap: its first colon ends no field.
    int32_t start = text[0] == colon ? 1 : 0;
    bool dotted_tail = false;
    for (int32_t i = start; i < n; ++i) {
        const char c = text[i];
        if (c == colon) {
            if (!add(text[i - 1] == colon ? kind::gap : kind::group, start, i)) return false;
            start = i + 1;
            dotted_tail = false;
        } else if (c == dot) {
            if (!add(kind::dotted, start, i)) return false;
            start = i + 1;
            dotted_tail = true;
        }
    }
    if (start < n && !add(dotted_tail ? kind::dotted : kind::group, start, n)) return false;

    int32_t dotted = 0, groups = 0, gaps = 0, gap_at = -1;
    for (int32_t i = 0; i < count; ++i) {
        switch (fields[i].k) {
            case kind::dotted:
                ++dotted;
                break;
            case kind::group:
                ++groups;
                break;
            case kind::gap:
                ++gaps;
                gap_at = i;
                break;
        }
    }

    ipv6_address result;
    int32_t available = 8;
    if (dotted != 0) {
        if (dotted != 4) return false;
        uint64_t part[4];
        for (int32_t j = 0; j < 4; ++j) {
            const field& f = fields[count - 4 + j];
            if (f.k != kind::dotted || !read_whole(part[j], 255, f.text, 10)) return false;
        }
        result.words[6] = static_cast<uint16_t>(part[0] * 256 + part[1]);
        result.words[7] = static_cast<uint16_t>(part[2] * 256 + part[3]);
        available = 6;
    }
    if (gaps > 1) return false;
    if (gaps == 0 ? groups != available : groups >= available) return false;

    const int32_t group_fields = count - dotted;
    const int32_t head_end = gaps == 0 ? group_fields : gap_at;
    for (int32_t i = 0; i < head_end; ++i) {
        uint64_t v = 0;
        if (!read_whole(v, 0xFFFF, fields[i].text, 16)) return false;
        result.words[i] = static_cast<uint16_t>(v);
    }
    if (gaps != 0) {
        int32_t word = available - 1;
        for (int32_t i = group_fields - 1; i > gap_at; --i, --word) {
            uint64_t v = 0;
            if (!read_whole(v, 0xFFFF, fields[i].text, 16)) return false;
            result.words[word] = static_cast<uint16_t>(v);
        }
    }
    out = result;
    return true;
}

ipv6_text ipv6_address::to_text() const {
    ipv6_text text;
    for (int i = 0; i < 8; ++i) {
        fixed_hex_string digits;
        digits.append_hex(words[i]);
        text.append(digits.view());
        if (i != 7) text.append(':');
    }
    return text;
}

ipv6_address ipv6_address::from_ipv4_mapped(ipv4_address ipv4) noexcept {
    ipv6_address a;
    a.words[5] = 0xFFFF;
    a.words[6] = static_cast<uint16_t>(ipv4.value >> 16);
    a.words[7] = static_cast<uint16_t>(ipv4.value & 0xFFFF);
    return a;
}

bool ipv6_address::to_ipv4_mapped(ipv4_address& out) const noexcept {
    for (int i = 0; i < 5; ++i)
        if (words[i] != 0) return false;
    if (words[5] != 0xFFFF) return false;
    out.value = static_cast<uint32_t>(words[6]) << 16 | words[7];
    return true;
}

bool ipv6_address::to_ipv4_well_known_prefix(ipv4_address& out) const noexcept {
    if (words[0] != 0x64 || words[1] != 0xFF9B) return false;
    for (int i = 2; i < 6; ++i)
        if (words[i] != 0) return false;
    out.value = static_cast<uint32_t>(words[6]) << 16 | words[7];
    return true;
}

// ---- the endpoint record -------------------------------------------------------------------------------

address::~address() {
    // The second text goes first, then the host (both wipe their buffers).
    server_name = string();
    host = string();
}

void address::swap(address& other) noexcept {
    std::swap(host, other.host);
    std::swap(ipv4, other.ipv4);
    std::swap(ipv6, other.ipv6);
    std::swap(port, other.port);
    std::swap(server_name, other.server_name);
}

bool operator==(const address& a, const address& b) noexcept {
    return array_const_ref<char>::equals(a.host, b.host) && a.ipv4 == b.ipv4 && a.ipv6.equals(b.ipv6) &&
           a.port == b.port && array_const_ref<char>::equals(a.server_name, b.server_name);
}

bool address::same_address(const address& other) const noexcept {
    if (ipv4.value != 0) return ipv4 == other.ipv4;
    if (!ipv6.is_unspecified()) return ipv6.equals(other.ipv6);
    return false;
}

address address::parse(array_const_ref<char> text, uint16_t default_port, bool strict_ipv4) {
    return parse_with(text, default_port, ':', '[', ']', strict_ipv4);
}

address address::parse_with(array_const_ref<char> text, uint16_t default_port, char separator, char open, char close,
                            bool strict_ipv4) {
    address result;
    uint16_t port = default_port;
    array_const_ref<char> t = text;

    int32_t last = -1, first = -1;
    for (int32_t i = 0; i < t.size(); ++i) {
        if (t[i] != separator) continue;
        if (first < 0) first = i;
        last = i;
    }
    if (last > 0 && ((t[0] == open && t[last - 1] == close) || first == last)) {
        uint64_t value = 0;
        array_const_ref<char> rest;
        if (parse_decimal(value, 0, 65535, drop_front(t, last + 1), &rest) && rest.empty() && value != 0)
            port = static_cast<uint16_t>(value);
        t = front(t, last);
    }

    const bool square = t.size() >= 2 && t[0] == '[' && t[t.size() - 1] == ']';
    const array_const_ref<char> u = square ? array_const_ref<char>(t.data() + 1, t.size() - 2) : t;
    if (!ipv4_address::parse_dotted(result.ipv4, u, '.', strict_ipv4) &&
        !ipv6_address::parse_with(result.ipv6, u, '.', ':')) {
        const bool enclosed = t.size() >= 2 && t[0] == open && t[t.size() - 1] == close;
        result.host.assign(enclosed ? array_const_ref<char>(t.data() + 1, t.size() - 2) : t);
    }
    result.port = port;
    return result;
}

void address::to_string(string& out) const {
    const int32_t start = out.size();
    out.append(host);
    if (ipv4.value != 0) {
        if (out.size() != start) out.push_back('/');
        out.append(ipv4.to_text().view());
    }
    if (!ipv6.is_unspecified()) {
        if (out.size() != start) out.push_back('/');
        out.push_back('[');
        out.append(ipv6.to_text().view());
        out.push_back(']');
    }
    if (host.empty() && ipv4.value == 0 && ipv6.is_unspecified()) out.append("(unspecified)");
    if (port != 0) {
        out.push_back(':');
        append_port_text(out, port);
    }
}

string address::to_string() const {
    string out;
    to_string(out);
    return out;
}

void address::host_text(string& out) const {
    if (!host.empty()) {
        out.append(host);
    } else if (!ipv6.is_unspecified()) {
        out.push_back('[');
        out.append(ipv6.to_text().view());
        out.push_back(']');
    } else {
        out.append(ipv4.to_text().view());
    }
}

void address::to_string_with_port(string& out) const {
    host_text(out);
    if (port != 0) {
        out.push_back(':');
        append_port_text(out, port);
    }
}

string address::address_text(array_const_ref<char> fallback) const {
    if (!host.empty()) return string(host);
    return address_text_2(fallback);
}

string address::address_text_2(array_const_ref<char> fallback) const {
    string out;
    if (!ipv6.is_unspecified())
        out.append(ipv6.to_text().view());
    else if (ipv4.value != 0)
        out.append(ipv4.to_text().view());
    else
        out.append(fallback);
    return out;
}

string address::bracketed_address_text(array_const_ref<char> fallback) const {
    string out;
    if (!ipv6.is_unspecified()) {
        out.push_back('[');
        out.append(ipv6.to_text().view());
        out.push_back(']');
    } else if (ipv4.value != 0) {
        out.append(ipv4.to_text().view());
    } else {
        out.append(fallback);
    }
    return out;
}

string& append_formatted(string& out, const address& value, array_const_ref<char>) {
    value.to_string(out);
    return out;
}

bool parse_port(uint16_t& out, array_const_ref<char> text) noexcept {
    uint64_t v = 0;
    if (!read_whole(v, 65535, text, 10)) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool parse_nonzero_port(uint16_t& out, array_const_ref<char> text) noexcept {
    uint16_t v = 0;
    if (!parse_port(v, text) || v == 0) return false;
    out = v;
    return true;
}

void append_port_text(string& out, uint16_t port) {
    fixed_string digits;
    digits.append_uint(port);
    out.append(digits.view());
}

}  // namespace network

// ---- log details of endpoints --------------------------------------------------------------------------

namespace incident {

custom& custom::set_detail_address(array_const_ref<char> key, const network::address& value) {
    scratch_.clear();
    value.to_string(scratch_);
    return set_detail(key, scratch_);
}

custom& custom::set_detail_host_port(array_const_ref<char> key, array_const_ref<char> pattern,
                                     const optional<network::address>& value) {
    if (value.has_value()) return set_detail_formatted(key, pattern, *value);
    return set_detail_formatted(key, pattern, array_const_ref<char>("nullptr"));
}

custom& custom::set_detail_sockaddr(array_const_ref<char> key, const sockaddr* value) {
    scratch_.clear();
    network::address::from_sockaddr(value).to_string(scratch_);
    return set_detail(key, scratch_);
}

custom& custom::set_detail_address_prefix(array_const_ref<char> key, array_const_ref<char> pattern,
                                          const sockaddr* prefix, uint8_t length) {
    scratch_.clear();
    array_const_ref<char> literal, spec;
    format::next_placeholder(literal, spec, pattern);
    format::append_literal(scratch_, literal);
    network::address::from_sockaddr(prefix).to_string(scratch_);
    scratch_.push_back('/');
    format::append_integer(scratch_, length, false, 1, {});
    format::append_rest(scratch_, pattern);
    return set_detail(key, scratch_);
}

}  // namespace incident

}  // namespace zel
