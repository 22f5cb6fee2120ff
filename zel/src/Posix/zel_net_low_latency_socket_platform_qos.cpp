#include "Posix/zel_net_low_latency_socket_platform_qos.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "zel_incident.h"
#include "zel_platform_error.h"

namespace zel::network::low_latency::platform {

namespace {

void log_failure(int32_t type_of_service, array_const_ref<char> reason, int32_t error_number,
                 const location& where = location::current()) {
    if (auto s = incident::debug_general(where)) {
        s.append_message(
            "zel::network::low_latency::platform::socket_group_manager::qos_manager::handle_remote_address\n"
            "Failed to set TOS byte for socket.");
        s.set_detail_int("Type of Service", "%{}", type_of_service);
        s.set_detail("Reason", reason);
        s.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
}

// 0 or the error number of the call.
int32_t set_int_option(int fd, int level, int name, int value) noexcept {
    return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

socket_group_manager::qos_manager::qos_manager(int32_t type_of_service) noexcept
    : traffic_type_(traffic_type_of(type_of_service)), type_of_service_(type_of_service) {}

int32_t socket_group_manager::qos_manager::traffic_type_of(int32_t type_of_service) noexcept {
    switch (type_of_service & 0xE0) {
        case 0x00:
            return traffic_type_best_effort;
        case 0x20:
            return traffic_type_background;
        case 0xC0:
        case 0xE0:
            return traffic_type_control;
        default:
            return traffic_type_audio_video;
    }
}

int32_t socket_group_manager::qos_manager::priority_of(int32_t traffic_type) noexcept {
    switch (traffic_type) {
        case traffic_type_background:
            return 1;
        case traffic_type_audio_video:
            return 5;
        case traffic_type_control:
            return 6;
        default:
            return 0;
    }
}

void socket_group_manager::qos_manager::handle_remote_address(socket_entry& entry, const address& remote) {
    if (flow_id_ != 0) return;
    socket_address destination;
    entry.make_sockaddr(remote, destination);
    const int fd = entry.socket.get();

    // The DSCP value goes first: setting IP_TOS also resets the socket priority, which the flow sets after
    // it. An IPv6 socket sending to an IPv4-mapped destination marks with IP_TOS.
    const int dscp_byte = (type_of_service_ >> 2) << 2;
    int32_t dscp_error = 0;
    array_const_ref<char> dscp_reason;
    if (destination.family() == AF_INET6) {
        dscp_error = set_int_option(fd, IPPROTO_IPV6, IPV6_TCLASS, dscp_byte);
        dscp_reason = "setsockopt(IPV6_TCLASS) failed";
        if (dscp_error == 0 && remote.ipv6.is_unspecified() && remote.ipv4.value != 0) {
            dscp_error = set_int_option(fd, IPPROTO_IP, IP_TOS, dscp_byte);
            dscp_reason = "setsockopt(IP_TOS) failed";
        }
    } else {
        dscp_error = set_int_option(fd, IPPROTO_IP, IP_TOS, dscp_byte);
        dscp_reason = "setsockopt(IP_TOS) failed";
    }

    if (const int32_t e = set_int_option(fd, SOL_SOCKET, SO_PRIORITY, priority_of(traffic_type_)); e != 0) {
        log_failure(type_of_service_, "setsockopt(SO_PRIORITY) failed", e);
        return;
    }
    flow_id_ = 1;
    if (dscp_error != 0) log_failure(type_of_service_, dscp_reason, dscp_error);
}

}  // namespace zel::network::low_latency::platform
