#pragma once
// The socket addresses of endpoint records: an address as the numeric endpoint of the socket layer, and
// the two writers a socket uses for its family. Reentrant; the buffers belong to the callers.

#include "Posix/zel_net_platform.h"
#include "zel_net_address.h"

namespace zel::network {

// The numeric part of the address (texts are dropped).
endpoint to_endpoint(const address& a) noexcept;

}  // namespace zel::network

namespace zel::win {

// Writes an address as the socket address of one family into a zero-filled buffer.
using make_sockaddr_function = void (*)(const zel::network::address& a, zel::network::socket_address& out) noexcept;

// AF_INET with the port and the IPv4 address (the IPv6 address is not used).
void make_sockaddr_in(const zel::network::address& a, zel::network::socket_address& out) noexcept;
// AF_INET6 with the port and the IPv6 address or, when that is unspecified and the IPv4 address is not 0,
// the IPv4-mapped form ::ffff:a.b.c.d, as dual-stack sockets need.
void make_sockaddr_in6(const zel::network::address& a, zel::network::socket_address& out) noexcept;

}  // namespace zel::win
