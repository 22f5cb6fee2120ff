#include "zel_net_socket_error.h"

namespace zel::network {

namespace {

template <size_t N>
array_const_ref<char> name_of(int32_t value, const char* const (&names)[N]) noexcept {
    if (value < 0 || value >= static_cast<int32_t>(N)) return "!!!";
    return names[value];
}

constexpr const char* socket_error_texts[] = {
    "General",
    "Address In Use",
    "Address Not Available",
    "Bad Server Certificate",
    "Cannot Connect",
    "Connection Reset",
    "Host Name Not Found",
    "Host Unreachable",
    "Network Unreachable",
    "Unacceptable Security Level",
    "Unsatisfiable Interface Constraint",
};

constexpr const char* socket_state_names[] = {"Invalid",   "Not Connected", "Looking Up",   "Connecting",
                                              "Connected", "Disconnecting", "Disconnected", "Error"};
constexpr const char* stream_protocol_names[] = {"Unspecified", "SASL", "TCP", "TLS"};
constexpr const char* datagram_protocol_names[] = {"Unspecified", "ICMP", "UDP"};

}  // namespace

namespace socket_error {

array_const_ref<char> _domain::name() const noexcept { return "ZEL-SOCKET"; }

void _domain::message(string& out, int32_t code) const { out.append(name_of(code, socket_error_texts)); }

const error_domain& domain() noexcept {
    static const _domain instance;
    return instance;
}

win::error_value make_error(int32_t code) noexcept { return win::error_value{code, &domain()}; }

}  // namespace socket_error

array_const_ref<char> socket_state_name(int32_t state) noexcept { return name_of(state, socket_state_names); }

array_const_ref<char> stream_protocol_name(int32_t protocol) noexcept {
    return name_of(protocol, stream_protocol_names);
}

array_const_ref<char> datagram_protocol_name(int32_t protocol) noexcept {
    return name_of(protocol, datagram_protocol_names);
}

}  // namespace zel::network
