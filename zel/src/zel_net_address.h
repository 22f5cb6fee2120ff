#pragma once
// Network endpoints: the address record that every networking part and every protocol above it passes
// around (a host name, a resolved IPv4 and/or IPv6 address, a port), the two address value types inside
// it, their parsers and printers.
//
// Guarantees: the parsers work on the caller's text, never throw and leave the output of a failed IPv4 or
// IPv6 parse untouched; the endpoint parser cannot fail (what is neither IPv4 nor IPv6 is a host name).
// The two address printers write into fixed-capacity texts on the caller's stack and allocate nothing.
// IPv6 addresses print in full: eight upper-case hexadecimal groups, never compressed.

#include <cstdint>

#include "zel_array.h"
#include "zel_number.h"

struct sockaddr;

namespace zel {

// The whole text is a decimal number 0..4294967295 (an optional leading '+').
bool parse_uint32_exact(uint32_t& value, array_const_ref<char> text) noexcept;

namespace network {

namespace address_detail {
// A fixed-capacity text with a 32-bit length, built zero-filled; its destructor sets every character
// byte to zero and the length to 0x7FFFFFFF. Appending past the capacity raises "Requested capacity too
// large".
template <int32_t Capacity>
class wiped_text : public fixed_text_buffer<char, Capacity> {
public:
    wiped_text() noexcept = default;
    wiped_text(const wiped_text&) noexcept = default;
    wiped_text& operator=(const wiped_text&) noexcept = default;
    ~wiped_text();

    void append(array_const_ref<char> text) {
        for (char c : text) this->push(c);
    }
    void append(char c) { this->push(c); }
};
extern template class wiped_text<15>;
extern template class wiped_text<40>;
}  // namespace address_detail

// Room for "255.255.255.255".
using ipv4_text = address_detail::wiped_text<15>;
// Room for eight groups of four digits and seven colons, and one spare character.
using ipv6_text = address_detail::wiped_text<40>;

// An IPv4 address in host byte order: the first dotted component is the most significant byte. 0 means
// that no IPv4 address is present.
struct ipv4_address {
    uint32_t value = 0;

    // The dotted text with '.' as separator (see parse_dotted).
    static bool parse(ipv4_address& out, array_const_ref<char> text, bool strict) noexcept;
    // Up to four numbers in C notation ("0x" hexadecimal, a leading "0" octal, else decimal; an optional
    // '+'), separated by `separator`. Four numbers are bytes; with `strict` unset the short forms a.b.c
    // (c 16 bits), a.b (b 24 bits) and a (32 bits) are accepted too, and a trailing separator is ignored.
    static bool parse_dotted(ipv4_address& out, array_const_ref<char> text, char separator, bool strict) noexcept;

    // Dotted decimal, most significant byte first, no leading zeros; 0 gives "0.0.0.0".
    ipv4_text to_text() const;

    friend bool operator==(const ipv4_address&, const ipv4_address&) = default;
};

// An IPv6 address as eight 16-bit words in host byte order, word 0 being the first group of the text
// form. All words 0 (the unspecified address) means that no IPv6 address is present.
struct ipv6_address {
    uint16_t words[8] = {};

    bool is_unspecified() const noexcept;
    bool equals(const ipv6_address& other) const noexcept;

    // The text with ':' between groups and '.' in a dotted IPv4 tail (see parse_with).
    static bool parse(ipv6_address& out, array_const_ref<char> text) noexcept;
    // Groups of hexadecimal digits (each at most 0xFFFF, leading zeros and a '+' allowed) separated by
    // `colon`, at most one "::" standing for the zero words between, optionally ending in four decimal
    // parts separated by `dot` that give the last two words.
    static bool parse_with(ipv6_address& out, array_const_ref<char> text, char dot, char colon) noexcept;

    // The eight words in upper-case hexadecimal without leading zeros, joined by ':'.
    ipv6_text to_text() const;

    // ::ffff:a.b.c.d.
    static ipv6_address from_ipv4_mapped(ipv4_address ipv4) noexcept;
    // True, with the embedded IPv4 address, when this is ::ffff:a.b.c.d; `out` is untouched otherwise.
    bool to_ipv4_mapped(ipv4_address& out) const noexcept;
    // True, with the IPv4 address of the last two groups, for an address under the NAT64 well-known prefix
    // 64:ff9b::/96.
    bool to_ipv4_well_known_prefix(ipv4_address& out) const noexcept;

    friend bool operator==(const ipv6_address& a, const ipv6_address& b) noexcept { return a.equals(b); }
};

// An endpoint: any combination of host name, IPv4 and IPv6 address, with a port (0 = none). A plain value,
// copied, moved and swapped field by field.
struct address {
    string host;         // empty when the endpoint is numeric
    ipv4_address ipv4;   // 0 when absent
    ipv6_address ipv6;   // unspecified when absent
    uint16_t port = 0;   // 0 = no port given
    string server_name;  // a related name that travels with the address (the TLS server name where one
                         // is set); only copied and compared here, empty after parsing and conversion

    address() noexcept = default;
    address(const address&) = default;
    address(address&&) noexcept = default;
    address& operator=(const address&) = default;
    address& operator=(address&&) noexcept = default;
    ~address();

    void swap(address& other) noexcept;

    // Every field equal, both texts included.
    friend bool operator==(const address& a, const address& b) noexcept;
    // True when this ipv4 is not 0 and equals the other's, else when this ipv6 is specified and equals the
    // other's. Texts and ports are not looked at.
    bool same_address(const address& other) const noexcept;

    // "host:port", "a.b.c.d:port", "[v6]:port", a bare address or host name. Parse with ':' and '[' ']'.
    static address parse(array_const_ref<char> text, uint16_t default_port, bool strict_ipv4);
    // A port after the last `separator` is taken when the text begins with `open` and the separator follows
    // `close`, or when the text has exactly one separator; a port text that is malformed, out of range or 0
    // keeps `default_port` and is still cut off. Then the rest, without one pair of square brackets, is
    // read as IPv4, else as IPv6, else it is the host name (without one pair of `open`/`close`).
    static address parse_with(array_const_ref<char> text, uint16_t default_port, char separator, char open, char close,
                              bool strict_ipv4);

    // From an AF_INET or AF_INET6 socket address; an IPv4-mapped IPv6 address gives ipv4. Any other family
    // gives the empty record. The IPv6 flow information and scope id are not kept.
    static address from_sockaddr(const sockaddr* socket_address) noexcept;

    // Appends host, then "/" a.b.c.d, then "/[v6]" (each "/" only after something), "(unspecified)" when
    // none of the three is there, then ":port" when the port is not 0: "proxy.lan/192.0.2.7:5060".
    void to_string(string& out) const;
    string to_string() const;
    // Appends the host; else "[v6]" when ipv6 is specified; else the IPv4 text (also "0.0.0.0").
    void host_text(string& out) const;
    // host_text, then ":port" when the port is not 0.
    void to_string_with_port(string& out) const;
    // The host; else the IPv6 text; else the IPv4 text; else the fallback.
    string address_text(array_const_ref<char> fallback) const;
    // The IPv6 text; else the IPv4 text; else the fallback (the host is ignored).
    string address_text_2(array_const_ref<char> fallback) const;
    // "[v6]"; else the IPv4 text; else the fallback.
    string bracketed_address_text(array_const_ref<char> fallback) const;
};

inline void swap(address& a, address& b) noexcept { a.swap(b); }

// "%{}" prints address::to_string.
string& append_formatted(string& out, const address& value, array_const_ref<char> spec);

// The whole text is a decimal number 0..65535.
bool parse_port(uint16_t& out, array_const_ref<char> text) noexcept;
// As parse_port, and false for 0.
bool parse_nonzero_port(uint16_t& out, array_const_ref<char> text) noexcept;
// Appends the decimal text of the port.
void append_port_text(string& out, uint16_t port);

}  // namespace network
}  // namespace zel
