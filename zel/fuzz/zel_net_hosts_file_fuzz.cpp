// Hosts files as the system keeps them (any bytes): every entry the line parser accepts has a name and
// one of its two addresses, and parsing the same bytes again gives the same table.
#include <cstdint>
#include <cstdlib>

#include "zel_net_hosts_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::array_const_ref<char> bytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    zel::array<zel::network::address> table, again;
    zel::network::hosts_file_reader::parse(bytes, table);
    zel::network::hosts_file_reader::parse(bytes, again);
    if (table.size() != again.size()) std::abort();
    for (int32_t i = 0; i < table.size(); ++i) {
        const zel::network::address& e = table[i];
        if (e.host.empty() || e.port != 0) std::abort();
        if (!(e.ipv4 == again[i].ipv4) || !(e.ipv6 == again[i].ipv6) || !(e.host == again[i].host)) std::abort();
        for (char c : e.host)
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '#') std::abort();
    }
    return 0;
}
