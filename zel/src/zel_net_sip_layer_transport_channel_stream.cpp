#include "zel_net_sip_layer_transport_channel_stream.h"

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_socket_error.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* conn_state_changed_name =
    "zel::network::sip::layer::transport::stream_channel1::conn_state_changed";
constexpr const char* conn_can_read_name = "zel::network::sip::layer::transport::stream_channel1::conn_can_read";

bool nat64_local(const network::address& local) noexcept {
    return !local.ipv6.is_unspecified() || (local.ipv4.value & 0xFFFFFFF8u) == 0xC0000000u;
}

}  // namespace

// ---- shared by the stream channels ----

stream_channel_base::stream_channel_base(transport2& owner, network::communicator2& communicator,
                                         auto_ptr<destination_record> record, int32_t protocol,
                                         network::address desired_local_address, bool enforce_local_port)
    : channel_base(owner, std::move(record)),
      communicator_(communicator),
      protocol_(protocol),
      desired_local_port_(desired_local_address.port),
      enforce_local_port_(enforce_local_port),
      desired_local_address_(std::move(desired_local_address)) {
    remote_address_ = current_address();
}

stream_channel_base::~stream_channel_base() {
    while (!received_.empty()) received_.pop_front();
}

bool stream_channel_base::contains(const error_stack& errors, int32_t code) noexcept {
    for (const error_stack::entry& e : errors) {
        if (e.domain == &network::socket_error::domain() && e.code == code) return true;
    }
    return false;
}

network::stream_socket_options stream_channel_base::socket_options(bool closing_flag) const {
    network::stream_socket_options options;
    options.traffic_class = 11;
    options.sniff = true;
    options.protocol = protocol_;
    options.buffered = closing_flag;
    // The transport's own TLS options when it has them; otherwise the hub's apply.
    if (protocol_ == network::stream_socket_options::protocol_tls) options.tls_options = transport->settings().tls;
    return options;
}

error_stack stream_channel_base::framing_errors() const {
    error_stack errors;
    errors.append_copies(parser_.errors());
    if (errors.empty())
        errors.push(sip::error::protocol_violation, sip::error::domain(), location::current(),
                    "Received ill-formed message.");
    return errors;
}

void stream_channel_base::reset_framer() {
    parser_.reset();
    while (!received_.empty()) received_.pop_front();
}

stream_channel_base::policy_outcome stream_channel_base::apply_connect_failure_policy(const error_stack& errors) {
    using namespace network::socket_error;
    if (!enforce_local_port_ && desired_local_address_.port != 0 &&
        (contains(errors, address_in_use) || contains(errors, address_not_available) ||
         contains(errors, cannot_connect))) {
        desired_local_address_.port = 0;
        retry();
        return policy_outcome::retried;
    }
    if (transport->settings().enable_dns_aaaa && contains(errors, network_unreachable) &&
        remote_address_.ipv4.value != 0 && !has_ipv6_alternative()) {
        if (!wait_for_nat64_detector()) return policy_outcome::waiting;
        desired_local_address_.port = desired_local_port_;
        remote_address_.ipv6 = communicator_.nat64().synthesize(remote_address_.ipv4.value);
        remote_address_.ipv4 = network::ipv4_address();
        retry();
        return policy_outcome::retried;
    }
    if ((contains(errors, cannot_connect) || contains(errors, network_unreachable) ||
         contains(errors, host_unreachable)) &&
        fail_current_and_select_alternative_address()) {
        desired_local_address_.port = desired_local_port_;
        remote_address_ = current_address();
        retry();
        return policy_outcome::retried;
    }
    return policy_outcome::none;
}

bool stream_channel_base::avoid_nat64(const network::address& local) {
    if (!nat64_local(local) || remote_address_.ipv4.value == 0 || !transport->settings().discard_nat64_duplicates ||
        !has_ipv6_alternative())
        return false;
    while (current_address().ipv6.is_unspecified() && fail_current_and_select_alternative_address()) {
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::stream_channel::avoid_nat64");
        s.append_message("\nNAT64 detected while the remote host is reachable over IPv6; switching to IPv6.");
        s.set_detail_address("IPv6 Remote Address", current_address());
    }
    desired_local_address_.port = desired_local_port_;
    remote_address_ = current_address();
    return true;
}

void stream_channel_base::log_message(array_const_ref<char> method, bool outgoing, array_const_ref<char> text) {
    log_traffic(method, outgoing ? "\nSending message." : "\nReceived message.", outgoing, remote_address_, text,
                false);
}

bool stream_channel_base::frame(const unsigned char* bytes, int32_t count, array_const_ref<char> method) {
    packet_received();
    parser_.feed(received_, reinterpret_cast<const char*>(bytes), count);
    bool failure = false;
    while (!received_.empty()) {
        auto_ptr<layer::message::parser::entry> e = received_.pop_front();
        string text;
        for (int32_t i = 0; i < e->line_count(); ++i) {
            text.append(e->line(i));
            text += "\r\n";
        }
        text.append(e->message ? array_const_ref<char>(layer::message::child(*e->message, "Body").data)
                               : array_const_ref<char>(e->text));
        log_message(method, false, text);
        if (!e->message) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
                s.append_message(method).append_message("\nReceived ill-formed message; disconnecting.");
            }
            failure = true;
            continue;
        }
        receive(nullptr, local_address_, remote_address_, std::move(e->message));
    }
    return !failure && !parser_.failed();
}

// ---- over a connection ----

stream_channel1::stream_channel1(transport2& owner, network::communicator2& communicator,
                                 auto_ptr<destination_record> record, int32_t protocol,
                                 network::address desired_local_address, bool enforce_local_port)
    : stream_channel_base(owner, communicator, std::move(record), protocol, std::move(desired_local_address),
                          enforce_local_port),
      connection_(communicator, 0) {
    install_observer();
}

stream_channel1::~stream_channel1() { connection_.close(); }

void stream_channel1::install_observer() {
    connection_.set_state_observer([this](int32_t) { conn_state_changed(); });
}

void stream_channel1::withdraw_notifications() { connection_.set_state_observer(nullptr); }

void stream_channel1::callback_changed() {
    // The connection reports (sent, received) byte counts; the transport's callback hears the result code of
    // each write, 0 for a write that went through.
    if (callback) {
        connection_.set_traffic_observer([cb = callback](int32_t sent, int32_t) mutable {
            if (sent > 0) cb(0);
        });
    } else {
        connection_.set_traffic_observer(nullptr);
    }
}

void stream_channel1::connect() {
    if (transport->settings().stream_connect_option) remote_address_.server_name.clear();
    const network::address local = adjust_desired_local_ip_address_if_necessary(desired_local_address_);
    connection_.connect(local, remote_address_, socket_options(true));
}

void stream_channel1::reset_connection() {
    local_address_ = network::address();
    connection_.close();
    callback_changed();
    install_observer();
}

void stream_channel1::retry() {
    reset_connection();
    connect();
}

void stream_channel1::send_keep_alive() {
    if (connection_.state() != network::connection2::connected) return;
    static const unsigned char crlf2[] = {'\r', '\n', '\r', '\n'};
    connection_.write(array_const_ref<unsigned char>(crlf2, 4));
}

bool stream_channel1::do_send(xml::tree& m) {
    const int32_t state = connection_.state();
    const int32_t reason = connection_.reason();
    const bool not_connected = state == network::connection2::not_connected;
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::stream_channel1::do_send");
        set_destination_detail(s);
        s.set_detail("Connection state", network::connection2::state_name(state));
        s.set_detail("Not Connected Reason", not_connected ? network::connection2::reason_name(reason) : "-");
        string text = string::formatted("-");
        if (not_connected && reason == network::connection2::error_reason) {
            error_stack e;
            connection_.error(e);
            text.clear();
            e.to_string(text);
        }
        s.set_detail("Error", text);
    }
    if (not_connected) {
        if (reason == network::connection2::error_reason) return true;
        reset_framer();
        reset_connection();
        connect();
        return false;
    }
    if (state != network::connection2::connected) return false;
    string text;
    prepare_and_serialize(text, auto_ptr<xml::tree>(new xml::tree(m)), local_address_);
    log_message("zel::network::sip::layer::transport::stream_channel1::do_send", true, text);
    connection_.write(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return true;
}

void stream_channel1::conn_state_changed() {
    install_observer();
    const int32_t state = connection_.state();
    auto log_remote = [&](const char* key) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message(conn_state_changed_name);
            if (addresses->info) set_detail_destination(s, key, "%{} [%{}]", remote_address_, *addresses->info);
        }
    };
    if (state == network::connection2::connecting) {
        log_remote("Connecting To");
        return;
    }
    if (state == network::connection2::disconnecting) {
        log_remote("Disconnecting From");
        return;
    }
    if (state == network::connection2::connected) {
        log_remote("Connected To");
        network::address local;
        connection_.local_endpoint(local);
        if (avoid_nat64(local)) {
            retry();
            return;
        }
        local_address_ = local;
        post_addresses_changed();
        connection_.request_read([this](int32_t tag) { conn_can_read(tag); });
        try_send();
        return;
    }
    const int32_t reason = connection_.reason();
    const bool failed = reason == network::connection2::error_reason;
    error_stack errors;
    if (failed) connection_.error(errors);
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message(conn_state_changed_name);
        if (addresses->info)
            set_detail_destination(s, "Not Connected To", "%{} [%{}]", remote_address_, *addresses->info);
        s.set_detail("Reason", network::connection2::reason_name(reason));
        string text = string::formatted("-");
        if (failed) {
            text.clear();
            errors.to_string(text);
        }
        s.set_detail("Error", text);
    }
    if (failed && apply_connect_failure_policy(errors) != policy_outcome::none) return;
    desired_local_address_.port = desired_local_port_;
    const bool reset_by_peer = failed && contains(errors, network::socket_error::connection_reset);
    if (reason == network::connection2::disconnected_by_peer || reset_by_peer) ban_current_address();
    if (!failed || reset_by_peer)
        errors.push(sip::error::transport_disconnected, sip::error::domain(), location::current());
    post_error(std::move(errors));
}

void stream_channel1::conn_can_read(int32_t tag) {
    unsigned char buffer[read_size];
    for (;;) {
        const int32_t n = connection_.read(array_ref<unsigned char>(buffer, read_size));
        if (n <= 0) break;
        if (!frame(buffer, n, conn_can_read_name)) {
            post_error(framing_errors());
            return;
        }
    }
    if (tag == 0) connection_.request_read([this](int32_t t) { conn_can_read(t); });
}

}  // namespace zel::network::sip::layer
