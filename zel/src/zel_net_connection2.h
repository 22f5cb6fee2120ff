#pragma once
// The stream connection that older protocol code keeps as a member: one TCP connection to a host, opened
// through the socket hub and addressed there by a socket id. It adds a small state machine (Not
// Connected, Connecting, Connected, with the reason of the last drop), an error stack of the current
// attempt and three one-shot notifications for its owner: state changed, can read, can write. Each
// notification is delivered at most once; the owner installs the next one, usually from its callback,
// and then reads the state, reason and errors from the connection.
//
// Runs on the thread of the hub's loop; no locks. The hub outlives the connection; destroying the
// connection closes its socket and delivers nothing queued for the owner.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_message.h"
#include "zel_net_communicator2.h"

namespace zel::network {

class connection2 {
public:
    enum state_t : int32_t { not_connected = 0, connecting = 1, connected = 2, disconnecting = 3 };
    // Why the connection last dropped to Not Connected.
    enum reason_t : int32_t { disconnected = 0, disconnected_by_peer = 1, error_reason = 2 };

    // `id` is passed back in every notification.
    connection2(communicator2& comm, int32_t id);
    connection2(const connection2&) = delete;
    connection2& operator=(const connection2&) = delete;
    ~connection2();

    // Opens a new socket (closing the one before) and connects it; the outcome arrives as state
    // notifications. A local address with an IPv4 address, a specified IPv6 address or a port is bound.
    void connect(const address& local, const address& remote, const stream_socket_options& options);
    // The next state change notifies `callback` with the id; replaces a notification still held.
    void set_state_observer(socket_callback&& callback);
    // One notification when the connection can be read (written); asked of the hub once connected.
    void request_read(socket_callback&& callback);
    void request_write(socket_callback&& callback);
    // Bytes read or taken; 0 when not connected or nothing is available.
    int32_t read(array_ref<unsigned char> bytes);
    int32_t write(array_const_ref<unsigned char> bytes);
    // Connecting or Connected: drops to Not Connected (reason Disconnected) and notifies. The socket stays
    // open until the next connect or close.
    void disconnect();
    // Back to the fresh state without any notification: closes the socket, forgets every notification,
    // the errors and the traffic observer.
    void close();
    // The hub refuses SASL handshakes: the connection fails with "_comm.start_sasl_handshake()".
    void start_sasl_handshake();
    void set_traffic_observer(traffic_callback&& observer);
    // Appends copies of the failure entries of the current attempt.
    void error(error_stack& out) const;
    bool local_endpoint(address& out);

    int32_t state() const noexcept { return state_; }
    int32_t reason() const noexcept { return reason_; }
    int32_t socket_id() const noexcept { return socket_id_; }

    // "Not Connected", "Connecting", "Connected", "Disconnecting"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t state) noexcept;
    // "Disconnected", "Disconnected by Peer", "Error"; "!!!" for any other value.
    static array_const_ref<char> reason_name(int32_t reason) noexcept;

private:
    void set_connected_state(int32_t next);
    void fail(array_const_ref<char> note, const location& where = location::current());
    void drop(int32_t reason);
    void close_socket();
    void socket_changed(int32_t);
    void read_ready(int32_t);
    void write_ready(int32_t);
    // A ready handler's common part: the owner's notification while connected.
    void ready(message::holder& holder);
    // A read's or write's common part: the count, the failure or the drop it brought.
    int32_t transferred(int32_t count, array_const_ref<char> failure_note);
    bool ask_read();
    bool ask_write();

    communicator2& comm_;
    int32_t id_;
    int32_t state_ = not_connected;
    int32_t reason_ = disconnected;
    error_stack errors_;
    int32_t socket_id_ = -1;
    message::holder state_holder_;
    message::holder read_holder_;
    bool read_requested_ = false;
    message::holder write_holder_;
    bool write_requested_ = false;
    traffic_callback traffic_;
};

}  // namespace zel::network
