#pragma once
// The platform communicator: opens sockets on socket groups kept by name. A group is created by the first
// lookup of its name and lives while the table or anything else (a socket, a pending background object)
// references it; once only the table holds it, the next lookup of another name stops it.

#include <mutex>
#include <utility>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform.h"
#include "zel_net_low_latency_communicator.h"

namespace zel::network::low_latency::platform {

class communicator final : public low_latency::communicator {
public:
    communicator() = default;
    // Stops the groups nothing else references; the others run until their last socket is gone.
    ~communicator() override;

    stream_socket connect_stream(const optional<address>* local, const optional<address>* remote,
                                 const stream_socket_options& options, string&& group) override;
    stream_socket::listener listen_stream(const optional<address>* local, const stream_socket_options& options,
                                          string&& group) override;
    datagram_socket connect_datagram(const optional<address>* local, const optional<address>* remote,
                                     const datagram_socket_options& options, string&& group) override;
    datagram_socket listen_datagram(const optional<address>* local, const datagram_socket_options& options,
                                    string&& group) override;
    void construct_object(background_object::holder& holder, string&& group) override;

    // The named group, created when absent, as a reference taken under the table's lock, so a concurrent
    // lookup of another name cannot stop it before the caller uses it. Groups only the table references
    // are dropped first, except the one named `*keep` when given.
    shared_ptr<socket_group_manager::shared> group(array_const_ref<char> name,
                                                   const array_const_ref<char>* keep = nullptr);

private:
    std::mutex groups_lock_;
    // Sorted by name, byte by byte, a shorter name first when it is a prefix of the other.
    std::vector<std::pair<string, socket_group_manager>> groups_;
};

}  // namespace zel::network::low_latency::platform
