#pragma once
// An IPv4 network written as an address with a prefix length ("10.0.0.0/8"), as the lists of known networks
// from which the UDP SIP channel accepts senders keep it, with its text form. The host bits of the address
// stay as written: nothing here masks them.

#include <cstdint>

#include "zel_array.h"

namespace zel::network {

struct ipv4_prefix {
    uint32_t address = 0;        // the first dotted component in the most significant byte
    int32_t prefix_length = 32;  // 32 is a single host

    // Appends the dotted address, then "/" and the prefix length unless it is 32; returns `out`.
    static string& to_text(const ipv4_prefix& prefix, string& out);
    // An address of exactly four components (decimal, octal after a leading 0, hexadecimal after 0x), optionally
    // in square brackets, then optionally "/" and a decimal length 0..32. False with `out` untouched otherwise.
    static bool parse(ipv4_prefix& out, array_const_ref<char> text);

    friend bool operator==(const ipv4_prefix&, const ipv4_prefix&) = default;
};

}  // namespace zel::network
