#include "zel_net_buffered_socket.h"

#include <utility>

namespace zel::network {

socket::~socket() = default;

buffered_socket::buffered_socket(auto_ptr<socket> inner)
    : inner_(std::move(inner)), holder_(), failure_source_(inner_->message_source()) {
    static_cast<message::source&>(holder_) = inner_->message_source();
}

buffered_socket::~buffered_socket() {
    holder_.reset();
    failure_source_.cancel_all();
}

int32_t buffered_socket::open(socket_callback&& observer, int32_t id) {
    observer_ = observer;
    id_ = id;
    return inner_->open(std::move(observer), id);
}

void buffered_socket::bind(const address& local) { inner_->bind(local); }
void buffered_socket::connect(const address& remote) { inner_->connect(remote); }

void buffered_socket::disconnect() {
    holder_.reset();
    if (failed_ || inner_->state() != socket_state::connected || buffer_.empty()) {
        inner_->disconnect();
        return;
    }
    // What write reported as taken leaves first.
    disconnecting_ = true;
    if (!waiting_) flush_and_arm(0);
}

void buffered_socket::request_write(socket_callback&& callback) {
    if (state() != socket_state::connected) return;
    holder_.set(auto_ptr<message>(new notify_msg(std::move(callback), inner_->id())));
    holder_.post();
}

int32_t buffered_socket::write(array_const_ref<unsigned char> bytes) {
    if (state() != socket_state::connected || bytes.empty()) return 0;
    if (bytes.size() > buffer_limit - buffer_.size()) {
        fail("buffer_.size() + bytes.size() <= buffer_limit");
        return 0;
    }
    buffer_.append(bytes);
    if (waiting_)
        flush();
    else
        flush_and_arm(0);
    return bytes.size();
}

void buffered_socket::flush() {
    const int32_t n = inner_->write(buffer_);
    if (n <= 0) return;
    buffer_.erase(0, n);
    if (buffer_.empty() && buffer_.capacity() > kept_capacity) buffer_ = array<unsigned char>();
}

void buffered_socket::flush_and_arm(int32_t) {
    waiting_ = false;
    if (!buffer_.empty()) flush();
    if (!buffer_.empty()) {
        inner_->request_write([this](int32_t id) { flush_and_arm(id); });
        waiting_ = true;
        return;
    }
    if (disconnecting_) {
        disconnecting_ = false;
        inner_->disconnect();
    }
}

void buffered_socket::fail(array_const_ref<char> note, const location& where) {
    if (failed_) return;
    failed_ = true;
    disconnecting_ = false;
    holder_.reset();
    buffer_ = array<unsigned char>();
    errors_.push(generic_error::subcomponent_failure, generic_error::domain(), where, note);
    if (observer_) failure_source_.post(auto_ptr<message>(new notify_msg(socket_callback(observer_), id_)), where);
}

void buffered_socket::request_read(socket_callback&& callback) { inner_->request_read(std::move(callback)); }
int32_t buffered_socket::read(array_ref<unsigned char> bytes) { return inner_->read(bytes); }
message::source& buffered_socket::message_source() { return inner_->message_source(); }

socket_state buffered_socket::state() {
    if (failed_) return socket_state::error;
    const socket_state inner = inner_->state();
    if (disconnecting_ && inner == socket_state::connected) return socket_state::disconnecting;
    return inner;
}

void buffered_socket::error(error_stack& out) {
    out.append_copies(errors_);
    inner_->error(out);
}

int32_t buffered_socket::id() { return inner_->id(); }
bool buffered_socket::local_endpoint(address& out) { return inner_->local_endpoint(out); }
void buffered_socket::set_traffic_observer(traffic_callback&& observer) {
    inner_->set_traffic_observer(std::move(observer));
}

}  // namespace zel::network
