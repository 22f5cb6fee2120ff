#include "zel_net_communicator2.h"

#include <type_traits>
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
#include "zel_net_nat64.h"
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
        pending_query.reset();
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
    auto_ptr<array<dns::a::record>> ipv4_candidates;
    auto_ptr<array<dns::aaaa::record>> ipv6_candidates;
    bool a_query_started = false;
    bool aaaa_query_started = false;
    bool via_socks4 = false;
    bool constraint_failed = false;
    array<address> feasible_local_addresses;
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
    hosts_path_ = std::move(o.hosts_file);
    if (hosts_path_.empty()) system::dns::hosts_file_path(hosts_path_);
    if (!hosts_path_.empty()) hosts_reader_.reload(hosts_table_, hosts_path_.view());
    resolver_configuration_ = std::move(o.resolver_configuration);
    if (resolver_configuration_.empty()) resolver_configuration_ = string("/etc/resolv.conf");
    dns_client_.reset(new dns::client(*this));
    nat64_.reset(new nat64_detector(*this));
    active_dns_servers_ = settings_.dns_servers;
    dns_client_->set_nameservers(active_dns_servers_);
}

communicator2::~communicator2() {
    for (auto& record : sockets_) record.reset();
    // Before the DNS client: its query goes with it.
    nat64_.reset();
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
        auto_ptr<message>(new message::from_callback([this] { network_parameters_changed(); })));
}

void communicator2::network_parameters_changed() {
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::communicator2::network_parameters_changed");
        s.commit();
    }
    if (watching_) arm_network_change();
    comm_observer::notify_all(observers_, comm_observer::network_change);
}

void communicator2::set_interface_constraint(const array<interface_kind>& kinds) {
    constraint_.kinds = kinds;
    comm_observer::notify_all(observers_, comm_observer::interface_change);
    if (sockets_.empty() || constraint_.empty()) return;
    interface_list interfaces;
    detector_->get_all_interfaces(interfaces);
    for (int32_t i = sockets_.size() - 1; i >= 0; --i) {
        common_socket_info* record = sockets_[i].get();
        if (record == nullptr || record->closed || record->constraint_failed || !record->socket) continue;
        if (record->socket->state() == socket_state::connected) enforce_interface_constaint_core(*record, interfaces);
    }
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
        record.via_socks4 = socks4_on_ && !inner.no_proxy;
        const bool tls = inner.protocol == stream_socket_options::protocol_tls;
        tcp_socket* stream_to_proxy = nullptr;
        if (tls && !record.via_socks4) {
            made.reset(new tls_socket2(*this, inner, source_, dispatcher_));
        } else if (tls || inner.protocol == stream_socket_options::protocol_tcp) {
            // Through a proxy the stream is plain TCP; TLS for the remote starts over it once the proxy
            // granted the connection (the proxy cannot take part in a handshake meant for the remote).
            stream_socket_options plain = inner;
            plain.protocol = stream_socket_options::protocol_tcp;
            stream_to_proxy = new tcp_socket(low_latency_, plain, source_, dispatcher_);
            made.reset(stream_to_proxy);
        } else {
            return;
        }
        // A proxy known by name is resolved through the hub's A queries.
        if (record.via_socks4) {
            auto_ptr<socks4_socket> proxied(
                new socks4_socket(std::move(made), socks4_proxy_, socks4_user_id_,
                                  [this](array_const_ref<char> name, socks4_socket::name_answer&& done) {
                                      return query_proxy_name(name, std::move(done));
                                  }));
            // The SOCKS4 socket owns the stream to the proxy and runs this hook while it lives.
            if (tls)
                proxied->on_granted([stream_to_proxy, layer = tls_socket2::tls_layer(*this, inner)](
                                        const address& target) { stream_to_proxy->add_layer(layer, target); });
            made = std::move(proxied);
        }
        if (stream->options.buffered) made.reset(new buffered_socket(std::move(made)));
    } else if (datagram_socket_info* datagram = record.as_datagram()) {
        if (datagram->options.protocol != datagram_socket_options::protocol_udp) return;
        made.reset(new udp_socket(low_latency_, datagram->options, source_, dispatcher_));
    }
    if (!made) return;
    if (made->open([this, slot](int32_t) { socket_state_changed(slot); }, slot) == 0) record.socket = std::move(made);
}

handle2 communicator2::query_proxy_name(array_const_ref<char> name, socks4_socket_name_answer&& done) {
    auto_ptr<dns::request> request(new dns::request());
    request->name = stable_array<char>::unpooled(name);
    return dns_query_a(std::move(request),
                       [done = std::move(done)](auto_ptr<dns::request>, auto_ptr<array<dns::a::record>> answer) {
                           if (!answer) {
                               done(nullptr);
                               return;
                           }
                           array<ipv4_address> addresses;
                           for (const dns::a::record& r : *answer) addresses.push_back(ipv4_address{r.address});
                           done(&addresses);
                       });
}

bool communicator2::connect(int32_t id, const address& remote, socket_callback&& completion) {
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::communicator2::connect");
        s.set_detail_int("Socket Id", "%{}", id);
        s.set_detail("Remote Address", remote.to_string().view());
        s.commit();
    }
    common_socket_info* record = find(id);
    if (record == nullptr || !record->socket || record->socket->state() != socket_state::not_connected ||
        record->pending_query)
        return false;
    record->connect_notification.set(auto_ptr<message>(new notify_message(std::move(completion), id)));
    record->remote_address = remote;
    record->ipv4_candidates.reset();
    record->ipv6_candidates.reset();
    record->a_query_started = false;
    record->aaaa_query_started = false;
    record->constraint_failed = false;
    const int32_t slot = slot_of(record);
    if (remote.ipv4.value == 0 && remote.ipv6.is_unspecified() && !record->via_socks4) {
        record->a_query_started = true;
        auto_ptr<dns::request> request(new dns::request());
        request->name = stable_array<char>::unpooled(remote.host.view());
        request->context = static_cast<uint32_t>(id);
        record->pending_query =
            dns_query_a(std::move(request), [this](auto_ptr<dns::request> r, auto_ptr<array<dns::a::record>> a) {
                dns_a_complete(std::move(r), std::move(a));
            });
        if (auto s = incident::debug_general()) {
            s.append_message("zel::network::communicator2::connect\nQuerying DNS A record.");
            s.set_detail_int("Socket Id", "%{}", id);
            s.set_detail("Host Name", remote.host.view());
            s.commit();
        }
        return true;
    }
    run_connect_attempt(slot);
    return true;
}

namespace {

void log_query_aaaa(const char* method, int32_t id, const address& remote) {
    if (auto s = incident::debug_general()) {
        s.append_message(array_const_ref<char>(method, static_cast<int32_t>(std::char_traits<char>::length(method))));
        s.append_message("\nQuerying DNS AAAA record.");
        s.set_detail_int("Socket Id", "%{}", id);
        s.set_detail("Host Name", remote.host.view());
        s.commit();
    }
}

bool is_retryable(network::socket& socket) {
    error_stack errors;
    socket.error(errors);
    for (const error_stack::entry& e : errors) {
        if (e.domain != &socket_error::domain()) continue;
        switch (e.code) {
            case socket_error::bad_server_certificate:
            case socket_error::cannot_connect:
            case socket_error::host_unreachable:
            case socket_error::network_unreachable:
                return true;
            default:
                break;
        }
    }
    return false;
}

ipv6_address address_of(const dns::aaaa::record& r) {
    ipv6_address a;
    for (int w = 0; w < 8; ++w) a.words[w] = r.address[w];
    return a;
}

// The debug line of an answer to one of connect's queries: its addresses one per line, "-" for none.
template <class Record>
void log_answer(array_const_ref<char> method, array_const_ref<char> key, const dns::request& request,
                const array<Record>* answer) {
    auto s = incident::debug_general();
    if (!s) return;
    s.append_message(method);
    s.set_detail_int("Socket Id", "%{}", static_cast<int32_t>(request.context));
    s.set_detail("Host Name", request.name.view());
    string text;
    if (answer == nullptr) text = string("-");
    for (int32_t i = 0; answer != nullptr && i < answer->size(); ++i) {
        if (i > 0) text.push_back('\n');
        if constexpr (std::is_same_v<Record, dns::a::record>) {
            text.append(ipv4_address{(*answer)[i].address}.to_text().view());
        } else {
            text.append(address_of((*answer)[i]).to_text().view());
        }
    }
    s.set_detail(key, text.view());
    s.commit();
}

template <class Record>
void remove_first(auto_ptr<array<Record>>& candidates) {
    candidates->erase(0, 1);
}

}  // namespace

void communicator2::start_aaaa_query(common_socket_info& record, const char* method) {
    record.aaaa_query_started = true;
    auto_ptr<dns::request> request(new dns::request());
    request->name = stable_array<char>::unpooled(record.remote_address.host.view());
    request->context = static_cast<uint32_t>(record.id);
    record.pending_query =
        dns_query_aaaa(std::move(request), [this](auto_ptr<dns::request> r, auto_ptr<array<dns::aaaa::record>> a) {
            dns_aaaa_complete(std::move(r), std::move(a));
        });
    log_query_aaaa(method, record.id, record.remote_address);
}

void communicator2::dns_a_complete(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> answer) {
    const int32_t id = static_cast<int32_t>(request->context);
    log_answer("zel::network::communicator2::dns_a_complete", "IPv4 Addresses", *request, answer.get());
    common_socket_info* record = find(id);
    if (record == nullptr || !record->socket || record->socket->state() != socket_state::not_connected) return;
    // The query is over: its handle has nothing left to cancel.
    handle2 finished = std::move(record->pending_query);
    record->ipv4_candidates = std::move(answer);
    const int32_t slot = slot_of(record);
    if (!record->ipv4_candidates) {
        start_aaaa_query(*record, "zel::network::communicator2::dns_a_complete");
        return;
    }
    if (!record->ipv4_candidates->empty()) record->remote_address.ipv4.value = (*record->ipv4_candidates)[0].address;
    run_connect_attempt(slot);
}

void communicator2::dns_aaaa_complete(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> answer) {
    const int32_t id = static_cast<int32_t>(request->context);
    log_answer("zel::network::communicator2::dns_aaaa_complete", "IPv6 Addresses", *request, answer.get());
    common_socket_info* record = find(id);
    if (record == nullptr || !record->socket || record->socket->state() != socket_state::not_connected) return;
    handle2 finished = std::move(record->pending_query);
    record->ipv6_candidates = std::move(answer);
    record->remote_address.ipv4.value = 0;
    if (record->ipv6_candidates && !record->ipv6_candidates->empty())
        record->remote_address.ipv6 = address_of((*record->ipv6_candidates)[0]);
    // Without an address the attempt fails in the socket layer and ends the connect.
    run_connect_attempt(slot_of(record));
}

void communicator2::run_connect_attempt(int32_t slot) {
    if (connect_socket(slot)) return;
    common_socket_info& record = *sockets_[slot];
    // The record reports the first failed attempt of this connect.
    if (record.kept_socket) record.socket = std::move(record.kept_socket);
    record.connect_notification.post();
    record.read_notification.reset();
    record.write_notification.reset();
}

bool communicator2::make_fresh_socket_object(common_socket_info& record, int32_t slot) {
    if (record.socket && record.socket->state() != socket_state::not_connected) {
        if (!record.kept_socket) record.kept_socket = std::move(record.socket);
        create_socket_object(record, slot);
    }
    return record.socket && record.socket->state() == socket_state::not_connected;
}

bool communicator2::connect_socket(int32_t slot) {
    common_socket_info& record = *sockets_[slot];
    const interface_constraint::interface_provider provider =
        [this](interface_list& out, const address&, const address&) { detector_->get_all_interfaces(out); };
    for (;;) {
        if (!record.socket) return false;
        if (record.socket->state() == socket_state::not_connected) {
            record.constraint_failed =
                !interface_constraint::check(constraint_, record.feasible_local_addresses, record.desired_local_address,
                                             record.remote_address, provider);
            if (!record.constraint_failed) {
                connect_socket_without_constraint_check(record);
                return true;
            }
        }
        if (!record.constraint_failed && !is_retryable(*record.socket)) return false;
        if (record.feasible_local_addresses.size() > 1) {
            if (!make_fresh_socket_object(record, slot)) return false;
            record.feasible_local_addresses.erase(0, 1);
            connect_socket_without_constraint_check(record);
            return true;
        }
        bool next = false;
        if (record.a_query_started && record.ipv4_candidates && !record.ipv4_candidates->empty()) {
            remove_first(record.ipv4_candidates);
            next = !record.ipv4_candidates->empty();
        }
        if (!next && record.aaaa_query_started && record.ipv6_candidates && !record.ipv6_candidates->empty()) {
            remove_first(record.ipv6_candidates);
            next = !record.ipv6_candidates->empty();
        }
        if (!next) {
            if (!record.a_query_started || record.aaaa_query_started ||
                (record.ipv4_candidates && !record.ipv4_candidates->empty()))
                return false;
            if (!make_fresh_socket_object(record, slot)) return false;
            record.constraint_failed = false;
            start_aaaa_query(record, "zel::network::communicator2::connect_socket");
            return true;
        }
        if (!make_fresh_socket_object(record, slot)) return false;
        if (record.a_query_started && record.ipv4_candidates && !record.ipv4_candidates->empty()) {
            record.remote_address.ipv4.value = (*record.ipv4_candidates)[0].address;
        } else {
            record.remote_address.ipv6 = address_of((*record.ipv6_candidates)[0]);
        }
        record.constraint_failed = false;
    }
}

void communicator2::connect_socket_without_constraint_check(common_socket_info& record) {
    const address feasible = record.feasible_local_addresses.empty() ? address() : record.feasible_local_addresses[0];
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::communicator2::connect_socket_without_constraint_check\nConnecting socket.");
        s.set_detail_int("Socket Id", "%{}", record.id);
        s.set_detail("Desired Local Address", record.desired_local_address.to_string().view());
        s.set_detail("Feasible Local Address", feasible.to_string().view());
        s.set_detail("Remote Address", record.remote_address.to_string().view());
        s.commit();
    }
    if (feasible.ipv4.value != 0 || !feasible.ipv6.is_unspecified() || feasible.port != 0)
        record.socket->bind(feasible);
    record.socket->connect(record.remote_address);
}

void communicator2::enforce_interface_constaint_core(common_socket_info& record, const interface_list& interfaces) {
    address actual;
    const char* note = nullptr;
    array<address> feasible;
    if (!record.socket->local_endpoint(actual)) {
        note = "!socket->get_local_host()";
    } else if (!interface_constraint::check_with_interfaces(constraint_, feasible, record.desired_local_address,
                                                            record.remote_address, interfaces)) {
        note = "!_interface_constraint.apply()";
    } else {
        bool inside = false;
        for (const address& a : record.feasible_local_addresses)
            if (a.ipv4 == actual.ipv4 && a.ipv6.equals(actual.ipv6)) inside = true;
        if (!inside) note = "Actual local address not in feasible set.";
    }
    record.constraint_failed = note != nullptr;
    if (note == nullptr) return;
    if (auto s = incident::debug_general()) {
        s.append_message(
            "zel::network::communicator2::enforce_interface_constaint_core\nDisconnecting socket because of "
            "unsatisfiable interface constraint.");
        s.set_detail_int("Socket Id", "%{}", record.id);
        s.set_detail("Actual Local Address", actual.to_string().view());
        s.set_detail("Desired Local Address", record.desired_local_address.to_string().view());
        string list;
        for (int32_t i = 0; i < record.feasible_local_addresses.size(); ++i) {
            if (i > 0) list.push_back('\n');
            list.append(record.feasible_local_addresses[i].to_string().view());
        }
        s.set_detail("Feasible Local Addresses", list.view());
        s.set_detail("Note", array_const_ref<char>(note, static_cast<int32_t>(std::char_traits<char>::length(note))));
        s.commit();
    }
    record.socket->disconnect();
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
        const bool connecting = record.connect_notification.has_message();
        record.connect_notification.post();
        if (connecting && !record.constraint_failed && !constraint_.empty() &&
            record.socket->state() == socket_state::connected) {
            interface_list interfaces;
            detector_->get_all_interfaces(interfaces);
            enforce_interface_constaint_core(record, interfaces);
        }
        return;
    }
    if (state != socket_state::disconnected && state != socket_state::error) return;
    if (record.closed) {
        sockets_[slot].reset();
        return;
    }
    // A connect under way fails over to its next address, or ends with the client's completion.
    if (record.connect_notification.has_message()) {
        run_connect_attempt(slot);
    } else if (record.read_notification.has_message()) {
        record.read_notification.post();
        record.write_notification.reset();
    } else if (record.write_notification.has_message()) {
        record.write_notification.post();
    }
}

}  // namespace zel::network
