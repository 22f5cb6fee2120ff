// Endpoint and address texts from outside (settings, DNS answers, protocol headers): whatever parses
// prints to a text that parses back to the same value.
#include <cstdint>
#include <cstdlib>

#include "zel_net_address.h"

namespace {

using zel::array_const_ref;
using zel::network::address;
using zel::network::ipv4_address;
using zel::network::ipv6_address;

bool has(const zel::string& s, char c) {
    for (char x : s)
        if (x == c) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));

    ipv6_address v6;
    if (ipv6_address::parse(v6, text)) {
        const auto printed = v6.to_text();
        ipv6_address again;
        if (!ipv6_address::parse(again, printed.view()) || !again.equals(v6)) std::abort();
    }

    for (bool strict : {true, false}) {
        ipv4_address v4;
        if (ipv4_address::parse(v4, text, strict)) {
            const auto printed = v4.to_text();
            ipv4_address again;
            if (!ipv4_address::parse(again, printed.view(), true) || !(again == v4)) std::abort();
        }

        // A numeric endpoint, or a host name without ':' that is not itself bracketed, prints as host and
        // port and parses back to the same record.
        const address a = address::parse(text, 5060, strict);
        const bool bracketed_host = a.host.size() >= 2 && a.host[0] == '[' && a.host[a.host.size() - 1] == ']';
        if (has(a.host, ':') || bracketed_host) continue;
        zel::string printed;
        a.to_string_with_port(printed);
        if (!(address::parse(printed, 0, strict) == a)) std::abort();
        zel::string logged;
        a.to_string(logged);
    }
    return 0;
}
