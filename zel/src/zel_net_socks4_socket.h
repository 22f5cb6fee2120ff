#pragma once
// A callback socket that reaches its remote address through a SOCKS4 proxy. It wraps another callback
// socket, the inner one, which carries the plain stream to the proxy (a TCP socket; a TLS session for the
// remote is started over this socket once the proxy granted the connection, never under it): it connects
// the inner socket to the proxy, resolving the proxy's name first when only a name is known, writes the
// SOCKS4 CONNECT request (SOCKS4a when the remote is known by name only) and reads the proxy's 8-byte
// reply. Its owner sees one socket that becomes Connected only when the proxy granted the connection;
// from then on reads and writes go to the inner socket.
//
// A proxy that does not answer within 30 s of the request fails the socket with "Cannot Connect". Errors
// are final; the first one recorded is the socket's own, followed by the inner socket's entries.
//
// Everything runs on the thread of the inner socket's loop; no locks.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_handle2.h"
#include "zel_net_socket.h"

namespace zel::network {

class socks4_socket final : public socket {
public:
    // The IPv4 addresses of a name, or null when the name could not be resolved.
    using name_answer = callback<void(const array<ipv4_address>* addresses)>;
    // Starts an A query for the host name; the handle withdraws it when released. An empty handle means
    // the query could not be started.
    using name_query = callback<handle2(array_const_ref<char> host_name, name_answer&& done)>;

    // Runs once the proxy granted the connection, before the socket reports Connected, with the target;
    // the inner socket may put a layer (TLS for the target) over its stream there.
    using granted_hook = callback<void(const address& target)>;

    static constexpr int32_t reply_timeout_ms = 30000;
    static constexpr int32_t reply_size = 8;

    // `query` resolves the proxy's name when the proxy address has no IPv4 address; without one such a
    // proxy cannot be reached.
    socks4_socket(auto_ptr<socket> inner, const address& proxy, array_const_ref<char> user_id,
                  name_query query = name_query());
    ~socks4_socket() override;

    // The CONNECT request for a target: version 4, command 1, port, IPv4 address (0.0.0.1 when the target
    // has none), user id, 0, and for such a target its host name and 0.
    void on_granted(granted_hook hook) { granted_ = std::move(hook); }

    static void build_request(array<unsigned char>& out, const address& target, array_const_ref<char> user_id);

    int32_t open(socket_callback&& observer, int32_t id) override;
    void bind(const address& local) override;
    void connect(const address& remote) override;
    void disconnect() override;
    void request_write(socket_callback&& callback) override;
    int32_t write(array_const_ref<unsigned char> bytes) override;
    void request_read(socket_callback&& callback) override;
    int32_t read(array_ref<unsigned char> bytes) override;
    message::source& message_source() override;
    socket_state state() override { return state_; }
    void error(error_stack& out) override;
    int32_t id() override;
    bool local_endpoint(address& out) override;
    void set_traffic_observer(traffic_callback&& observer) override;

private:
    bool set_state(socket_state next);
    void fail(int32_t code, const error_domain& domain, array_const_ref<char> note,
              const location& where = location::current());
    void bad_state(const location& where = location::current());
    void dns_a_done(const array<ipv4_address>* addresses);
    void inner_state_changed(int32_t);
    void send_request();
    void read_reply(int32_t);

    name_query query_;
    granted_hook granted_;
    handle2 dns_query_;
    socket_state state_ = socket_state::invalid;
    error_stack last_error_;  // at most one entry: the first error recorded
    auto_ptr<socket> inner_;
    address proxy_;
    string user_id_;
    socket_callback owner_observer_;
    auto_ptr<message> notification_;
    message::source source_;
    message::source timer_;  // the reply time-out; apart from source_, which each state change empties
    address target_;
    array<unsigned char> reply_;
};

}  // namespace zel::network
