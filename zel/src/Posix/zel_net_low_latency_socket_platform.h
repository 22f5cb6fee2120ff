#pragma once
// The platform sockets of the low-latency socket model: non-blocking TCP and UDP sockets run by socket
// groups, each group one thread that waits on all its sockets and turns readiness into flag changes.
//
// `socket_group_manager` is a group as its users hold it (a value with one shared reference to the group's
// `shared` state). The records that the group thread and the platform socket objects share are nested in
// it and defined in their own headers: `socket_entry` (zel_net_low_latency_socket_platform_entry.h), the
// QoS marking of one socket, `qos_manager` with its `qos_holder` (zel_net_low_latency_socket_platform_qos.h),
// the group itself, `shared` (zel_net_low_latency_socket_platform_group.h), and the objects an owner holds
// (zel_net_low_latency_socket_platform_objects.h).
//
// The factories may be called from any thread. They never throw for a socket failure: a socket that could
// not be created at all gives a null value, one that failed to bind, connect or listen is returned in the
// error state with its errors recorded.

#include <cstdint>

#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_socket.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"

namespace zel::network::low_latency::platform {

class socket_group_manager {
public:
    class shared;
    struct socket_entry;
    class qos_manager;
    struct qos_holder;

    // The network settings the factories read (only the type-of-service map), under their lock.
    using settings = thread::guarded<communicator_options>;

    // Creates the group and starts its thread; raises "zel::thread::try_begin failed" when it cannot start.
    socket_group_manager();
    socket_group_manager(socket_group_manager&&) noexcept = default;
    socket_group_manager& operator=(socket_group_manager&&) noexcept = default;
    ~socket_group_manager();

    const shared_ptr<shared>& group() const noexcept { return shared_; }
    // Has the holder constructed on the group thread (at once when called there).
    void construct_object(background_object::holder& holder) const;

    // A UDP (or raw ICMP) socket bound to `local` when given and connected to `remote` (or joined to it
    // when it is a multicast group).
    static datagram_socket connect_datagram(const shared_ptr<shared>& group, const optional<address>* local,
                                            const optional<address>* remote, const datagram_socket_options& options,
                                            settings& settings);
    // A TCP socket bound to `local` when given, connecting to `remote`.
    static stream_socket connect_stream(const shared_ptr<shared>& group, const optional<address>* local,
                                        const optional<address>* remote, const stream_socket_options& options,
                                        settings& settings);
    // A UDP socket bound to `local`, not connected.
    static datagram_socket listen_datagram(const shared_ptr<shared>& group, const optional<address>* local,
                                           const datagram_socket_options& options, settings& settings);
    // A listening TCP socket on `group`; accepted sockets belong to `accepted_group`.
    static stream_socket::listener listen_stream(const shared_ptr<shared>& group, const optional<address>* local,
                                                 const stream_socket_options& options, settings& settings,
                                                 const shared_ptr<shared>& accepted_group);

    // How long unacknowledged data or connection attempts of new stream sockets are retried before the
    // connection fails (TCP_USER_TIMEOUT): 30000 ms. Tests lower it; 0 or less restores the default.
    static void set_retransmission_timeout_for_testing(int32_t ms) noexcept;

private:
    shared_ptr<shared> shared_;
};

}  // namespace zel::network::low_latency::platform
