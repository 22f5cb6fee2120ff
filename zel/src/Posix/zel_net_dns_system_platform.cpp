// getaddrinfo for the system resolver's worker thread.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "zel_net_dns_system.h"

namespace zel::network::system::dns::platform {

bool lookup(const char* name, bool ipv6, response& out, const server::worker_base& cancelled) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = ipv6 ? AF_INET6 : AF_INET;
    // One socket type, or each address comes once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, "0", &hints, &list) != 0) return false;
    if (!cancelled.is_cancelled()) {
        for (const addrinfo* e = list; e != nullptr; e = e->ai_next) {
            if (e->ai_family == AF_INET && e->ai_addr != nullptr) {
                const uint32_t v = ntohl(reinterpret_cast<const sockaddr_in*>(e->ai_addr)->sin_addr.s_addr);
                if (v == 0) continue;
                if (!out.ipv4) out.ipv4.reset(new array<records::a::record>());
                out.ipv4->push_back({-1, v});
            } else if (e->ai_family == AF_INET6 && e->ai_addr != nullptr) {
                const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(e->ai_addr)->sin6_addr.s6_addr;
                records::aaaa::record r;
                bool zero = true;
                for (int i = 0; i < 8; ++i) {
                    r.address[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
                    zero = zero && r.address[i] == 0;
                }
                if (zero) continue;
                if (!out.ipv6) out.ipv6.reset(new array<records::aaaa::record>());
                out.ipv6->push_back(r);
            }
        }
    }
    freeaddrinfo(list);
    return true;
}

}  // namespace zel::network::system::dns::platform
