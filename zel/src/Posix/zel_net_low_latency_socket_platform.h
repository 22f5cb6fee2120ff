#pragma once
// The platform sockets of the low-latency socket model: non-blocking TCP and UDP sockets run by socket
// groups, each group one thread that waits on all its sockets and turns readiness into flag changes.
//
// `socket_group_manager` is a group as its users hold it (a value with one shared reference to the group's
// `shared` state). The records that the group thread and the platform socket objects share are nested in
// it and defined in their own headers: `socket_entry` (zel_net_low_latency_socket_platform_entry.h) and the
// QoS marking of one socket, `qos_manager` with its `qos_holder` (zel_net_low_latency_socket_platform_qos.h).

namespace zel::network::low_latency::platform {

class socket_group_manager {
public:
    class shared;
    struct socket_entry;
    class qos_manager;
    struct qos_holder;
};

}  // namespace zel::network::low_latency::platform
