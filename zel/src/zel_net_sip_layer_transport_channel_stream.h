#pragma once
// The channel that carries SIP over one TCP or TLS connection to one destination. It connects when the
// first message must go out, frames the received byte stream with the SIP parser in stream mode (each
// message needs a valid Content-Length; header block and body sizes are capped), writes CR LF CR LF as its
// keep-alive, and answers a failed connect by retrying from any local port, over an address synthesized
// through NAT64, or at the destination's next address, before it reports the failure. An ill-formed
// message ends the channel with "Protocol Violation".
//
// Runs on the thread of the transport's loop; the connection and the NAT64 detector notify by posted
// messages there.

#include <cstdint>

#include "zel_net_address.h"
#include "zel_net_connection2.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_transport_channel.h"

// After the transport's headers: they name the loop's message source as `message::source`.
#include "zel_net_sip_layer_message_parser.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::sip::layer {

class stream_channel1 final : public channel_base {
public:
    // Bytes taken from the connection per read.
    static constexpr int32_t read_size = 256;

    // `protocol`: 2 TCP, 3 TLS.
    stream_channel1(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                    int32_t protocol, network::address desired_local_address, bool enforce_local_port);
    ~stream_channel1() override;

    void callback_changed() override;
    const network::connection2& connection() const noexcept { return connection_; }

protected:
    bool do_send(xml::tree& message) override;
    void send_keep_alive() override;

private:
    void connect();
    void reset_connection();
    void conn_state_changed();
    void conn_can_read(int32_t tag);
    void nat64_detector_state_changed();
    bool wait_for_nat64_detector();
    void connect_failed(bool failed, error_stack errors, int32_t reason);
    void install_observer();
    void log_message(bool outgoing, array_const_ref<char> text);

    network::communicator2& communicator_;
    int32_t protocol_;
    uint16_t desired_local_port_;
    bool enforce_local_port_;
    network::address desired_local_address_;
    network::connection2 connection_;
    layer::message::parser parser_{layer::message::parser::mode::stream};
    layer::message::parser::queue received_;
    nat64_detector::subscription nat64_subscription_;
};

}  // namespace zel::network::sip::layer
