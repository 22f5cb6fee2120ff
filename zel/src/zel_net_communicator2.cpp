#include "zel_net_communicator2.h"

#include <utility>

#include "Posix/zel_net_interface_detector_platform.h"
#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_buffered_socket.h"
#include "zel_net_comm_observer.h"
#include "zel_net_communicator2_legacy_socket.h"
#include "zel_net_dns_client.h"
#include "zel_net_dns_system.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_socket_error.h"
#include "zel_net_socks4_socket.h"
#include "zel_random_fortuna.h"

namespace zel::network {

namespace {

constexpr int32_t entropy_source = 1;

}  // namespace

struct communicator2::common_socket_info {
    explicit common_socket_info(const message::source& s)
        : connect_notification(), write_notification(), read_notification(), last_activity(message_loop::now_us()) {
        static_cast<message::source&>(connect_notification) = s;
        static_cast<message::source&>(write_notification) = s;
        static_cast<message::source&>(read_notification) = s;
    }
    virtual ~common_socket_info() {
        read_notification.reset();
        write_notification.reset();
        connect_notification.reset();
        kept_socket.reset();
        socket.reset();
    }
    virtual stream_socket_info* as_stream() { return nullptr; }
    virtual datagram_socket_info* as_datagram() { return nullptr; }

    int32_t id = -1;
    handle2 pending_query;
    bool via_socks4 = false;
    bool constraint_failed = false;
    address desired_local_address;
    address remote_address;
    auto_ptr<network::socket> socket;
    auto_ptr<network::socket> kept_socket;
    bool closed = false;
    message::holder connect_notification;
    message::holder write_notification;
    message::holder read_notification;
    int64_t last_activity;
};

struct communicator2::stream_socket_info final : common_socket_info {
    stream_socket_info(const message::source& s, const stream_socket_options& o) : common_socket_info(s), options(o) {}
    stream_socket_info* as_stream() override { return this; }
    stream_socket_options options;
};

struct communicator2::datagram_socket_info final : common_socket_info {
    datagram_socket_info(const message::source& s, const datagram_socket_options& o)
        : common_socket_info(s), options(o) {}
    datagram_socket_info* as_datagram() override { return this; }
    datagram_socket_options options;
};

// ---- construction ----

communicator2::communicator2() : communicator2(options()) {}

communicator2::communicator2(options o, shared_ptr<message::dispatcher> dispatcher)
    : system_resolver_(new system::dns::server(system::dns::resolver::worker_factory(),
                                               dispatcher ? dispatcher->get_multi_thread_context() : nullptr)),
      dispatcher_(std::move(dispatcher)),
      source_(dispatcher_) {
    low_latency_ = o.low_latency
                       ? std::move(o.low_latency)
                       : shared_ptr<low_latency::communicator>(make_shared<low_latency::platform::communicator>());
    if (o.interface_detector) {
        detector_ = std::move(o.interface_detector);
    } else {
        network::interface_detector::options detector_options;
        detector_options.dispatcher = dispatcher_;
        detector_ =
            shared_ptr<interface_detector_base>(make_shared<network::interface_detector>(std::move(detector_options)));
    }
    set_network_change_watching(true);
    settings_.tls_options = protocol::tls::options();
    string hosts = std::move(o.hosts_file);
    if (hosts.empty()) system::dns::hosts_file_path(hosts);
    if (!hosts.empty()) hosts_reader_.reload(hosts_table_, hosts);
    dns_client_.reset(new dns::client(*this));
    active_dns_servers_ = settings_.dns_servers;
    dns_client_->set_nameservers(active_dns_servers_);
}

communicator2::~communicator2() {
    for (auto& record : sockets_) record.reset();
    // Its open requests complete without records.
    dns_client_.reset();
    if (detector_) {
        detector_->reset_network_parameters_changed_message();
        if (watching_) detector_->do_enable_notify_network_parameters_changed(false);
    }
    detector_ = {};
    sockets_.clear();
    certificate_store_ = {};
    verifier_ = nullptr;
    client_certificate_provider_ = nullptr;
    async_verifier_ = nullptr;
    observers_.clear();
    low_latency_ = {};
    source_.cancel_all();
}

// ---- settings ----

void communicator2::mirror() { low_latency_->set_options(settings_); }

void communicator2::set_dns_servers(const array<address>& servers) {
    settings_.dns_servers = servers;
    for (address& a : settings_.dns_servers)
        if (a.port == 0) a.port = 53;
    active_dns_servers_ = settings_.dns_servers;
    dns_client_->set_nameservers(active_dns_servers_);
    mirror();
}

void communicator2::set_type_of_service_map(
    array_const_ref<low_latency::communicator_options::type_of_service_entry> map) {
    settings_.type_of_service_map = map;
    mirror();
}

void communicator2::set_socks4_proxy(bool on, const address& proxy, array_const_ref<char> user_id) {
    socks4_on_ = on;
    socks4_proxy_ = proxy;
    socks4_user_id_ = user_id;
}

void communicator2::set_tls_options(const protocol::tls::options& tls) {
    settings_.tls_options = tls;
    mirror();
}

// ---- network change and constraint ----

void communicator2::set_network_change_watching(bool on) {
    // The flag also says whether network communication is desired: its observers hear every change.
    if (watching_ != on) comm_observer::notify_all(observers_, comm_observer::communication);
    watching_ = on;
    if (!detector_) return;
    if (on) {
        arm_network_change();
    } else {
        detector_->reset_network_parameters_changed_message();
    }
    detector_->do_enable_notify_network_parameters_changed(on);
}

void communicator2::arm_network_change() {
    detector_->set_network_parameters_changed_message(
        auto_ptr<message>(new message::from_callback([this] { on_network_changed(); })));
}

void communicator2::on_network_changed() {
    if (watching_) arm_network_change();
    comm_observer::notify_all(observers_, comm_observer::network_change);
}

void communicator2::set_interface_constraint(const interface_constraint& constraint) {
    constraint_ = constraint;
    comm_observer::notify_all(observers_, comm_observer::interface_change);
}

// ---- sockets by id ----

int32_t communicator2::find_free_slot() {
    for (int32_t i = 0; i < sockets_.size(); ++i)
        if (!sockets_[i]) return i;
    sockets_.push_back(auto_ptr<common_socket_info>());
    return sockets_.size() - 1;
}

int32_t communicator2::slot_of(const common_socket_info* record) const {
    for (int32_t i = 0; i < sockets_.size(); ++i)
        if (sockets_[i].get() == record) return i;
    return -1;
}

communicator2::common_socket_info* communicator2::find(int32_t id) {
    for (auto& record : sockets_)
        if (record && record->id == id && !record->closed) return record.get();
    return nullptr;
}

int32_t communicator2::store(auto_ptr<common_socket_info> record, int32_t slot) {
    create_socket_object(*record, slot);
    if (!record->socket) return -1;
    record->id = next_id_++;
    const int32_t id = record->id;
    sockets_[slot] = std::move(record);
    return id;
}

int32_t communicator2::create_socket(const stream_socket_options& o) {
    const int32_t slot = find_free_slot();
    return store(auto_ptr<common_socket_info>(new stream_socket_info(source_, o)), slot);
}

int32_t communicator2::create_socket(const datagram_socket_options& o) {
    const int32_t slot = find_free_slot();
    return store(auto_ptr<common_socket_info>(new datagram_socket_info(source_, o)), slot);
}

void communicator2::create_socket_object(common_socket_info& record, int32_t slot) {
    record.socket.reset();
    auto_ptr<network::socket> made;
    if (stream_socket_info* stream = record.as_stream()) {
        stream_socket_options inner = stream->options;
        inner.buffered = false;
        // TLS sockets come with the TLS client; until then the protocol has no socket.
        if (inner.protocol != stream_socket_options::protocol_tcp) return;
        // The stream to the proxy is plain TCP; a TLS session for the remote starts over the SOCKS4 socket
        // once the proxy granted the connection (the proxy cannot take part in a handshake meant for the
        // remote).
        made.reset(new tcp_socket(low_latency_, inner, source_, dispatcher_));
        // A proxy is reached by its address; one known by name only fails the connect with
        // "_comm.dns_query_a()" until the hub resolves names.
        record.via_socks4 = socks4_on_ && !inner.no_proxy;
        if (record.via_socks4) made.reset(new socks4_socket(std::move(made), socks4_proxy_, socks4_user_id_));
        if (stream->options.buffered) made.reset(new buffered_socket(std::move(made)));
    } else if (datagram_socket_info* datagram = record.as_datagram()) {
        if (datagram->options.protocol != datagram_socket_options::protocol_udp) return;
        made.reset(new udp_socket(low_latency_, datagram->options, source_, dispatcher_));
    }
    if (!made) return;
    if (made->open([this, slot](int32_t) { socket_state_changed(slot); }, slot) == 0) record.socket = std::move(made);
}

bool communicator2::connect(int32_t id, const address& remote, socket_callback&& completion) {
    common_socket_info* record = find(id);
    if (record == nullptr || record->socket->state() != socket_state::not_connected) return false;
    record->remote_address = remote;
    record->connect_notification.set(auto_ptr<message>(new notify_message(std::move(completion), id)));
    if (!(record->desired_local_address == address())) record->socket->bind(record->desired_local_address);
    record->socket->connect(remote);
    return true;
}

bool communicator2::close_socket(int32_t id) {
    for (auto& record : sockets_) {
        if (!record || record->id != id || record->closed) continue;
        record->socket->set_traffic_observer(traffic_callback());
        if (record->socket->state() == socket_state::connected) record->socket->disconnect();
        if (record->socket->state() == socket_state::disconnecting) {
            record->closed = true;
            record->connect_notification.reset();
            record->write_notification.reset();
            record->read_notification.reset();
        } else {
            record.reset();
        }
        return true;
    }
    return false;
}

socket_state communicator2::socket_state(int32_t id) {
    common_socket_info* record = find(id);
    if (record == nullptr) return socket_state::invalid;
    if (record->constraint_failed) return socket_state::error;
    const network::socket_state s = record->socket->state();
    if (s == socket_state::not_connected && record->pending_query) return socket_state::looking_up;
    return s;
}

error_stack& communicator2::socket_error(int32_t id, error_stack& out) {
    common_socket_info* record = find(id);
    if (record == nullptr) {
        out.push(generic_error::precondition_violation, generic_error::domain(), location::current(), "Bad socket id.");
    } else if (record->constraint_failed) {
        out.push(socket_error::unsatisfiable_interface_constraint, socket_error::domain(), location::current());
    } else {
        record->socket->error(out);
    }
    return out;
}

bool communicator2::local_endpoint(int32_t id, address& out) {
    common_socket_info* record = find(id);
    return record != nullptr && record->socket->local_endpoint(out);
}

void communicator2::set_local_address(int32_t id, const address& local) {
    common_socket_info* record = find(id);
    if (record != nullptr && record->socket->state() == socket_state::not_connected)
        record->desired_local_address = local;
}

bool communicator2::notify_can_read(int32_t id, socket_callback&& callback) {
    common_socket_info* record = find(id);
    if (record == nullptr || record->socket->state() != socket_state::connected) return false;
    record->read_notification.set(auto_ptr<message>(new notify_message(std::move(callback), id)));
    const int32_t slot = slot_of(record);
    record->socket->request_read([this, slot](int32_t) { socket_can_read(slot); });
    return true;
}

bool communicator2::notify_can_write(int32_t id, socket_callback&& callback) {
    common_socket_info* record = find(id);
    if (record == nullptr || record->socket->state() != socket_state::connected) return false;
    record->write_notification.set(auto_ptr<message>(new notify_message(std::move(callback), id)));
    const int32_t slot = slot_of(record);
    record->socket->request_write([this, slot](int32_t) { socket_can_write(slot); });
    return true;
}

void communicator2::socket_can_read(int32_t slot) {
    if (slot < sockets_.size() && sockets_[slot]) sockets_[slot]->read_notification.post();
}

void communicator2::socket_can_write(int32_t slot) {
    if (slot < sockets_.size() && sockets_[slot]) sockets_[slot]->write_notification.post();
}

int32_t communicator2::read(int32_t id, array_ref<unsigned char> bytes) {
    common_socket_info* record = find(id);
    if (record == nullptr) return -1;
    const int32_t n = record->socket->read(bytes);
    if (n > 0 && bytes.size() > 1) record_activity(*record);
    return n;
}

int32_t communicator2::write(int32_t id, array_const_ref<unsigned char> bytes) {
    common_socket_info* record = find(id);
    if (record == nullptr) return -1;
    const int32_t n = record->socket->write(bytes);
    if (n > 0) record_activity(*record);
    return n;
}

void communicator2::record_activity(common_socket_info& record) {
    const int64_t now = message_loop::now_us();
    const uint64_t difference = static_cast<uint64_t>(now - record.last_activity);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(difference >> (8 * i));
    record.last_activity = message_loop::now_us();
    entropy_pool_ = random::add_entropy(entropy_source, entropy_pool_, array_const_ref<unsigned char>(bytes, 3));
}

bool communicator2::set_traffic_observer(int32_t id, traffic_callback&& observer) {
    common_socket_info* record = find(id);
    if (record == nullptr) return false;
    record->socket->set_traffic_observer(traffic_callback(observer));
    return true;
}

bool communicator2::start_sasl_handshake(int32_t, socket_callback&&) { return false; }

void communicator2::socket_state_changed(int32_t slot) {
    if (slot >= sockets_.size() || !sockets_[slot]) return;
    common_socket_info& record = *sockets_[slot];
    const network::socket_state state = record.socket->state();
    auto s = incident::debug_general();
    if (s) {
        s.append_message("zel::network::communicator2::socket_state_changed");
        s.set_detail_int("Socket Id", "%{}", record.id);
        s.set_detail("Socket State", socket_state_name(static_cast<int32_t>(state)));
        if (state == socket_state::error) {
            error_stack errors;
            record.socket->error(errors);
            string text;
            errors.to_string(text);
            s.set_detail("Socket Error", text);
        }
        s.commit();
    }
    if (state == socket_state::connected) {
        record.kept_socket.reset();
        record_activity(record);
        record.connect_notification.post();
        return;
    }
    if (state != socket_state::disconnected && state != socket_state::error) return;
    if (record.closed) {
        sockets_[slot].reset();
        return;
    }
    // Without a further address to try, a failed connect ends with the client's completion.
    if (record.connect_notification.has_message()) {
        record.connect_notification.post();
    } else if (record.read_notification.has_message()) {
        record.read_notification.post();
        record.write_notification.reset();
    } else if (record.write_notification.has_message()) {
        record.write_notification.post();
    }
}

}  // namespace zel::network
