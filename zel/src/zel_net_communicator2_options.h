#pragma once
// The settings that travel from the clients of the networking core down to the platform sockets: the
// network settings that the socket hub owns and mirrors into the low-latency communicator, and the stream
// and datagram socket options a client hands over when it creates a socket. Plain records, copied whole.

#include <cstdint>

#include "zel_array.h"
#include "zel_net_address.h"
#include "zel_shared_ptr.h"
#include "zel_tls_options.h"

namespace zel::public_key_cryptography::pem {
struct binary_data;
}

namespace zel::network {

struct stream_socket_options {
    // Texts of the kinds: stream_protocol_name (zel_net_socket_error.h).
    enum : int32_t { protocol_unspecified = 0, protocol_sasl = 1, protocol_tcp = 2, protocol_tls = 3 };

    int32_t traffic_class = 0;  // key into the type-of-service map
    bool no_proxy = false;      // never route this socket through the hub's SOCKS4 proxy
    bool sniff = false;         // hand the socket's traffic to the communicator's sniffer
    int32_t protocol = protocol_unspecified;
    // TLS options for this socket instead of the hub's; null when the socket has none of its own.
    shared_ptr<const protocol::tls::options> tls_options;
    // The client certificate offered when the server asks; null when there is none.
    shared_ptr<const public_key_cryptography::pem::binary_data> client_certificate;
    int32_t max_write_size = 0x7FFFFFFF;  // largest byte count per send call, at least 1
    bool buffered = false;                // give the socket a send buffer
};

struct datagram_socket_options {
    // Texts of the kinds: datagram_protocol_name (zel_net_socket_error.h).
    enum : int32_t { protocol_unspecified = 0, protocol_icmp = 1, protocol_udp = 2 };

    int32_t traffic_class = 0;
    bool sniff = false;
    int32_t protocol = protocol_unspecified;
    bool fail_on_io_error = false;  // read and write failures put the socket into the error state
};

namespace low_latency {

// The network settings: DNS servers, the type-of-service byte of each traffic class and the TLS options of
// sockets that bring none of their own.
struct communicator_options {
    struct type_of_service_entry {
        int32_t traffic_class = 0;
        int32_t type_of_service = 0;
    };

    array<address> dns_servers;
    // Sorted ascending by traffic class, no class twice; the caller keeps the order.
    array<type_of_service_entry> type_of_service_map;
    // Defaults: TLS 1.2, 2048-bit RSA and DH moduli, the default suite and curve lists.
    protocol::tls::options tls_options;
};

}  // namespace low_latency

}  // namespace zel::network
