#pragma once
// The hub's callback sockets over low-latency sockets (TCP and UDP): each wraps one low-latency socket
// opened through the low-latency communicator and turns its flag changes into state, read and write
// notifications posted to the owner's loop. A connect that has not completed after 15 s fails with
// "Timed out.". Also the sniffing wrappers, which hand a copy of every transferred payload to the sniffer
// installed in the low-latency communicator.
//
// Everything runs on the thread of the hub's loop, except the sniffer, which is called on the thread that
// reads or writes the sniffing socket.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_net_communicator2.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_low_latency_socket.h"
#include "zel_optional.h"

namespace zel::network {

namespace low_latency {

class sniffer {
public:
    struct record {
        int32_t protocol = 0;           // 0 stream, 1 datagram
        const void* socket = nullptr;   // identity of the sniffing socket; never dereferenced
        int64_t time = 0;               // microseconds since 1970-01-01 UTC
        optional<address> source;       // sender of the bytes
        optional<address> destination;  // receiver of the bytes
        array<unsigned char> data;
    };

    virtual ~sniffer();
    virtual void on_packet(record&& r) = 0;
};

// Installs (or, with null, removes) the sniffer of the communicator's sniffing sockets.
void set_sniffer(communicator& comm, shared_ptr<sniffer> s);

// The socket unchanged when the options do not ask for sniffing, it is empty or no sniffer is installed;
// otherwise the socket wrapped so that the sniffer sees its traffic.
stream_socket sniff_stream(communicator& comm, const stream_socket_options& options, stream_socket&& s);
datagram_socket sniff_datagram(communicator& comm, const datagram_socket_options& options, datagram_socket&& s);

}  // namespace low_latency

namespace hidden {

template <class Traits>
class low_latency_callback_socket;
struct stream_traits;
struct datagram_traits;

}  // namespace hidden

}  // namespace zel::network

namespace zel::network::hidden {

// The state machine the TCP and UDP sockets share.
template <class Traits>
class low_latency_callback_socket : public socket {
public:
    using ll_socket = typename Traits::ll_socket;
    using socket_options = typename Traits::options;

    static constexpr int32_t connect_timeout_ms = 15000;

    low_latency_callback_socket(shared_ptr<low_latency::communicator> comm, const socket_options& o,
                                const message::source& source, shared_ptr<message::dispatcher> dispatcher);
    ~low_latency_callback_socket() override;

    int32_t open(socket_callback&& observer, int32_t id) override;
    void bind(const address& local) override;
    void connect(const address& remote) override;
    void disconnect() override;
    void request_write(socket_callback&& callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void request_read(socket_callback&& callback) override;
    int32_t read(array_ref<unsigned char> bytes) override;
    message::source& message_source() override { return state_source_; }
    socket_state state() override { return state_; }
    void error(error_stack& out) override { out.append_copies(errors_); }
    int32_t id() override { return id_; }
    bool local_endpoint(address& out) override;
    void set_traffic_observer(traffic_callback&& observer) override { traffic_ = std::move(observer); }

    // A layer over a low-level socket (TLS over a TCP stream) for the remote it serves; null when it could
    // not be built.
    using layer = zel::callback<ll_socket(ll_socket&& s, const address& remote)>;
    // Puts the layer over the connected stream at once (TLS over a stream a proxy granted); a layer that
    // cannot be built fails the socket.
    void add_layer(const layer& l, const address& remote);

protected:
    // Put over every new low-level socket before it is used; the remote is the address given to connect.
    // Empty: the socket is used as it comes.
    layer layer_;

private:
    struct connect_info {
        connect_info(shared_ptr<low_latency::communicator> c, const socket_options& o, const message::source& s)
            : comm(std::move(c)), options(o), source(s) {}
        shared_ptr<low_latency::communicator> comm;
        socket_options options;
        address local;
        message::source source;
    };

    bool set_state(socket_state next);
    void fail(int32_t code, const error_domain& domain, array_const_ref<char> note,
              const location& where = location::current());
    void on_flags();
    void post_ready();
    void request(auto_ptr<message>& pending, socket_callback&& callback);

    socket_state state_ = socket_state::invalid;
    ll_socket socket_;
    low_latency::simple_flags_changed::handle subscription_;
    int32_t id_ = 0;
    traffic_callback traffic_;
    error_stack errors_;
    auto_ptr<message> template_;
    message::source state_source_;
    message::source io_source_;
    auto_ptr<message> pending_write_;
    auto_ptr<message> pending_read_;
    auto_ptr<connect_info> connect_info_;
    shared_ptr<message::dispatcher> dispatcher_;
};

struct stream_traits {
    using ll_socket = low_latency::stream_socket;
    using options = stream_socket_options;
};
struct datagram_traits {
    using ll_socket = low_latency::datagram_socket;
    using options = datagram_socket_options;
};

extern template class low_latency_callback_socket<stream_traits>;
extern template class low_latency_callback_socket<datagram_traits>;

}  // namespace zel::network::hidden

namespace zel::network {

class communicator2::tcp_socket final : public hidden::low_latency_callback_socket<hidden::stream_traits> {
public:
    using low_latency_callback_socket::low_latency_callback_socket;
};

// A TLS stream: TLS over a plain TCP stream, started at once; the sniffer sees the encrypted bytes. The
// hub's certificate hand-off judges the server for the name it was asked to connect to.
class communicator2::tls_socket2 final : public hidden::low_latency_callback_socket<hidden::stream_traits> {
public:
    tls_socket2(communicator2& hub, const stream_socket_options& o, const message::source& source,
                shared_ptr<message::dispatcher> dispatcher);
    // TLS over a stream with the hub's settings and certificate hand-off for these options.
    static layer tls_layer(communicator2& hub, const stream_socket_options& o);
};

class communicator2::udp_socket final : public hidden::low_latency_callback_socket<hidden::datagram_traits> {
public:
    using low_latency_callback_socket::low_latency_callback_socket;
};

}  // namespace zel::network
