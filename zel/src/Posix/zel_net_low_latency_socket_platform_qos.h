#pragma once
// QoS marking of one platform socket created with a non-zero type-of-service byte. The socket joins the
// flow of its traffic type (its SO_PRIORITY: 0 best effort, 1 background, 5 audio/video, 6 control) and
// its outgoing packets carry the DSCP value of the byte (type of service >> 2, written as DSCP << 2 with
// IP_TOS or IPV6_TCLASS). This happens once, on the first connect or the first datagram sent to an explicit
// destination; failures are logged and otherwise ignored, so the socket works unmarked.

#include <cstdint>
#include <mutex>

#include "Posix/zel_net_low_latency_socket_platform.h"
#include "zel_net_address.h"

namespace zel::network::low_latency::platform {

class socket_group_manager::qos_manager {
public:
    // Traffic types by the precedence bits (type of service & 0xE0).
    static constexpr int32_t traffic_type_best_effort = 0;  // 0x00
    static constexpr int32_t traffic_type_background = 1;   // 0x20
    static constexpr int32_t traffic_type_audio_video = 3;  // 0x40, 0x60, 0x80, 0xA0
    static constexpr int32_t traffic_type_control = 5;      // 0xC0, 0xE0

    explicit qos_manager(int32_t type_of_service) noexcept;
    qos_manager(const qos_manager&) = delete;
    qos_manager& operator=(const qos_manager&) = delete;

    // Puts the entry's socket into its flow and asks for the DSCP value, once: after the flow was joined,
    // later calls do nothing. A failure to join is logged and retried by the next call; a failure to set
    // the DSCP value is logged and not retried. The caller holds the QoS holder's lock.
    void handle_remote_address(socket_entry& entry, const address& remote);

    int32_t traffic_type() const noexcept { return traffic_type_; }
    // 0 until the socket joined its flow.
    int32_t flow_id() const noexcept { return flow_id_; }
    int32_t type_of_service() const noexcept { return type_of_service_; }

    static int32_t traffic_type_of(int32_t type_of_service) noexcept;
    // The socket priority of a traffic type (none needs CAP_NET_ADMIN).
    static int32_t priority_of(int32_t traffic_type) noexcept;

private:
    int32_t traffic_type_;
    int32_t flow_id_ = 0;
    int32_t type_of_service_;
};

// The QoS state of one socket entry, present only when its type-of-service byte is not 0.
struct socket_group_manager::qos_holder {
    explicit qos_holder(int32_t type_of_service) noexcept : manager(type_of_service) {}

    std::mutex lock;
    qos_manager manager;
};

}  // namespace zel::network::low_latency::platform
