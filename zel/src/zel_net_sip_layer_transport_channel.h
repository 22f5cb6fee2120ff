#pragma once
// The common part of the channels that carry SIP messages to one destination over UDP, TCP or TLS: the
// outgoing queue and its drain, the completion of outgoing messages (Max-Forwards, top Via, Warning,
// Contact, User-Agent) and their text, the annotation of received messages, the dead-channel rule, address
// bans and the switch to the destination's next address, the channel's local, public and remote addresses,
// and the keep-alive count. A subclass writes messages and keep-alives and frames what it reads.
//
// Everything runs on the thread of the transport's message loop and takes no lock. Every report to the
// transport (errors, received messages, address changes) is posted, never delivered from inside the call
// that caused it; destroying the channel drops its reports that are still queued. Time is read only from
// the loop clock.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_incident.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer {

class channel_base : public transport2::channel {
public:
    // An address counts as banned for this long after its failure.
    static constexpr int64_t ban_ms = 600000;
    // Outstanding requests older than this without any packet received make the channel dead.
    static constexpr int64_t dead_channel_ms = 41000;
    // How many REGISTER branches the channel remembers for judging failure answers.
    static constexpr int32_t register_branch_memory = 8;

    // Orders the record's addresses: those not banned first in their order, then the banned ones, banned
    // longest ago first.
    channel_base(transport2& owner, auto_ptr<destination_record> record);
    ~channel_base() override;

    // Queues the message unless an equal one waits already; starts the drain when the queue was empty.
    void send(auto_ptr<xml::tree> message) override;
    // Writes a keep-alive after `ticks_per_keep_alive` ticks without an outgoing message, then runs the
    // dead-channel check.
    void keep_alive_tick(int32_t elapsed, int32_t ticks_per_keep_alive) override;
    // Both also announce the channel's addresses when a name was new and the channel knows its local and
    // remote address.
    bool note_destination_name(const destination_name& name) override;
    bool note_resolved_names(const abstract_transport::error_info& names) override;

    // Writes the queued messages, oldest first, until the subclass cannot take one.
    void try_send();
    // Completes the message for this destination and leaving from `local`, appends its text to `out` and
    // destroys it.
    void prepare_and_serialize(string& out, auto_ptr<xml::tree> message, const network::address& local);
    // Annotates a framed received message and posts it to the transport's request or response callback (or
    // acts on a failure answer to one of this channel's REGISTER requests). Always consumes the message.
    void receive(const network::address* public_addr, const network::address& local, network::address remote,
                 auto_ptr<xml::tree> message);

    // Posts "Transport Dead Channel" while more than one request waits for any packet since 41 s or more.
    void dead_channel_check();
    // Marks the current address failed now.
    void ban_current_address();
    // Bans the current address and makes the next one current; false when no alternative is left.
    bool fail_current_and_select_alternative_address();
    // Keeps the errors in the destination record and posts the report to the transport.
    void post_error(error_stack error);
    // The desired local address without an IP family that the remote address does not have.
    network::address adjust_desired_local_ip_address_if_necessary(network::address desired);
    // True when an alternative address still to be tried has an IPv6 address.
    bool has_ipv6_alternative() const noexcept;
    // Posts the channel's addresses to the transport's observer (when it has one).
    void post_addresses_changed();
    void clear_local_addresses();
    const string& log_category() const noexcept { return log_category_; }

    int32_t queue_size() const noexcept { return queue_.size(); }
    int32_t alternatives_left() const noexcept { return alternatives_left_; }
    uint32_t outstanding_requests() const noexcept { return outstanding_requests_; }
    const network::address& local_address() const noexcept { return local_address_; }
    const network::address& public_address() const noexcept { return public_address_; }
    const network::address& remote_address() const noexcept { return remote_address_; }
    const network::address& current_address() const noexcept { return addresses->addresses[0]; }
    const array<address_entry>& record_addresses() const noexcept { return addresses->addresses; }

    // True when the address has a host text or an IP address.
    static bool is_set(const network::address& a) noexcept {
        return !a.host.empty() || a.ipv4.value != 0 || !a.ipv6.is_unspecified();
    }
    static bool has_ip(const network::address& a) noexcept { return a.ipv4.value != 0 || !a.ipv6.is_unspecified(); }
    // "[v6]", else dotted IPv4, else empty.
    static string ip_text(const network::address& a);

protected:
    // Writes the oldest queued message (still owned by the queue); false keeps it queued and stops the drain.
    virtual bool do_send(xml::tree& message) = 0;
    virtual void send_keep_alive() = 0;

    // The loop clock in milliseconds.
    static int64_t now_ms() noexcept;
    // Writes a "Destination" detail: the current address and the destination's names.
    void set_destination_detail(zel::incident::custom& s, array_const_ref<char> key = "Destination") const;
    // The two entries written for every message sent or received: a Debug entry under the channel's category
    // (the method name, the message line, local and remote address, size, and the text) and the message
    // trace ("SIP", code 1, level Request Only). With `escape` the text is written in printable form.
    void log_traffic(array_const_ref<char> method, array_const_ref<char> line, bool outgoing,
                     const network::address& remote, array_const_ref<char> text, bool escape);
    // True when the hub's NAT64 detector is ready (starting it when it never ran); otherwise withdraws the
    // subclass's pending notifications and has `nat64_ready` called once the detector is ready.
    bool wait_for_nat64_detector();
    // The NAT64 detector became ready while the channel waited for it.
    virtual void nat64_ready() {}
    // Withdraws the notifications that must not run while the channel waits for the NAT64 detector.
    virtual void withdraw_notifications() {}
    // Announces a received packet: the dead-channel count starts again.
    void packet_received() noexcept { outstanding_requests_ = 0; }
    const destination_record& record() const noexcept { return *addresses; }
    array_const_ref<char> transport_name() const noexcept;

    int32_t keep_alive_ticks_ = 0;
    network::address local_address_;
    network::address public_address_;
    network::address remote_address_;
    zel::message::source source_;

private:
    void nat64_detector_state_changed();
    void note_register(const xml::tree& request);
    bool wrote_register(const xml::tree& response) const;
    bool known_addresses_added(bool added);

    array<auto_ptr<xml::tree>> queue_;  // newest at index 0
    int32_t alternatives_left_ = 0;
    int64_t created_at_ms_ = 0;
    uint32_t outstanding_requests_ = 0;
    int64_t first_request_at_ = 0;     // ms after created_at_ms_
    array<string> register_branches_;  // newest last
    string log_category_;
    nat64_detector::subscription nat64_subscription_;
};

// Installs the UDP and stream channel classes as the transports' default channel factory.
void install_default_channel_classes();

}  // namespace zel::network::sip::layer
