#include "zel_net_sip_layer_transport_channel_udp.h"

#include <algorithm>
#include <cstring>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_interface.h"
#include "zel_net_low_latency_communicator.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_socket_error.h"
#include "zel_random_fortuna.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* class_name = "zel::network::sip::layer::transport::udp_channel2";
constexpr const char* receive_stun_name = "zel::network::sip::layer::transport::udp_channel2::receive_stun";

using dflags = network::low_latency::datagram_socket_flags;
using network::low_latency::any;

bool same_port_and_address(const network::address& a, const network::address& b) noexcept {
    return a.port == b.port && a.same_address(b);
}

// Same port and the same non-zero IPv4 or IPv6 address.
bool same_mapping(const network::address& a, const network::address& b) noexcept {
    if (a.port != b.port) return false;
    if (a.ipv4.value != 0 && a.ipv4 == b.ipv4) return true;
    return !a.ipv6.is_unspecified() && a.ipv6 == b.ipv6;
}

bool nat64_local(const network::address& local) noexcept {
    return !local.ipv6.is_unspecified() || (local.ipv4.value & 0xFFFFFFF8u) == 0xC0000000u;
}

array_const_ref<char> view(const byte_array& b) {
    return array_const_ref<char>(reinterpret_cast<const char*>(b.data()), b.size());
}

// The address from the first decodable attribute of the types.
bool mapped_address(const stun::message& m, network::address& out) {
    const stun::cookie_and_transaction_id key = m.cookie_and_id();
    for (uint16_t type : {stun::attribute_type::xor_mapped_address, stun::attribute_type::xor_mapped_address_obsolete,
                          stun::attribute_type::mapped_address}) {
        const stun::attribute_slot slot = stun::find_attribute(m.attributes, type);
        if (slot.offset >= m.attributes.size()) continue;
        network::address a;
        if (!stun::parse_address_attribute(a, m.attributes, slot.value_offset(), slot.length)) continue;
        if (type != stun::attribute_type::mapped_address && !stun::xor_address(a, key)) continue;
        out = a;
        return true;
    }
    return false;
}

}  // namespace

udp_channel2::udp_channel2(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                           network::address desired_local_address, bool enforce_local_port)
    : channel_base(owner, std::move(record)),
      communicator_(communicator),
      desired_local_port_(desired_local_address.port),
      enforce_local_port_(enforce_local_port),
      desired_local_address_(std::move(desired_local_address)) {
    stun_.timer = zel::message::source(owner.message_source());
    random::fill_secure(array_ref<unsigned char>(stun_.binding_request.transaction_id.data(), 12));
    remote_address_ = current_address();
}

udp_channel2::~udp_channel2() {
    stun_.timer.cancel_all();
    stun_.lookup = handle2();
    release_socket();
}

// ---- sending ----

bool udp_channel2::do_send(xml::tree& m) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::udp_channel2::do_send");
        describe_socket(s);
    }
    if (state_ == stopped) {
        desired_local_address_.port = desired_local_port_;
        socket_start();
    }
    switch (state_) {
        case starting:
            return false;
        case running:
            if (stun_.start_passes < start_passes_done) return false;
            note_register_expiry(m);
            {
                datagram d = make_datagram(m);
                log_datagram(true, d);
                socket_write(std::move(d));
            }
            return true;
        default:
            return true;
    }
}

udp_channel2::datagram udp_channel2::make_datagram(const xml::tree& m) {
    datagram d;
    string host_port =
        string::formatted("%{}:%{}", layer::message::attribute(m, "host"), layer::message::attribute(m, "port"));
    d.endpoint = network::address::parse(host_port, 5060, true);
    if (!has_ip(d.endpoint)) d.endpoint = remote_address_;
    string text;
    prepare_and_serialize(text, auto_ptr<xml::tree>(new xml::tree(m)), local_address_);
    d.bytes.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return d;
}

void udp_channel2::note_register_expiry(const xml::tree& m) {
    if (!transport->settings().keep_registered_udp_socket) return;
    if (m.name != array_const_ref<char>("Request") ||
        layer::message::attribute(m, "method") != array_const_ref<char>("REGISTER"))
        return;
    const xml::tree& expires = layer::message::child(layer::message::headers_of(m), "Expires");
    const array_const_ref<char> text = expires.data;
    if (text.empty()) return;
    int64_t value = 0;
    bool negative = false;
    int32_t i = 0;
    if (text[0] == '-' || text[0] == '+') negative = text[i++] == '-';
    if (i == text.size()) return;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return;
        if (value > (INT64_MAX - (text[i] - '0')) / 10) return;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (!mortuary_ticket_) {
        if (global* shared = transport->shared_state()) mortuary_ticket_ = shared->mortuary().reserve();
    }
    mortuary_deadline_ = message_loop::now_us() / 1000000 + 2 * value;
}

// ---- socket life ----

void udp_channel2::socket_start() {
    network::address adjusted = adjust_desired_local_ip_address_if_necessary(desired_local_address_);
    if (!has_ip(adjusted)) {
        network::address found;
        if (const auto& detector = communicator_.interface_detector())
            detector->do_get_local_address(found, remote_address_);
        adjusted.ipv4 = found.ipv4;
        adjusted.ipv6 = found.ipv6;
    }
    network::datagram_socket_options options;
    options.traffic_class = 11;
    options.sniff = true;
    options.protocol = network::datagram_socket_options::protocol_udp;
    options.fail_on_io_error = false;
    auto_ptr<network::low_latency::datagram_socket> created;
    if (const auto& ll = communicator_.low_latency()) {
        const optional<network::address> local(adjusted);
        network::low_latency::datagram_socket s = ll->listen_datagram(&local, options, string());
        if (s)
            created = auto_ptr<network::low_latency::datagram_socket>(
                new network::low_latency::datagram_socket(std::move(s)));
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_start");
        s.append_message(created ? "\nStarting socket." : "\nFailed to start socket.");
        s.set_detail_address("Desired Local Address", adjusted);
    }
    if (!created) return;
    auto subscription = watch(*created);
    if (!subscription) return;
    state_ = starting;
    release_socket();
    socket_ = std::move(created);
    socket_subscription_ = std::move(subscription);
    if (!has_ip(adjusted)) {
        error_stack e;
        e.push(network::socket_error::network_unreachable, network::socket_error::domain(), location::current());
        handle_socket_error(std::move(e));
    }
}

network::low_latency::simple_flags_changed::handle udp_channel2::watch(network::low_latency::datagram_socket& s) {
    return network::low_latency::simple_flags_changed::notify_flags_changed(s, communicator_.dispatcher(),
                                                                            [this] { socket_flags_changed(); });
}

void udp_channel2::withdraw_notifications() {
    socket_subscription_ = network::low_latency::simple_flags_changed::handle();
}

void udp_channel2::nat64_ready() {
    if (waiting_for_nat64_) {
        error_stack e = std::move(*waiting_for_nat64_);
        waiting_for_nat64_.reset();
        if (state_ == starting) handle_socket_error(std::move(e));
        return;
    }
    if (!socket_ || state_ != starting) return;
    socket_subscription_ = watch(*socket_);
    if (socket_subscription_) socket_flags_changed();
}

void udp_channel2::release_socket() {
    socket_subscription_ = network::low_latency::simple_flags_changed::handle();
    if (socket_ && mortuary_ticket_) {
        if (global* shared = transport->shared_state()) {
            shared->mortuary().hand_over(mortuary_ticket_, std::move(socket_), mortuary_deadline_);
        }
    }
    socket_.reset();
    mortuary_ticket_.release();
}

void udp_channel2::reset() {
    waiting_for_nat64_.reset();
    stun_.timer.cancel_all();
    clear_local_addresses();
    release_socket();
    mortuary_deadline_ = 0;
    state_ = stopped;
}

void udp_channel2::describe_socket(zel::incident::custom& s) {
    if (!s) return;
    if (!socket_) {
        s.set_detail("Socket Flags", "-");
        return;
    }
    const dflags f = socket_->flags();
    string text;
    network::low_latency::append_flags_text(text, f);
    s.set_detail("Socket Flags", text);
    if (any(f, dflags::error)) {
        error_stack e;
        socket_->get_errors(e);
        string et;
        e.to_string(et);
        s.set_detail("Socket Error", et);
    }
}

void udp_channel2::socket_flags_changed() {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_flags_changed");
        s.set_detail_address("Desired Local Address", desired_local_address_);
        s.set_detail_int("Desired Local Port", "%{}", desired_local_port_);
        s.set_detail("Enforce Local Port", enforce_local_port_ ? "Yes" : "No");
        describe_socket(s);
    }
    if (state_ == stopped || state_ == error_state) return;
    if (state_ == starting) {
        socket_flags_changed_in_starting();
    } else {
        try_send();
        socket_read();
    }
    if (socket_ && (state_ == starting || state_ == running)) {
        if (!any(socket_->flags(), dflags::error)) {
            socket_->set_would_block(dflags::read_would_block);
        } else {
            error_stack e;
            socket_->get_errors(e);
            handle_socket_error(std::move(e));
        }
    }
}

void udp_channel2::socket_flags_changed_in_starting() {
    const dflags f = socket_ ? socket_->flags() : dflags::error;
    if (any(f, dflags::write_would_block | dflags::error)) return;
    const network::low_latency::endpoints_result ends = socket_->endpoints();
    network::address local;
    if (ends.local.has_value()) local = *ends.local;
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_flags_changed_in_starting");
        s.append_message("\nSocket endpoints.");
        s.set_detail_int("Error Code", "%{}", static_cast<int32_t>(ends.error));
        s.set_detail_address("Local Address", local);
        if (ends.remote.has_value()) s.set_detail_address("Remote Address", *ends.remote);
    }
    if (nat64_local(local) && remote_address_.ipv4.value != 0 && transport->settings().discard_nat64_duplicates &&
        has_ipv6_alternative()) {
        while (current_address().ipv6.is_unspecified() && fail_current_and_select_alternative_address()) {
        }
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_flags_changed_in_starting");
            s.append_message("\nNAT64 detected while the remote host is reachable over IPv6; switching to IPv6.");
            s.set_detail_address("IPv6 Remote Address", current_address());
        }
        reset();
        remote_address_ = current_address();
        desired_local_address_.port = desired_local_port_;
        socket_start();
        return;
    }
    if (!has_ip(local) || local.port == 0) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_flags_changed_in_starting");
            s.append_message("\nFailed to obtain valid local address.");
        }
        state_ = error_state;
        error_stack e;
        e.push(network::socket_error::general, network::socket_error::domain(), location::current(),
               "Failed to obtain valid local address.");
        post_error(std::move(e));
        return;
    }
    if (!local.ipv6.is_unspecified() && !wait_for_nat64_detector()) return;
    local_address_ = local;
    state_ = running;
    post_addresses_changed();
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_flags_changed_in_starting");
        s.append_message("\nSocket ready.");
        s.set_detail_address("Local Address", local_address_);
    }
    stun_reset();
}

void udp_channel2::handle_socket_error(error_stack error) {
    auto has = [&](int32_t code) {
        for (const error_stack::entry& e : error) {
            if (e.domain == &network::socket_error::domain() && e.code == code) return true;
        }
        return false;
    };
    if (state_ == starting && !enforce_local_port_ && desired_local_address_.port != 0 &&
        (has(network::socket_error::address_in_use) || has(network::socket_error::address_not_available))) {
        reset();
        desired_local_address_.port = 0;
        socket_start();
        return;
    }
    if (state_ == starting && transport->settings().enable_dns_aaaa &&
        has(network::socket_error::network_unreachable) && remote_address_.ipv4.value != 0 && !has_ipv6_alternative()) {
        if (!wait_for_nat64_detector()) {
            waiting_for_nat64_ = std::move(error);
            return;
        }
        reset();
        desired_local_address_.port = desired_local_port_;
        remote_address_.ipv6 = communicator_.nat64().synthesize(remote_address_.ipv4.value);
        remote_address_.ipv4 = network::ipv4_address();
        if (global* shared = transport->shared_state())
            shared->find_or_create(remote_address_).last_activity = now_ms();
        socket_start();
        return;
    }
    if (state_ == starting &&
        (has(network::socket_error::network_unreachable) || has(network::socket_error::host_unreachable)) &&
        fail_current_and_select_alternative_address()) {
        reset();
        desired_local_address_.port = desired_local_port_;
        remote_address_ = current_address();
        socket_start();
        return;
    }
    state_ = error_state;
    post_error(std::move(error));
}

// ---- reading ----

void udp_channel2::socket_read() {
    const int64_t start = now_ms();
    for (;;) {
        read_buffer_.resize(receive_capacity_);
        optional<network::address> sender;
        network::low_latency::datagram_socket::read_result r;
        if (socket_)
            r = socket_->read(array_ref<unsigned char>(read_buffer_.data(), read_buffer_.size()), &sender);
        else
            r.error = network::low_latency::datagram_socket::read_error::general;
        if ((r.size == receive_capacity_ ||
             r.error == network::low_latency::datagram_socket::read_error::message_too_long) &&
            receive_capacity_ < max_receive_capacity) {
            const int32_t half = receive_capacity_ / 2;
            receive_capacity_ = std::min(max_receive_capacity, receive_capacity_ + (half < 2 ? 1 : half));
        }
        if (r.error != network::low_latency::datagram_socket::read_error::no_error || !sender.has_value()) {
            if (r.error != network::low_latency::datagram_socket::read_error::would_block) {
                if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
                    s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_read");
                    s.append_message("\nSocket read failed.");
                    s.set_detail_int("Error Code", "%{}", static_cast<int32_t>(r.error));
                    s.set_detail_int("Read Size", "%{}", r.size);
                    if (sender.has_value()) s.set_detail_address("Remote Address", *sender);
                }
            }
            break;
        }
        incoming_.endpoint = *sender;
        incoming_.bytes.clear();
        incoming_.bytes.append(array_const_ref<unsigned char>(read_buffer_.data(), r.size));
        packet_received();
        log_datagram(false, incoming_);
        stun::message sm;
        byte_array integrity_input;
        if (stun::looks_like_message(incoming_.bytes.data(), incoming_.bytes.size()) &&
            stun::message::parse(sm, integrity_input, incoming_.bytes.data(), incoming_.bytes.size()))
            receive_stun(sm);
        else
            receive_sip();
        if (now_ms() - start >= read_slice_ms || !socket_) break;
    }
}

void udp_channel2::receive_sip() {
    const network::address& sender = incoming_.endpoint;
    if (!sender.same_address(remote_address_) && !transport->settings().enable_udp_messages_from_unknown_addresses) {
        bool known = false;
        const auto& trusted = transport->settings().udp_sources;
        if (trusted && (!trusted->ipv4.empty() || !trusted->ipv6.empty())) {
            known = trusted->contains(sender);
        } else if (global* shared = transport->shared_state()) {
            const remote_address_info* info = shared->find(sender);
            known = info && info->resolved;
        }
        if (!known) {
            if (zel::incident::custom s = zel::incident::warning(location::current(), log_category())) {
                s.append_message("zel::network::sip::layer::transport::udp_channel2::receive_sip");
                s.append_message("\nIgnoring message from an unknown address.");
                set_destination_detail(s);
                s.set_detail("State", channel_state_name(state_));
                s.set_detail("Reason", "Remote address not in the set of known addresses.");
                s.set_detail_address("Remote Address", sender);
                if (zel::incident::entry* e = s.get()) e->payload = text::printable(view(incoming_.bytes));
            }
            return;
        }
    }
    if (!(has_previous_ && sender == previous_.endpoint && incoming_.bytes.size() == previous_.bytes.size() &&
          std::equal(incoming_.bytes.begin(), incoming_.bytes.end(), previous_.bytes.begin()))) {
        std::swap(incoming_, previous_);
        has_previous_ = true;
        parser_.reset();
        while (!received_.empty()) received_.pop_front();
        parser_.feed(received_, reinterpret_cast<const char*>(previous_.bytes.data()), previous_.bytes.size());
        last_message_.reset();
        if (!received_.empty()) {
            auto_ptr<layer::message::parser::entry> first = received_.pop_front();
            last_message_ = std::move(first->message);
        }
        while (!received_.empty()) received_.pop_front();
    }
    if (!last_message_) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message("zel::network::sip::layer::transport::udp_channel2::receive_sip");
            s.append_message("\nIgnoring ill-formed message.");
        }
        return;
    }
    receive(is_set(public_address_) ? &public_address_ : nullptr, local_address_, previous_.endpoint,
            auto_ptr<xml::tree>(new xml::tree(*last_message_)));
}

// ---- writing ----

bool udp_channel2::socket_write(datagram d) {
    if (d.endpoint.ipv4.value != 0 && !local_address_.ipv6.is_unspecified()) {
        nat64_detector& detector = communicator_.nat64();
        const network::ipv4_address v4 = d.endpoint.ipv4;
        d.endpoint.ipv6 = detector.synthesize(v4.value);
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_write");
            s.append_message("\nSynthesizing IPv6 embedded-IPv4 address.");
            s.set_detail("NAT64 Detector State", nat64_detector::state_text(detector.state()));
            s.set_detail("IPv4 Address", v4.to_text());
            s.set_detail("IPv6 Embedded-IPv4 Address", d.endpoint.ipv6.to_text());
        }
        d.endpoint.ipv4 = network::ipv4_address();
        if (global* shared = transport->shared_state()) {
            remote_address_info& info = shared->find_or_create(d.endpoint);
            info.last_activity = now_ms();
            info.resolved = true;
        }
    }
    network::low_latency::datagram_socket::write_result r;
    if (socket_) {
        const optional<network::address> to(d.endpoint);
        r = socket_->write(array_const_ref<unsigned char>(d.bytes.data(), d.bytes.size()), &to);
    } else {
        r.error = network::low_latency::datagram_socket::write_error::general;
    }
    if (callback) callback(static_cast<int32_t>(r.error));
    if (r.error != network::low_latency::datagram_socket::write_error::no_error || r.size != d.bytes.size()) {
        if (r.error != network::low_latency::datagram_socket::write_error::would_block) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
                s.append_message("zel::network::sip::layer::transport::udp_channel2::socket_write");
                s.append_message("\nSocket write failed.");
                s.set_detail_int("Error Code", "%{}", static_cast<int32_t>(r.error));
                s.set_detail_int("Message Size", "%{}", d.bytes.size());
                s.set_detail_int("Written Size", "%{}", r.size);
            }
            if (socket_) socket_->post_flags_changed();
        }
        return false;
    }
    return true;
}

void udp_channel2::log_datagram(bool outgoing, const datagram& d) {
    log_traffic(class_name, outgoing ? "\nSent message." : "\nReceived message.", outgoing, d.endpoint, view(d.bytes),
                true);
}

// ---- STUN ----

bool udp_channel2::accepted_id(const stun::transaction_id_bytes& id) const noexcept {
    for (const stun::transaction_id_bytes& known : stun_.recent_ids) {
        if (known == id) return true;
    }
    return false;
}

udp_channel2::datagram udp_channel2::make_binding_request(const network::address& endpoint) {
    datagram d;
    d.endpoint = endpoint;
    stun::message& m = stun_.binding_request;
    m.message_class = stun::message_class::request;
    m.method = stun::method::binding;
    m.magic_cookie = stun::standard_magic_cookie;
    m.attributes.clear();
    stun::message::serialize_plain(m, d.bytes, true);
    return d;
}

void udp_channel2::stun_reset() {
    stun_.server = transport->stun_server;
    stun_.ignore_symmetric_nat = transport->ignore_symmetric_nat;
    stun_.changed_server = network::address();
    stun_.response_source = network::address();
    stun_.lookup = handle2();
    stun_.start_passes = 0;
    stun_.recent_ids.clear();
    if (!is_set(stun_.server)) {
        stun_.start_passes = start_passes_done;
        try_send();
        return;
    }
    if (!stun_.server.host.empty() && !has_ip(stun_.server)) {
        auto_ptr<dns::request> r(new dns::request);
        r->name = stable_array<char>::unpooled(stun_.server.host);
        stun_.lookup = communicator_.dns_query_a(
            std::move(r), [this](auto_ptr<dns::request> q, auto_ptr<array<dns::a::record>> records) {
                stun_server_a_done(std::move(q), std::move(records));
            });
        if (stun_.lookup) return;
    }
    start_stun();
}

void udp_channel2::stun_server_a_done(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> records) {
    stun_.lookup = handle2();
    if (records && !records->empty()) {
        stun_.server.ipv4.value = (*records)[0].address;
        start_stun();
        return;
    }
    stun_.lookup = communicator_.dns_query_aaaa(std::move(request),
                                                [this](auto_ptr<dns::request> q, auto_ptr<array<dns::aaaa::record>> r) {
                                                    stun_server_aaaa_done(std::move(q), std::move(r));
                                                });
    if (!stun_.lookup) start_stun();
}

void udp_channel2::stun_server_aaaa_done(auto_ptr<dns::request>, auto_ptr<array<dns::aaaa::record>> records) {
    stun_.lookup = handle2();
    if (records && !records->empty())
        std::copy(std::begin((*records)[0].address), std::end((*records)[0].address),
                  std::begin(stun_.server.ipv6.words));
    start_stun();
}

void udp_channel2::start_stun() {
    send_keep_alive();
    if (stun_.start_passes < start_passes_done) {
        // A repeating message: its callback runs at every period until the timer is cancelled.
        stun_.timer.post_delayed_mode2(zel::make_fun_message(zel::callback<void()>([this] { send_keep_alive(); })),
                                       start_pass_interval_ms);
    }
}

void udp_channel2::send_keep_alive() {
    if (state_ != running || stun_.lookup) return;
    if (stun_.start_passes < start_passes_done) {
        ++stun_.start_passes;
        const bool failed = !socket_ || any(socket_->flags(), dflags::error);
        if (failed || stun_.start_passes >= start_passes_done ||
            same_port_and_address(stun_.response_source, remote_address_)) {
            stun_.start_passes = start_passes_done;
            stun_.timer.cancel_all();
            if (!failed) try_send();
            return;
        }
    }
    const bool ask_server = is_set(stun_.server) &&
                            !(is_set(public_address_) && same_port_and_address(stun_.response_source, remote_address_));
    // A fresh transaction id per pass; answers to the last few passes are accepted.
    random::fill_secure(array_ref<unsigned char>(stun_.binding_request.transaction_id.data(), 12));
    if (stun_.recent_ids.size() >= stun_id_memory) stun_.recent_ids.erase(0, 1);
    stun_.recent_ids.push_back(stun_.binding_request.transaction_id);

    socket_write(make_binding_request(remote_address_));
    if (transport->settings().keep_alive_all_addresses) {
        for (const address_entry& e : addresses->addresses) {
            if (!(static_cast<const network::address&>(e) == remote_address_)) socket_write(make_binding_request(e));
        }
    }
    if (ask_server) {
        if (is_set(public_address_) && is_set(stun_.changed_server))
            socket_write(make_binding_request(stun_.changed_server));
        else
            socket_write(make_binding_request(stun_.server));
    }
}

void udp_channel2::receive_stun(const stun::message& m) {
    if (m.message_class != stun::message_class::success || m.method != stun::method::binding) return;
    if (m.magic_cookie != stun::standard_magic_cookie || !accepted_id(m.transaction_id)) return;
    network::address mapped;
    if (!mapped_address(m, mapped)) return;
    const network::address& sender = incoming_.endpoint;
    const bool public_unset = public_address_.host.empty() && public_address_.port == 0 &&
                              public_address_.ipv4.value == 0 && public_address_.ipv6.is_unspecified();
    if (public_unset ||
        (!same_port_and_address(sender, stun_.response_source) && same_port_and_address(sender, remote_address_))) {
        public_address_ = mapped;
        stun_.response_source = sender;
        bool notify = true;
        if (same_port_and_address(stun_.response_source, stun_.server) && !stun_.ignore_symmetric_nat) {
            const stun::attribute_slot slot = stun::find_attribute(m.attributes, stun::attribute_type::changed_address);
            network::address changed;
            if (slot.offset < m.attributes.size() &&
                stun::parse_address_attribute(changed, m.attributes, slot.value_offset(), slot.length) &&
                changed.ipv4.value != 0 && !(changed.port == 0 || same_port_and_address(changed, stun_.server))) {
                stun_.changed_server = changed;
                notify = false;
            }
        }
        if (notify) post_addresses_changed();
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message(receive_stun_name).append_message("\nGot mapped address.");
            s.set_detail_address("Mapped Address", public_address_);
            s.set_detail_address("STUN Server Address", stun_.response_source);
        }
        return;
    }
    if (same_port_and_address(stun_.response_source, stun_.server) && is_set(stun_.changed_server) &&
        same_port_and_address(sender, stun_.changed_server)) {
        if (!same_mapping(mapped, public_address_)) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
                s.append_message(receive_stun_name).append_message("\nSymmetric NAT detected.");
                s.set_detail_address("STUN Server Address", stun_.server);
                s.set_detail_address("Mapped Address", public_address_);
                s.set_detail_address("STUN Server Changed Address", stun_.changed_server);
                s.set_detail_address("Mapped Address", mapped);
            }
            stun_.server = network::address();
            stun_.changed_server = network::address();
            public_address_ = network::address();
        } else {
            stun_.changed_server = network::address();
            post_addresses_changed();
        }
        return;
    }
    if (same_port_and_address(sender, stun_.response_source)) {
        if (same_mapping(mapped, public_address_)) return;
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message(receive_stun_name).append_message("\nDetected change in mapped address.");
            s.set_detail_address("Old Mapped Address", public_address_);
            s.set_detail_address("New Mapped Address", mapped);
            s.set_detail_address("STUN Server Address", stun_.response_source);
        }
        error_stack e;
        e.push(sip::error::transport_disconnected, sip::error::domain(), location::current(),
               "Detected change in mapped address.");
        post_error(std::move(e));
    }
}

}  // namespace zel::network::sip::layer
