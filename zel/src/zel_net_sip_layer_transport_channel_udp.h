#pragma once
// The channel that carries SIP over UDP to one destination: one bound datagram socket, one message per
// datagram, STUN Binding requests that learn the public (mapped) address and keep the NAT binding open, and
// the NAT64 steps of IPv6-only networks. Datagrams from senders the transport never sent to are dropped;
// a datagram repeated byte for byte by its sender is delivered again without a second parse.
//
// Runs on the thread of the transport's loop; socket notifications, the NAT64 detector and the STUN timer
// arrive as posted messages there. Every time read goes through the loop clock.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_handle2.h"
#include "zel_net_address.h"
#include "zel_net_low_latency_socket.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transport_channel.h"

// After the transport's headers: they name the loop's message source as `message::source`.
#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_stun.h"
#include "zel_optional.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::sip::layer {

class udp_channel2 final : public channel_base {
public:
    enum state_t : int32_t { stopped = 0, starting = 1, running = 2, error_state = 3 };

    static constexpr int32_t initial_receive_capacity = 2048;
    static constexpr int32_t max_receive_capacity = 8192;
    // Start-up passes end at this count; queued messages wait until then.
    static constexpr int32_t start_passes_done = 5;
    static constexpr int32_t start_pass_interval_ms = 200;
    // One readable notification reads for at most this long.
    static constexpr int64_t read_slice_ms = 50;
    // How many recent Binding transaction ids an answer may carry.
    static constexpr int32_t stun_id_memory = 4;

    // One datagram: destination of an outgoing one, sender of an incoming one.
    struct datagram {
        network::address endpoint;
        byte_array bytes;
    };

    struct stun_state {
        network::address server;
        bool ignore_symmetric_nat = false;
        network::address changed_server;
        handle2 lookup;
        int32_t start_passes = 0;
        stun::message binding_request;
        array<stun::transaction_id_bytes> recent_ids;  // newest last
        network::address response_source;
        zel::message::source timer;
    };

    udp_channel2(transport2& owner, network::communicator2& communicator, auto_ptr<destination_record> record,
                 network::address desired_local_address, bool enforce_local_port);
    ~udp_channel2() override;

    int32_t state() const noexcept { return state_; }
    const stun_state& stun_info() const noexcept { return stun_; }
    int32_t receive_capacity() const noexcept { return receive_capacity_; }
    int64_t mortuary_deadline() const noexcept { return mortuary_deadline_; }

    // The datagram's bytes for a Binding request to the endpoint, with a fresh transaction id remembered
    // among the recent ones; 28 bytes (FINGERPRINT, no MESSAGE-INTEGRITY).
    datagram make_binding_request(const network::address& endpoint);

protected:
    bool do_send(xml::tree& message) override;
    void send_keep_alive() override;
    // Takes up the failure that waited for the detector, else watches the socket again and re-reads it.
    void nat64_ready() override;
    // Stops the socket's notifications: the channel does not act on the socket while it waits.
    void withdraw_notifications() override;

private:
    void socket_start();
    void socket_flags_changed();
    void socket_flags_changed_in_starting();
    void socket_read();
    bool socket_write(datagram d);
    void receive_sip();
    void receive_stun(const stun::message& m);
    void handle_socket_error(error_stack error);
    void reset();
    datagram make_datagram(const xml::tree& message);
    void log_datagram(bool outgoing, const datagram& d);
    void note_register_expiry(const xml::tree& message);
    void describe_socket(zel::incident::custom& s);
    void release_socket();
    // Has `socket_flags_changed` called at every change of the socket's flags; empty when it cannot.
    network::low_latency::simple_flags_changed::handle watch(network::low_latency::datagram_socket& s);

    void stun_reset();
    void stun_server_a_done(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> records);
    void stun_server_aaaa_done(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> records);
    void start_stun();
    bool accepted_id(const stun::transaction_id_bytes& id) const noexcept;

    network::communicator2& communicator_;
    uint16_t desired_local_port_;
    bool enforce_local_port_;
    network::address desired_local_address_;
    int32_t state_ = stopped;
    auto_ptr<network::low_latency::datagram_socket> socket_;
    network::low_latency::simple_flags_changed::handle socket_subscription_;
    // The unreachable network that waits for the NAT64 detector before an address is synthesized.
    optional<error_stack> waiting_for_nat64_;
    global::socket_mortuary::handle mortuary_ticket_;
    int64_t mortuary_deadline_ = 0;
    datagram incoming_;
    layer::message::parser parser_{layer::message::parser::mode::datagram};
    auto_ptr<xml::tree> last_message_;
    datagram previous_;
    bool has_previous_ = false;
    layer::message::parser::queue received_;
    stun_state stun_;
    int32_t receive_capacity_ = initial_receive_capacity;
    byte_array read_buffer_;
};

}  // namespace zel::network::sip::layer
