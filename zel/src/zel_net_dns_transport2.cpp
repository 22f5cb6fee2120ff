#include "zel_net_dns_transport2.h"

#include <cstring>

#include "zel_format.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_comm_observer.h"
#include "zel_net_communicator2.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_dns_message.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_low_latency_socket.h"
#include "zel_random_fortuna.h"

namespace zel::network::dns {

namespace ll = low_latency;

struct transport2::slot {
    struct target {
        address endpoint;  // one address family set, with the nameserver's port
        int32_t offset_ms = 0;
        int32_t sends = 0;
        bool dropped = false;
    };
    zel::auto_ptr<transaction> t;
    completion done;
    uint16_t id = 0;
    int64_t started = 0;
    array<target> targets;
    ll::datagram_socket udp;
    ll::simple_flags_changed::handle udp_watch;
    // The TCP exchange after a truncated reply.
    int32_t tcp_target = -1;
    ll::stream_socket tcp;
    ll::simple_flags_changed::handle tcp_watch;
    array<unsigned char> tcp_out;
    int32_t tcp_written = 0;
    array<unsigned char> tcp_in;

    bool busy() const noexcept { return static_cast<bool>(t); }
    void close() {
        udp_watch.reset();
        udp = ll::datagram_socket();
        close_tcp();
    }
    void close_tcp() {
        tcp_watch.reset();
        tcp = ll::stream_socket();
        tcp_out.clear();
        tcp_in.clear();
        tcp_written = 0;
        tcp_target = -1;
    }
};

namespace {

class completion_message final : public zel::message {
public:
    completion_message(transport2::completion done, zel::auto_ptr<transaction> t)
        : done_(std::move(done)), t_(std::move(t)) {}
    void handle() override { done_(std::move(t_)); }

private:
    transport2::completion done_;
    zel::auto_ptr<transaction> t_;
};

void post_completion(zel::message::source& source, transport2::completion done, zel::auto_ptr<transaction> t) {
    source.post(zel::auto_ptr<zel::message>(new completion_message(std::move(done), std::move(t))));
}

bool same_endpoint(const address& a, const address& b) { return a.same_address(b) && a.port == b.port; }

void log_ignored(const transaction& t, array_const_ref<char> reason, const address* from) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::dns::client::transport2::process_incoming_messages\n");
        s.append_message("Ignoring incoming packet.");
        s.set_detail("Query Name", t.query_name.view());
        s.set_detail("Reason", reason);
        if (from != nullptr) {
            string text;
            from->to_string_with_port(text);
            s.set_detail("Remote Address", text.view());
        }
    }
}

}  // namespace

transport2::transport2(ll::communicator& sockets, zel::shared_ptr<zel::message::dispatcher> dispatcher)
    : sockets_(sockets), source_(std::move(dispatcher)), ticker_(ticker::acquire_shared()) {
    buffer_.resize(receive_size);
}

transport2::transport2(communicator2& hub) : transport2(*hub.low_latency(), hub.dispatcher()) {
    hub_ = &hub;
    observer_.reset(new comm_observer(hub));
    communication_desired_ = hub.network_change_watching();
    watch_communication();
}

void transport2::watch_communication() {
    observer_->communication_holder.set(zel::auto_ptr<zel::message>(new zel::message::from_callback([this] {
        const bool desired = hub_->network_change_watching();
        if (auto s = incident::debug_general(location::current())) {
            s.append_message("zel::network::dns::client::transport2::communication_desired_changed");
            s.set_detail("Is Communication Desired", desired ? "Yes" : "No");
        }
        watch_communication();
        set_communication_desired(desired);
    })));
}

transport2::~transport2() {
    observer_.reset();
    source_.cancel_all();
    tick_entry_.reset();
    for (auto& s : slots_) s->close();
    slots_.clear();
    ticker::release_thread_registration();
}

int32_t transport2::active() const noexcept {
    int32_t n = 0;
    for (const auto& s : slots_) n += s->busy() ? 1 : 0;
    return n;
}

uint16_t transport2::draw_id() const {
    for (;;) {
        unsigned char b[2];
        random::fill_secure(array_ref<unsigned char>(b, 2));
        const uint16_t id = static_cast<uint16_t>((b[0] << 8) | b[1]);
        bool used = false;
        for (const auto& s : slots_) used = used || (s->busy() && s->id == id);
        if (!used) return id;
    }
}

void transport2::start(zel::auto_ptr<transaction> t, completion done) {
    if (!t) return;
    if (t->query.size() < 12 || t->nameservers.size() == 0) {
        if (!done) return;
        t->response.clear();
        t->outcome = results::logic_error;
        post_completion(source_, std::move(done), std::move(t));
        return;
    }
    if (!done) return;
    slot* s = nullptr;
    for (auto& candidate : slots_) {
        if (!candidate->busy()) {
            s = candidate.get();
            break;
        }
    }
    if (s == nullptr) {
        slots_.push_back(zel::auto_ptr<slot>(new slot()));
        s = slots_[slots_.size() - 1].get();
    }
    // Targets in the order of the nameservers, IPv4 before IPv6 of one entry; an address listed again keeps
    // its first place.
    s->targets.clear();
    for (const auto& ns : t->nameservers) {
        for (int family = 0; family < 2; ++family) {
            slot::target x;
            x.endpoint.port = ns.port;
            if (family == 0 && ns.ipv4.value != 0) {
                x.endpoint.ipv4 = ns.ipv4;
            } else if (family == 1 && !ns.ipv6.is_unspecified()) {
                x.endpoint.ipv6 = ns.ipv6;
            } else {
                continue;
            }
            bool seen = false;
            for (const auto& y : s->targets) seen = seen || y.endpoint.same_address(x.endpoint);
            if (seen) continue;
            x.offset_ms = std::min(s->targets.size() * retransmit_ms, max_stagger_ms);
            // An IPv4 address in 0.0.0.0/8 is never sent to.
            x.dropped = family == 0 && (x.endpoint.ipv4.value >> 24) == 0;
            s->targets.push_back(std::move(x));
        }
    }
    s->id = draw_id();
    t->query[0] = static_cast<unsigned char>(s->id >> 8);
    t->query[1] = static_cast<unsigned char>(s->id);
    t->responding_nameserver = address();
    t->response.clear();
    s->t = std::move(t);
    s->done = std::move(done);
    s->started = now_ms();
    if (auto st = incident::debug_general(location::current())) {
        st.append_message("zel::network::dns::client::transport2::start");
        st.set_detail("Query Name", s->t->query_name.view());
        st.set_detail_formatted("Query Type", "%{}", type_name(s->t->query_type));
        string servers;
        for (const auto& x : s->targets) {
            if (servers.size() != 0) format::format(servers, "\n");
            x.endpoint.to_string_with_port(servers);
        }
        st.set_detail("Nameservers", servers.view());
    }
    if (!tick_entry_) tick_entry_ = ticker_.add([this](int32_t) { tick(); }, ticker::tick_ms);
}

void transport2::set_communication_desired(bool desired) {
    communication_desired_ = desired;
    if (desired) return;
    for (auto& s : slots_) s->close();
}

void transport2::tick() {
    const int64_t now = now_ms();
    array<address> sent;  // one send per server and tick
    bool unreachable[2] = {false, false};
    for (int32_t i = 0; i < slots_.size(); ++i) {
        slot& s = *slots_[i];
        if (!s.busy()) continue;
        receive(s);
        if (!s.busy()) continue;
        if (s.tcp_target >= 0) drive_tcp(s);
        if (!s.busy()) continue;
        if (now - s.started >= life_ms) {
            finish(s, false);
            continue;
        }
        send_due(s, now, sent, unreachable);
        bool left = s.tcp_target >= 0;
        for (const auto& x : s.targets) left = left || !x.dropped;
        if (!left) finish(s, false);
    }
}

void transport2::send_due(slot& s, int64_t now, array<address>& sent, bool unreachable[2]) {
    if (!communication_desired_) return;
    if (s.udp.is_null()) {
        datagram_socket_options options;
        options.traffic_class = 1;
        options.sniff = true;
        options.protocol = datagram_socket_options::protocol_udp;
        s.udp = sockets_.listen_datagram(nullptr, options, "");
        if (s.udp.is_null() || ll::any(s.udp.flags(), ll::datagram_socket_flags::error)) {
            s.udp = ll::datagram_socket();
            return;
        }
        s.udp_watch = ll::simple_flags_changed::notify_flags_changed(s.udp, nullptr, [this] { tick(); });
    }
    const int64_t age = now - s.started;
    for (auto& x : s.targets) {
        if (x.dropped) continue;
        const int family = x.endpoint.ipv4.value != 0 ? 0 : 1;
        if (unreachable[family]) {
            x.dropped = true;
            continue;
        }
        if (age < x.offset_ms + int64_t{x.sends} * retransmit_ms) continue;
        bool busy = false;
        for (const auto& e : sent) busy = busy || same_endpoint(e, x.endpoint);
        if (busy) continue;
        sent.push_back(x.endpoint);
        ++x.sends;
        const optional<address> to(x.endpoint);
        const auto w = s.udp.write(s.t->query.view(), &to);
        if (w.error == ll::datagram_socket::write_error::network_unreachable) {
            unreachable[family] = true;
            x.dropped = true;
        } else if (w.error == ll::datagram_socket::write_error::host_unreachable) {
            x.dropped = true;
        }
    }
}

bool transport2::acceptable(slot& s, array_const_ref<unsigned char> bytes, const address& from, bool over_tcp) {
    const transaction& t = *s.t;
    if (!over_tcp) {
        bool known = false;
        for (const auto& x : s.targets) known = known || same_endpoint(x.endpoint, from);
        if (!known) {
            log_ignored(t, "Unexpected remote address.", &from);
            return false;
        }
    }
    if (bytes.size() < 12) {
        log_ignored(t, "Malformed packet.", &from);
        return false;
    }
    if (((bytes[0] << 8) | bytes[1]) != s.id) {
        log_ignored(t, "Matching transaction not found.", &from);
        return false;
    }
    const auto m = parse_message(bytes);
    if (!m) {
        log_ignored(t, "Malformed packet.", &from);
        return false;
    }
    if (m->is_query || m->opcode != 0) {
        log_ignored(t, "Not a response to a standard query.", &from);
        return false;
    }
    if (!has_question(*m, t.query_name.view().view(), t.query_type)) {
        log_ignored(t, "Question does not match.", &from);
        return false;
    }
    return true;
}

void transport2::receive(slot& s) {
    if (s.udp.is_null()) return;
    // A flood of datagrams cannot hold the thread: the rest waits for the next tick.
    const int64_t started_us = message_loop::now_us();
    for (;;) {
        if (message_loop::now_us() - started_us >= receive_budget_ms * 1000) return;
        optional<address> from;
        const auto r = s.udp.read(array_ref<unsigned char>(buffer_.data(), buffer_.size()), &from);
        if (r.error == ll::datagram_socket::read_error::would_block) return;
        if (r.error != ll::datagram_socket::read_error::no_error) {
            if (r.error == ll::datagram_socket::read_error::message_too_long) continue;
            return;
        }
        const array_const_ref<unsigned char> bytes(buffer_.data(), r.size);
        if (auto st = incident::debug_general(location::current())) {
            st.append_message(
                "zel::network::dns::client::transport2::process_incoming_messages\nProcessing incoming packet.");
            if (from.has_value()) {
                string text;
                from->to_string_with_port(text);
                st.set_detail("Remote Address", text.view());
            } else {
                st.set_detail("Remote Address", "nullptr");
            }
            st.set_detail_formatted("Packet", "%{HEX}", bytes);
        }
        if (!from.has_value()) continue;
        if (!acceptable(s, bytes, *from, false)) continue;
        int32_t index = -1;
        for (int32_t i = 0; i < s.targets.size(); ++i) {
            if (same_endpoint(s.targets[i].endpoint, *from)) index = i;
        }
        if ((bytes[2] & 0x02) != 0) {
            // Truncated: never delivered; asked again over TCP of the same server, once per transaction.
            if (s.tcp_target < 0 && s.tcp.is_null() && index >= 0 && !s.targets[index].dropped) {
                s.targets[index].dropped = true;
                s.tcp_target = index;
            }
            continue;
        }
        s.t->response.assign(bytes);
        s.t->responding_nameserver = *from;
        const int32_t id = s.id;
        finish(s, true);
        if (auto st = incident::debug_general(location::current())) {
            st.append_message(
                "zel::network::dns::client::transport2::process_incoming_messages\nTransaction finished.");
            st.set_detail_formatted("Packet Id", "%{}", id);
        }
        return;
    }
}

void transport2::drive_tcp(slot& s) {
    const address& server = s.targets[s.tcp_target].endpoint;
    if (s.tcp.is_null()) {
        if (!communication_desired_) return;
        stream_socket_options options;
        options.protocol = stream_socket_options::protocol_tcp;
        options.no_proxy = true;
        const optional<address> remote(server);
        s.tcp = sockets_.connect_stream(nullptr, &remote, options, "");
        if (s.tcp.is_null()) {
            s.close_tcp();
            return;
        }
        s.tcp_out.clear();
        s.tcp_out.push_back(static_cast<unsigned char>(s.t->query.size() >> 8));
        s.tcp_out.push_back(static_cast<unsigned char>(s.t->query.size()));
        s.tcp_out.append(s.t->query.view());
        s.tcp_watch = ll::simple_flags_changed::notify_flags_changed(s.tcp, nullptr, [this] { tick(); });
    }
    if (ll::any(s.tcp.flags(), ll::stream_socket_flags::error)) {
        s.close_tcp();  // no answer from this server
        return;
    }
    while (s.tcp_written < s.tcp_out.size()) {
        const auto w = s.tcp.write(
            array_const_ref<unsigned char>(s.tcp_out.data() + s.tcp_written, s.tcp_out.size() - s.tcp_written));
        if (w.error == ll::stream_socket::transfer_error::would_block) return;
        if (w.error != ll::stream_socket::transfer_error::no_error) {
            s.close_tcp();
            return;
        }
        s.tcp_written += w.size;
    }
    for (;;) {
        const int32_t wanted = s.tcp_in.size() < 2 ? 2 : 2 + ((s.tcp_in[0] << 8) | s.tcp_in[1]);
        if (s.tcp_in.size() == wanted && wanted > 2) break;
        const int32_t at = s.tcp_in.size();
        s.tcp_in.resize(wanted);
        const auto r = s.tcp.read(array_ref<unsigned char>(s.tcp_in.data() + at, wanted - at));
        if (r.error == ll::stream_socket::transfer_error::no_error) {
            s.tcp_in.resize(at + r.size);
            continue;
        }
        s.tcp_in.resize(at);
        if (r.error == ll::stream_socket::transfer_error::would_block) return;
        s.close_tcp();  // closed or failed before a whole reply
        return;
    }
    const array_const_ref<unsigned char> reply(s.tcp_in.data() + 2, s.tcp_in.size() - 2);
    const address from = server;
    if (!acceptable(s, reply, from, true) || (reply[2] & 0x02) != 0) {
        s.close_tcp();
        return;
    }
    s.t->response.assign(reply);
    s.t->responding_nameserver = from;
    finish(s, true);
}

void transport2::finish(slot& s, bool answered) {
    s.close();
    s.targets.clear();
    if (!answered) s.t->response.clear();
    s.t->outcome = answered ? results::success : results::timeout;
    if (auto st = incident::debug_general(location::current())) {
        st.append_message("zel::network::dns::client::transport2::finish_transaction");
        st.set_detail("Query Name", s.t->query_name.view());
        st.set_detail_formatted("Query Type", "%{}", type_name(s.t->query_type));
        st.set_detail_formatted("Result", "%{}", result_name(s.t->outcome));
    }
    // The time the exchange took feeds the process-wide generator.
    const uint64_t elapsed = static_cast<uint64_t>(message_loop::now_us() - s.started * 1000);
    unsigned char event[3] = {static_cast<unsigned char>(elapsed), static_cast<unsigned char>(elapsed >> 8),
                              static_cast<unsigned char>(elapsed >> 16)};
    entropy_pool_ = static_cast<uint32_t>(
        random::add_entropy(2, static_cast<int32_t>(entropy_pool_), array_const_ref<unsigned char>(event, 3)));
    post_completion(source_, std::move(s.done), std::move(s.t));
    s.done = completion();
}

}  // namespace zel::network::dns
