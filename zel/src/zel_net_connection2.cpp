#include "zel_net_connection2.h"

#include <utility>

namespace zel::network {

connection2::connection2(communicator2& comm, int32_t id) : comm_(comm), id_(id) {
    static_cast<message::source&>(state_holder_) = comm.message_source();
    static_cast<message::source&>(read_holder_) = comm.message_source();
    static_cast<message::source&>(write_holder_) = comm.message_source();
}

// The hub's notifications for the socket call back into this object: the socket goes first.
connection2::~connection2() { close(); }

array_const_ref<char> connection2::state_name(int32_t state) noexcept {
    switch (state) {
        case not_connected:
            return "Not Connected";
        case connecting:
            return "Connecting";
        case connected:
            return "Connected";
        case disconnecting:
            return "Disconnecting";
        default:
            return "!!!";
    }
}

array_const_ref<char> connection2::reason_name(int32_t reason) noexcept {
    switch (reason) {
        case disconnected:
            return "Disconnected";
        case disconnected_by_peer:
            return "Disconnected by Peer";
        case error_reason:
            return "Error";
        default:
            return "!!!";
    }
}

void connection2::close_socket() {
    if (socket_id_ < 0) return;
    comm_.close_socket(socket_id_);
    socket_id_ = -1;
    // Requests outstanding at the hub ended with the socket.
    read_requested_ = false;
    write_requested_ = false;
}

void connection2::set_connected_state(int32_t next) {
    if (state_ == next) return;
    state_ = next;
    state_holder_.post();
}

void connection2::connect(const address& local, const address& remote, const stream_socket_options& options) {
    reason_ = disconnected;
    errors_ = error_stack();
    close_socket();
    set_connected_state(connecting);
    const int32_t sid = comm_.create_socket(options);
    if (sid < 0) {
        fail("_comm.create_socket()");
        return;
    }
    socket_id_ = sid;
    comm_.set_traffic_observer(sid, traffic_callback(traffic_));
    if (local.ipv4.value != 0 || !local.ipv6.is_unspecified() || local.port != 0) comm_.set_local_address(sid, local);
    if (!comm_.connect(sid, remote, [this](int32_t s) { socket_changed(s); })) {
        fail("_comm.connect()");
        close_socket();
        return;
    }
    switch (comm_.socket_state(sid)) {
        case socket_state::looking_up:
        case socket_state::connecting:
            return;
        case socket_state::connected:
            set_connected_state(connected);
            return;
        default:
            fail("Unexpected socket state.");
            close_socket();
            return;
    }
}

void connection2::set_state_observer(socket_callback&& callback) {
    state_holder_.set(auto_ptr<message>(new socket::notify_msg(std::move(callback), id_)));
}

bool connection2::ask_read() {
    read_requested_ = comm_.notify_can_read(socket_id_, [this](int32_t s) { read_ready(s); });
    return read_requested_;
}

bool connection2::ask_write() {
    write_requested_ = comm_.notify_can_write(socket_id_, [this](int32_t s) { write_ready(s); });
    return write_requested_;
}

void connection2::socket_changed(int32_t) {
    if (comm_.socket_state(socket_id_) != socket_state::connected) {
        fail({});
        return;
    }
    bool accepted = true;
    if (read_holder_.has_message()) accepted = ask_read();
    if (accepted && write_holder_.has_message()) accepted = ask_write();
    if (!accepted) {
        fail("_comm.want_read() or _comm.want_write()");
        return;
    }
    set_connected_state(connected);
}

void connection2::request_read(socket_callback&& callback) {
    read_holder_.set(auto_ptr<message>(new socket::notify_msg(std::move(callback), id_)));
    if (read_requested_ || socket_id_ < 0 || comm_.socket_state(socket_id_) != socket_state::connected) return;
    if (!ask_read()) fail("_comm.notify_can_read()");
}

void connection2::request_write(socket_callback&& callback) {
    write_holder_.set(auto_ptr<message>(new socket::notify_msg(std::move(callback), id_)));
    if (write_requested_ || socket_id_ < 0 || comm_.socket_state(socket_id_) != socket_state::connected) return;
    if (!ask_write()) fail("_comm.notify_can_write()");
}

void connection2::read_ready(int32_t) {
    read_requested_ = false;
    ready(read_holder_);
}

void connection2::write_ready(int32_t) {
    write_requested_ = false;
    ready(write_holder_);
}

void connection2::ready(message::holder& holder) {
    const socket_state s = comm_.socket_state(socket_id_);
    if (s == socket_state::connected)
        holder.post();
    else if (s == socket_state::disconnected)
        drop(disconnected_by_peer);
    else
        fail({});
}

int32_t connection2::read(array_ref<unsigned char> bytes) {
    if (state_ != connected) return 0;
    return transferred(comm_.read(socket_id_, bytes), "_comm.read()");
}

int32_t connection2::write(array_const_ref<unsigned char> bytes) {
    if (state_ != connected) return 0;
    return transferred(comm_.write(socket_id_, bytes), "_comm.write()");
}

int32_t connection2::transferred(int32_t count, array_const_ref<char> failure_note) {
    if (count < 0) {
        fail(failure_note);
        return 0;
    }
    const socket_state s = comm_.socket_state(socket_id_);
    if (s == socket_state::disconnected)
        drop(disconnected_by_peer);
    else if (s != socket_state::connected)
        fail("Unexpected socket state.");
    return count;
}

void connection2::disconnect() {
    if (state_ == connecting || state_ == connected) drop(disconnected);
}

void connection2::close() {
    traffic_ = nullptr;
    state_holder_.reset();
    read_holder_.reset();
    write_holder_.reset();
    close_socket();
    errors_ = error_stack();
    state_ = not_connected;
    reason_ = disconnected;
}

void connection2::start_sasl_handshake() {
    if (!comm_.start_sasl_handshake(socket_id_, [this](int32_t s) { socket_changed(s); })) {
        fail("_comm.start_sasl_handshake()");
        return;
    }
    set_connected_state(connecting);
}

void connection2::set_traffic_observer(traffic_callback&& observer) {
    traffic_ = std::move(observer);
    if (socket_id_ >= 0) comm_.set_traffic_observer(socket_id_, traffic_callback(traffic_));
}

void connection2::error(error_stack& out) const { out.append_copies(errors_); }

bool connection2::local_endpoint(address& out) { return comm_.local_endpoint(socket_id_, out); }

void connection2::fail(array_const_ref<char> note, const location& where) {
    if (state_ == not_connected) return;
    errors_.push(generic_error::subcomponent_failure, generic_error::domain(), where, note);
    if (socket_id_ >= 0) comm_.socket_error(socket_id_, errors_);
    drop(error_reason);
}

void connection2::drop(int32_t reason) {
    if (state_ == not_connected) return;
    read_holder_.reset();
    write_holder_.reset();
    if (reason_ == disconnected) reason_ = reason;
    state_ = not_connected;
    state_holder_.post();
}

}  // namespace zel::network
