#pragma once
// The one factory through which the system opens low-latency sockets. Every operation names the socket
// group the new socket belongs to; sockets with the same group name share one group thread. The
// communicator keeps the network settings every socket needs, above all the type-of-service byte of each
// traffic class, and is shared (zel::shared_ptr) by everything that opens sockets through the socket hub.
// All operations may be called from any thread.

#include <cstdint>

#include "zel_array.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_socket.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"

namespace zel::network::low_latency {

class sniffer;

// The type-of-service byte of a traffic class in a map sorted by class; 0 when the class is absent.
int32_t type_of_service_in(const array<communicator_options::type_of_service_entry>& map,
                           int32_t traffic_class) noexcept;

class communicator {
public:
    communicator() = default;
    communicator(const communicator&) = delete;
    communicator& operator=(const communicator&) = delete;
    virtual ~communicator();

    // A stream socket connecting to `remote` (null on failure; the socket may come back in the error state).
    virtual stream_socket connect_stream(const optional<address>* local, const optional<address>* remote,
                                         const stream_socket_options& options, string&& group) = 0;
    // A listening stream socket; it lives on the group with the empty name, the sockets it accepts on `group`.
    virtual stream_socket::listener listen_stream(const optional<address>* local, const stream_socket_options& options,
                                                  string&& group) = 0;
    virtual datagram_socket connect_datagram(const optional<address>* local, const optional<address>* remote,
                                             const datagram_socket_options& options, string&& group) = 0;
    // A datagram socket bound to `local`, not connected.
    virtual datagram_socket listen_datagram(const optional<address>* local, const datagram_socket_options& options,
                                            string&& group) = 0;
    // Has the holder constructed on the named group's thread, as a socket of that group would.
    virtual void construct_object(background_object::holder& holder, string&& group) = 0;

    // Replaces the network settings as a whole; sockets created afterwards see them.
    void set_options(const communicator_options& options);
    communicator_options options();
    // The type-of-service byte of the traffic class, 0 when the map has none.
    int32_t type_of_service(int32_t traffic_class);
    shared_ptr<sniffer> get_sniffer();
    // Installs (null: removes) the sniffer that sniffing sockets opened afterwards report to.
    void install_sniffer(shared_ptr<sniffer> s);

protected:
    thread::guarded<communicator_options> settings_;
    thread::guarded<shared_ptr<sniffer>> sniffer_;
};

}  // namespace zel::network::low_latency
