#include "Posix/zel_net_address_platform.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace zel::network {

endpoint to_endpoint(const address& a) noexcept {
    endpoint e;
    e.ipv4 = a.ipv4.value;
    std::memcpy(e.ipv6, a.ipv6.words, sizeof e.ipv6);
    e.port = a.port;
    return e;
}

address address::from_sockaddr(const sockaddr* socket_address) noexcept {
    address result;
    if (socket_address->sa_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, socket_address, sizeof a);
        result.port = ntohs(a.sin6_port);
        ipv6_address v6;
        for (int i = 0; i < 8; ++i) {
            uint16_t word;
            std::memcpy(&word, a.sin6_addr.s6_addr + 2 * i, 2);
            v6.words[i] = ntohs(word);
        }
        if (!v6.to_ipv4_mapped(result.ipv4)) result.ipv6 = v6;
    } else if (socket_address->sa_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, socket_address, sizeof a);
        result.port = ntohs(a.sin_port);
        result.ipv4.value = ntohl(a.sin_addr.s_addr);
    }
    return result;
}

}  // namespace zel::network

namespace zel::win {

void make_sockaddr_in(const zel::network::address& a, zel::network::socket_address& out) noexcept {
    out.from_endpoint_v4(zel::network::to_endpoint(a));
}

void make_sockaddr_in6(const zel::network::address& a, zel::network::socket_address& out) noexcept {
    out.from_endpoint_v6(zel::network::to_endpoint(a));
}

}  // namespace zel::win
