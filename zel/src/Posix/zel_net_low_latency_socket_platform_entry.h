#pragma once
// The record behind every platform socket: the socket, the flag word the owner sees together with the
// platform's own state bits, the recorded errors and the owner's flags-changed callback. The platform
// socket objects act on it from the owners' threads and the group thread waits on it, changes its flags
// and closes it; `lock` guards `flags`, `errors` and `on_flags_changed`.
//
// An entry is owned by exactly one of the group's lists at a time: created by socket creation or accept,
// kept in the group's new entries, queued to start when its owner installs the callback, then active on
// the group thread until it is released and, in a later pass of that thread, closed and destroyed.

#include <cstdint>
#include <mutex>

#include "Posix/zel_net_address_platform.h"
#include "Posix/zel_net_low_latency_socket_platform.h"
#include "Posix/zel_net_low_latency_socket_platform_qos.h"
#include "Posix/zel_posix_fd.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_net_address.h"
#include "zel_net_low_latency_socket.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"

namespace zel::network::low_latency::platform {

struct socket_group_manager::socket_entry {
    // The public flags of the low-latency model.
    static constexpr uint32_t read_would_block = 0x00000001;
    static constexpr uint32_t write_would_block = 0x00000002;
    static constexpr uint32_t read_finished = 0x00000004;
    static constexpr uint32_t write_finished = 0x00000008;
    static constexpr uint32_t finishing_write = 0x00000010;  // never set by the platform sockets
    static constexpr uint32_t posted_flags_changed = 0x00000020;
    static constexpr uint32_t error = 0x00000040;
    // The platform's state bits (custom flags to the owner).
    static constexpr uint32_t write_interest = 0x02000000;    // a write or connect would block
    static constexpr uint32_t read_interest = 0x04000000;     // a read or accept would block
    static constexpr uint32_t registered = 0x08000000;        // the group thread took the entry over
    static constexpr uint32_t connect_pending = 0x10000000;   // a connect would block
    static constexpr uint32_t error_unreported = 0x20000000;  // a failure still to be notified
    static constexpr uint32_t released = 0x40000000;          // the owner let go while the thread held it
    static constexpr uint32_t closing = 0x80000000;           // the group thread closes it
    static constexpr uint32_t initial_flags = read_would_block | read_interest;

    socket_entry() noexcept = default;
    socket_entry(const socket_entry&) = delete;
    socket_entry& operator=(const socket_entry&) = delete;
    // Releases the callback, the errors and the QoS state, then closes the socket if it is still open.
    ~socket_entry();

    // Declared first so that it closes last; -1 once closed.
    posix::unique_fd socket;
    // Set by the connect step; reported as the remote endpoint.
    optional<address> remote;
    // make_sockaddr_in for an AF_INET socket, make_sockaddr_in6 for an AF_INET6 socket.
    win::make_sockaddr_function make_sockaddr = nullptr;
    auto_ptr<qos_holder> qos;
    // Stream sockets: the largest count per send call; 0 for datagram sockets.
    int32_t max_write_size = 0;
    // Datagram sockets: read and write failures put the socket into the error state.
    bool fail_on_io_error = false;
    std::mutex lock;
    uint32_t flags = initial_flags;
    error_stack errors;
    shared_ptr<flags_changed_callback> on_flags_changed;
    // Touched by the group thread only: the end of the peer's data (or of the connection) was reported once,
    // so the socket is no longer watched for it.
    bool close_reported = false;
};

}  // namespace zel::network::low_latency::platform
