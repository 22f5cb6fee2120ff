#pragma once
// The shared vocabulary of the networking core: the error domain "ZEL-SOCKET" in which sockets report
// their failures, and the texts of socket states and stream and datagram protocol kinds that appear in
// logs and error notes. Codes and texts are fixed: owners and settings files see them.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_platform_error.h"

namespace zel::network {

namespace socket_error {

enum code : int32_t {
    general = 0,                              // "General": a socket was not created or opened
    address_in_use = 1,                       // "Address In Use"
    address_not_available = 2,                // "Address Not Available"
    bad_server_certificate = 3,               // "Bad Server Certificate"
    cannot_connect = 4,                       // "Cannot Connect": refused, failed or timed-out connect
    connection_reset = 5,                     // "Connection Reset"
    host_name_not_found = 6,                  // "Host Name Not Found"
    host_unreachable = 7,                     // "Host Unreachable"
    network_unreachable = 8,                  // "Network Unreachable"
    unacceptable_security_level = 9,          // "Unacceptable Security Level"
    unsatisfiable_interface_constraint = 10,  // "Unsatisfiable Interface Constraint"
};

// "ZEL-SOCKET"; any code outside the table has the text "!!!". One instance for the process.
class _domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override;
    void message(string& out, int32_t code) const override;
};

const error_domain& domain() noexcept;
// {code, the socket error domain}.
win::error_value make_error(int32_t code) noexcept;

}  // namespace socket_error

// "Invalid", "Not Connected", "Looking Up", "Connecting", "Connected", "Disconnecting", "Disconnected",
// "Error" for 0-7; "!!!" otherwise.
array_const_ref<char> socket_state_name(int32_t state) noexcept;
// "Unspecified", "SASL", "TCP", "TLS" for 0-3; "!!!" otherwise.
array_const_ref<char> stream_protocol_name(int32_t protocol) noexcept;
// "Unspecified", "ICMP", "UDP" for 0-2; "!!!" otherwise.
array_const_ref<char> datagram_protocol_name(int32_t protocol) noexcept;

}  // namespace zel::network
