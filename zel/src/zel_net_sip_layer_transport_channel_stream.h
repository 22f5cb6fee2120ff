#pragma once
// The channels that carry SIP over one TCP or TLS stream to one destination: over the hub's connection
// (`stream_channel1`) or over a high-level stream socket (`stream_channel2`). Both connect when the first
// message must go out, frame the received byte stream with the SIP parser in stream mode (each message
// needs a valid Content-Length; header block and body sizes are capped), write CR LF CR LF as their
// keep-alive, and answer a failed connect by retrying from any local port, over an address synthesized
// through NAT64, or at the destination's next address, before they report the failure. An ill-formed
// message ends the channel with "Protocol Violation".
//
// Runs on the thread of the transport's loop; the connection, the socket and the NAT64 detector notify by
// posted messages there.

#include <cstdint>

#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_connection2.h"
#include "zel_net_high_level_stream_socket.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_transport_channel.h"

// After the transport's headers: they name the loop's message source as `message::source`.
#include "zel_net_sip_layer_message_parser.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::sip::layer {

// What the two stream channels share: their connect settings, the framer, the logs, the NAT64 steps and
// the decision taken when a connect failed.
class stream_channel_base : public channel_base {
public:
    // `protocol`: 2 TCP, 3 TLS.
    stream_channel_base(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                        int32_t protocol, network::address desired_local_address, bool enforce_local_port);
    ~stream_channel_base() override;

protected:
    enum class policy_outcome { retried, waiting, none };

    // Starts a new connect to `remote_address_` from the desired local address.
    virtual void retry() = 0;

    // Rules, first match wins: any local port, NAT64 synthesis, next address. `none` when no rule applied.
    policy_outcome apply_connect_failure_policy(const error_stack& errors);
    // After a connect from `local`: when it went through NAT64 although an IPv6 address is left to try,
    // switches to that address and returns true (the caller reconnects).
    bool avoid_nat64(const network::address& local);
    // Feeds the bytes to the framer and hands every framed message to `receive`; false after an ill-formed
    // message, whose errors `framing_errors` gives.
    bool frame(const unsigned char* bytes, int32_t count, array_const_ref<char> method);
    void log_message(array_const_ref<char> method, bool outgoing, array_const_ref<char> text);
    void reset_framer();
    network::stream_socket_options socket_options(bool closing_flag) const;
    // The framer's errors ("Protocol Violation").
    error_stack framing_errors() const;
    static bool contains(const error_stack& errors, int32_t socket_error_code) noexcept;

    network::communicator2& communicator_;
    int32_t protocol_;
    uint16_t desired_local_port_;
    bool enforce_local_port_;
    network::address desired_local_address_;

private:
    layer::message::parser parser_{layer::message::parser::mode::stream};
    layer::message::parser::queue received_;
};

// SIP over the hub's connection.
class stream_channel1 final : public stream_channel_base {
public:
    // Bytes taken from the connection per read.
    static constexpr int32_t read_size = 256;

    stream_channel1(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                    int32_t protocol, network::address desired_local_address, bool enforce_local_port);
    ~stream_channel1() override;

    void callback_changed() override;
    const network::connection2& connection() const noexcept { return connection_; }

protected:
    bool do_send(xml::tree& message) override;
    void send_keep_alive() override;
    void retry() override;
    void nat64_ready() override { conn_state_changed(); }
    void withdraw_notifications() override;

private:
    void connect();
    void reset_connection();
    void conn_state_changed();
    void conn_can_read(int32_t tag);
    void install_observer();

    network::connection2 connection_;
};

// SIP over a high-level stream socket (the default stream channel).
class stream_channel2 final : public stream_channel_base {
public:
    enum state_t : int32_t { stopped = 0, starting = 1, running = 2, error_state = 3 };

    stream_channel2(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                    int32_t protocol, network::address desired_local_address, bool enforce_local_port);
    ~stream_channel2() override;

    int32_t state() const noexcept { return state_; }

protected:
    bool do_send(xml::tree& message) override;
    void send_keep_alive() override;
    void retry() override;
    void nat64_ready() override { socket_flags_changed(); }
    void withdraw_notifications() override;

private:
    void connect();
    void reset();
    void socket_flags_changed();
    // True while the channel waits for the NAT64 detector.
    bool socket_flags_changed_in_starting();
    void transport_incoming();
    void describe(zel::incident::custom& s);
    void write(array_const_ref<char> bytes);

    int32_t state_ = stopped;
    network::high_level::stream_socket::observer observer_;
    network::high_level::stream_socket socket_;
    string outgoing_text_;
};

}  // namespace zel::network::sip::layer
