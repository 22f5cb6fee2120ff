// The stream channel over a high-level stream socket.

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_sip_layer_transport_channel_stream.h"
#include "zel_net_socket_error.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* flags_changed_name = "zel::network::sip::layer::transport::stream_channel2::socket_flags_changed";
constexpr const char* in_starting_name =
    "zel::network::sip::layer::transport::stream_channel2::socket_flags_changed_in_starting";
constexpr const char* incoming_name = "zel::network::sip::layer::transport::stream_channel2::transport_incoming";

using socket_flag = network::high_level::stream_socket::flag;

}  // namespace

stream_channel2::stream_channel2(transport2& owner, network::communicator2& communicator,
                                 auto_ptr<destination_record> record, int32_t protocol,
                                 network::address desired_local_address, bool enforce_local_port)
    : stream_channel_base(owner, communicator, std::move(record), protocol, std::move(desired_local_address),
                          enforce_local_port) {
    observer_.data_callback = [this] { transport_incoming(); };
}

stream_channel2::~stream_channel2() {
    socket_.cancel_pending();
    socket_.destroy();
}

void stream_channel2::describe(zel::incident::custom& s) {
    if (!s) return;
    set_destination_detail(s);
    s.set_detail("State", channel_state_name(state_));
    if (socket_.is_null()) {
        s.set_detail("Socket Flags", "-");
        return;
    }
    const uint32_t f = socket_.flags();
    s.set_detail("Socket Flags", network::high_level::stream_socket::flags_to_string(f));
    if (f & socket_flag::error) {
        error_stack e;
        socket_.last_error(e);
        string text;
        e.to_string(text);
        s.set_detail("Socket Error", text);
    }
}

void stream_channel2::connect() {
    if (transport->settings().stream_connect_option) remote_address_.server_name.clear();
    const network::address local = adjust_desired_local_ip_address_if_necessary(desired_local_address_);
    socket_ = network::high_level::stream_socket::create(communicator_, optional<network::address>(local),
                                                         optional<network::address>(remote_address_),
                                                         socket_options(false), string(), log_category());
    if (socket_.is_null()) {
        error_stack e;
        e.push(generic_error::subcomponent_failure, generic_error::domain(), location::current(),
               "comm().connect_stream()");
        state_ = error_state;
        post_error(std::move(e));
        return;
    }
    state_ = starting;
    socket_.set_observer(observer_);
    socket_.read_all();
    socket_flags_changed();
}

void stream_channel2::reset() {
    reset_framer();
    socket_.cancel_pending();
    socket_.destroy();
    observer_.received.clear();
    observer_.end_of_stream = false;
    observer_.writer = nullptr;
    state_ = stopped;
    local_address_ = network::address();
}

void stream_channel2::retry() {
    reset();
    connect();
}

void stream_channel2::withdraw_notifications() { socket_.cancel_pending(); }

void stream_channel2::write(array_const_ref<char> bytes) {
    if (!observer_.writer) return;
    observer_.writer->buffer.append(
        array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (observer_.writer->flush) observer_.writer->flush();
}

void stream_channel2::send_keep_alive() {
    if (socket_.is_null()) return;
    const uint32_t f = socket_.flags();
    if (!(f & socket_flag::connected) || (f & socket_flag::error)) return;
    write("\r\n\r\n");
}

bool stream_channel2::do_send(xml::tree& m) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::stream_channel2::do_send");
        describe(s);
    }
    if (state_ == stopped) {
        desired_local_address_.port = desired_local_port_;
        connect();
    }
    if (state_ == starting) return false;
    if (state_ != running) return true;
    outgoing_text_.clear();
    prepare_and_serialize(outgoing_text_, auto_ptr<xml::tree>(new xml::tree(m)), local_address_);
    log_message("zel::network::sip::layer::transport::stream_channel2::do_send", true, outgoing_text_);
    write(outgoing_text_);
    return true;
}

void stream_channel2::socket_flags_changed() {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message(flags_changed_name);
        describe(s);
        s.set_detail_address("Desired Local Address", desired_local_address_);
        s.set_detail_int("Desired Local Port", "%{}", desired_local_port_);
        s.set_detail("Enforce Local Port", enforce_local_port_ ? "Yes" : "No");
    }
    socket_.set_notify_message(
        auto_ptr<zel::message>(new zel::message::from_callback([this] { socket_flags_changed(); })));
    if (state_ == stopped || state_ == error_state) return;
    if (state_ == starting && socket_flags_changed_in_starting()) return;
    if (socket_.is_null() || state_ == error_state) return;
    const uint32_t f = socket_.flags();
    if (!(f & (socket_flag::read_finished | socket_flag::error))) return;
    desired_local_address_.port = desired_local_port_;
    error_stack errors;
    if (!(f & socket_flag::error)) {
        ban_current_address();
    } else {
        socket_.last_error(errors);
        if (contains(errors, network::socket_error::connection_reset)) ban_current_address();
    }
    errors.push(sip::error::transport_disconnected, sip::error::domain(), location::current());
    state_ = error_state;
    post_error(std::move(errors));
}

bool stream_channel2::socket_flags_changed_in_starting() {
    const uint32_t f = socket_.flags();
    if (f & socket_flag::error) {
        error_stack errors;
        socket_.last_error(errors);
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message(in_starting_name);
            describe(s);
            if (addresses->info)
                set_detail_destination(s, "Failed to connect to", "%{} [%{}]", remote_address_, *addresses->info);
        }
        if (apply_connect_failure_policy(errors) == policy_outcome::waiting) return true;
        return false;
    }
    if (!(f & socket_flag::connected)) return false;
    const network::low_latency::endpoints_result ends = socket_.endpoints();
    network::address local;
    if (ends.local.has_value()) local = *ends.local;
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message(in_starting_name).append_message("\nSocket endpoints.");
        s.set_detail_int("Error Code", "%{}", static_cast<int32_t>(ends.error));
        s.set_detail_address("Local Address", local);
        if (ends.remote.has_value()) s.set_detail_address("Remote Address", *ends.remote);
    }
    if (avoid_nat64(local)) {
        retry();
        return false;
    }
    if (!has_ip(local) || local.port == 0) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
            s.append_message(in_starting_name).append_message("\nFailed to obtain valid local address.");
        }
        error_stack e;
        e.push(network::socket_error::general, network::socket_error::domain(), location::current(),
               "Failed to obtain valid local address.");
        state_ = error_state;
        post_error(std::move(e));
        return false;
    }
    local_address_ = local;
    state_ = running;
    post_addresses_changed();
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message(in_starting_name).append_message("\nSocket ready.");
        s.set_detail_address("Local Address", local_address_);
    }
    try_send();
    return false;
}

void stream_channel2::transport_incoming() {
    if (state_ == error_state) {
        observer_.received.clear();
        return;
    }
    array<unsigned char> bytes = std::move(observer_.received);
    observer_.received.clear();
    if (bytes.empty()) return;
    if (!frame(bytes.data(), bytes.size(), incoming_name)) {
        state_ = error_state;
        post_error(framing_errors());
    }
}

}  // namespace zel::network::sip::layer
