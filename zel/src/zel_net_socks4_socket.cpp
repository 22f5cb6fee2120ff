#include "zel_net_socks4_socket.h"

#include <utility>

#include "zel_net_socket_error.h"

namespace zel::network {

namespace {

constexpr unsigned char socks_version = 4;
constexpr unsigned char command_connect = 1;
constexpr unsigned char reply_granted = 90;

void put_big_endian(array<unsigned char>& out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

socks4_socket::socks4_socket(auto_ptr<socket> inner, const address& proxy, array_const_ref<char> user_id,
                             name_query query)
    : query_(std::move(query)),
      inner_(std::move(inner)),
      proxy_(proxy),
      user_id_(user_id),
      source_(inner_->message_source()),
      timer_(inner_->message_source()) {}

socks4_socket::~socks4_socket() {
    source_.cancel_all();
    timer_.cancel_all();
    notification_.reset();
    owner_observer_ = nullptr;
    inner_.reset();
    dns_query_.reset();
    query_ = nullptr;
}

void socks4_socket::build_request(array<unsigned char>& out, const address& target, array_const_ref<char> user_id) {
    out.push_back(socks_version);
    out.push_back(command_connect);
    put_big_endian(out, target.port, 2);
    const bool by_name = target.ipv4.value == 0;
    put_big_endian(out, by_name ? 1u : target.ipv4.value, 4);
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(user_id.data()), user_id.size()));
    out.push_back(0);
    if (!by_name) return;
    const array_const_ref<char> host = target.host.view();
    out.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(host.data()), host.size()));
    out.push_back(0);
}

int32_t socks4_socket::open(socket_callback&& observer, int32_t id) {
    auto_ptr<message> first(new notify_msg(socket_callback(observer), id));
    const int32_t result = inner_->open([this](int32_t inner_id) { inner_state_changed(inner_id); }, id);
    if (result == 0) {
        state_ = socket_state::not_connected;
        owner_observer_ = std::move(observer);
        notification_ = std::move(first);
    }
    return result;
}

void socks4_socket::bind(const address& local) { inner_->bind(local); }

bool socks4_socket::set_state(socket_state next) {
    if (next == state_) return true;
    if (state_ == socket_state::error) return false;
    source_.cancel_all();
    // The reply time-out matters only while the request waits for its reply.
    timer_.cancel_all();
    auto_ptr<message> held = std::move(notification_);
    if (state_ != socket_state::invalid && next != socket_state::error)
        notification_.reset(new notify_msg(socket_callback(owner_observer_), inner_->id()));
    state_ = next;
    if (held) source_.post(std::move(held));
    return state_ == next;
}

void socks4_socket::fail(int32_t code, const error_domain& domain, array_const_ref<char> note, const location& where) {
    if (state_ == socket_state::error) return;
    last_error_ = error_stack();
    last_error_.push(code, domain, where, note);
    set_state(socket_state::error);
}

void socks4_socket::bad_state(const location& where) {
    fail(generic_error::precondition_violation, generic_error::domain(), "Bad state", where);
}

void socks4_socket::connect(const address& remote) {
    if (state_ != socket_state::not_connected) {
        bad_state();
        return;
    }
    if (remote.ipv4.value == 0 && remote.host.empty()) {
        fail(socket_error::general, socket_error::domain(), "Unspecified IPv4 address");
        return;
    }
    if (proxy_.ipv4.value != 0) {
        if (!set_state(socket_state::connecting)) return;
        target_ = remote;
        inner_->connect(proxy_);
        return;
    }
    if (!set_state(socket_state::looking_up)) return;
    target_ = remote;
    handle2 started;
    if (query_) started = query_(proxy_.host.view(), [this](const array<ipv4_address>* a) { dns_a_done(a); });
    if (started)
        dns_query_ = std::move(started);
    else
        fail(generic_error::subcomponent_failure, generic_error::domain(), "_comm.dns_query_a()");
}

void socks4_socket::dns_a_done(const array<ipv4_address>* addresses) {
    dns_query_.reset();
    if (addresses == nullptr) {
        fail(socket_error::host_name_not_found, socket_error::domain(), proxy_.host.view());
        return;
    }
    if (!set_state(socket_state::connecting)) return;
    proxy_.ipv4 = addresses->empty() ? ipv4_address() : (*addresses)[0];
    inner_->connect(proxy_);
}

void socks4_socket::inner_state_changed(int32_t) {
    switch (inner_->state()) {
        case socket_state::connected:
            if (state_ == socket_state::connecting && reply_.empty()) send_request();
            break;
        case socket_state::disconnecting:
        case socket_state::disconnected:
            // Before the proxy granted the connection there is nothing to follow: the connect failed.
            if (state_ == socket_state::connecting)
                fail(socket_error::cannot_connect, socket_error::domain(), {});
            else
                set_state(inner_->state());
            break;
        case socket_state::error:
            fail(generic_error::subcomponent_failure, generic_error::domain(), {});
            break;
        default:
            break;
    }
}

void socks4_socket::send_request() {
    array<unsigned char> request;
    build_request(request, target_, user_id_.view());
    if (inner_->write(request) != request.size()) {
        fail(generic_error::subcomponent_failure, generic_error::domain(), "_s->write()");
        return;
    }
    timer_.post_delayed(auto_ptr<message>(new message::from_callback([this] {
                            fail(socket_error::cannot_connect, socket_error::domain(),
                                 "SOCKS4: The proxy didn't respond in a timely manner.");
                        })),
                        reply_timeout_ms);
    read_reply(0);
}

void socks4_socket::read_reply(int32_t) {
    if (state_ != socket_state::connecting) return;
    unsigned char bytes[reply_size];
    const int32_t n = inner_->read(array_ref<unsigned char>(bytes, reply_size - reply_.size()));
    if (n > 0) reply_.append(array_const_ref<unsigned char>(bytes, n));
    if (reply_.size() == reply_size) {
        if (reply_[0] == 0 && reply_[1] == reply_granted) {
            if (granted_) granted_(target_);
            if (inner_->state() == socket_state::connected)
                set_state(socket_state::connected);
            else
                fail(socket_error::cannot_connect, socket_error::domain(), {});
        } else
            fail(socket_error::cannot_connect, socket_error::domain(), {});
        return;
    }
    if (inner_->state() == socket_state::connected)
        inner_->request_read([this](int32_t id) { read_reply(id); });
    else
        fail(socket_error::cannot_connect, socket_error::domain(), {});
}

void socks4_socket::disconnect() {
    if (inner_->state() == socket_state::connected) inner_->disconnect();
    set_state(inner_->state());
}

void socks4_socket::request_write(socket_callback&& callback) {
    if (state_ != socket_state::connected) {
        bad_state();
    } else if (inner_->state() == socket_state::connected) {
        inner_->request_write(std::move(callback));
    }
}

int32_t socks4_socket::write(array_const_ref<unsigned char> bytes) {
    if (state_ == socket_state::connected) return inner_->write(bytes);
    bad_state();
    return 0;
}

void socks4_socket::request_read(socket_callback&& callback) {
    if (state_ != socket_state::connected) {
        bad_state();
    } else if (inner_->state() == socket_state::connected) {
        inner_->request_read(std::move(callback));
    }
}

int32_t socks4_socket::read(array_ref<unsigned char> bytes) {
    if (state_ == socket_state::connected) return inner_->read(bytes);
    bad_state();
    return 0;
}

message::source& socks4_socket::message_source() { return inner_->message_source(); }

void socks4_socket::error(error_stack& out) {
    out.append_copies(last_error_);
    inner_->error(out);
}

int32_t socks4_socket::id() { return inner_->id(); }

bool socks4_socket::local_endpoint(address& out) {
    return state_ == socket_state::connected && inner_->local_endpoint(out);
}

void socks4_socket::set_traffic_observer(traffic_callback&& observer) {
    inner_->set_traffic_observer(std::move(observer));
}

}  // namespace zel::network
