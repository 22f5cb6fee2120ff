#pragma once
// The SIP transport over UDP, TCP and TLS channels: it resolves destination host names (SRV, A, AAAA with
// refresh and failback), keeps one channel per destination, holds messages while network communication is
// not wanted, drives the channels' keep-alives, and reports failed destinations to its owner.
//
// Everything runs on the thread of the communicator's message loop and takes no locks. Every delivery to
// the owner is posted; dropping jobs, channels and held messages (network change, communication not
// desired, destruction) reports nothing.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_handle2.h"
#include "zel_net_address.h"
#include "zel_net_comm_observer.h"
#include "zel_net_dns_records.h"
#include "zel_net_ipv4_prefix.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_shared_ptr.h"
#include "zel_ticker.h"
#include "zel_tls_options.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::sip::layer {

class global;

// The accepted source addresses of UDP messages ("knownAddresses"): IPv4 networks in the order of the text
// and IPv6 addresses sorted ascending without duplicates.
struct known_addresses {
    array<network::ipv4_prefix> ipv4;
    array<network::ipv6_address> ipv6;

    // Networks from the last to the first; a prefix length of 0 matches every address.
    bool contains(const network::address& a) const noexcept;

    friend bool operator==(const known_addresses&, const known_addresses&) = default;
};

struct transport_layer_settings {
    bool hash_is_user_unreserved = false;
    string user_agent;
    network::address stun_server;
    bool ignore_symmetric_nat = false;
    network::address local_address;
    shared_ptr<const protocol::tls::options> tls;
    shared_ptr<const array<string_pair>> tls_text_pairs;
    shared_ptr<const known_addresses> udp_sources;
    uint32_t rewrite_compare_bits = 32;
    bool stream_channel_over_connection = false;
    bool stream_connect_option = false;
    bool enable_udp_messages_from_unknown_addresses = false;
    bool keep_alive_all_addresses = false;
    bool keep_registered_udp_socket = false;
    bool enable_dns_aaaa = true;
    bool discard_nat64_duplicates = false;

    // Texts byte for byte except the first text of each TLS text pair (ASCII case ignored); optional objects
    // equal when both are absent or both present and equal.
    friend bool operator==(const transport_layer_settings& a, const transport_layer_settings& b) noexcept;
};

class transport2 final : public abstract_transport {
public:
    struct error_msg {
        using message_with_info = error_message_with_info;
    };
    using address_set = destination_record;
    using destination = abstract_transport::error_info;

    // The keep-alive ticker period; channels count these ticks.
    static constexpr int32_t keep_alive_period_ms = 3000;
    // Held messages older than this when communication returns are dropped: their transactions timed out.
    static constexpr int64_t held_message_lifetime_ms = 32000;
    // The held list keeps at most this many messages; a newer one pushes out the oldest.
    static constexpr int32_t held_message_limit = 64;

    // The base of the objects that carry messages to one destination. The transport owns its channels and
    // deletes one when it reports failure through `channel_failed`.
    class channel {
    public:
        // Takes the record; the refresh deadline is now plus the record's DNS refresh interval.
        channel(transport2& owner, auto_ptr<destination_record> record);
        virtual ~channel();
        channel(const channel&) = delete;
        channel& operator=(const channel&) = delete;

        // Queues the message for this destination.
        virtual void send(auto_ptr<xml::tree> message) = 0;
        // Adds the elapsed keep-alive ticks; a keep-alive goes out when `ticks_per_keep_alive` is reached.
        virtual void keep_alive_tick(int32_t elapsed, int32_t ticks_per_keep_alive) = 0;
        // Called after `callback` was replaced.
        virtual void callback_changed() {}
        // The transport routed a message for `name` here; true when the name was new to the channel.
        virtual bool note_destination_name(const destination_name& name);
        // A lookup for this destination finished with these names; true when one of them was new.
        virtual bool note_resolved_names(const abstract_transport::error_info& names);

        int64_t expires_at = -1;           // ms: DNS refresh deadline; negative: none
        bool dns_refresh_pending = false;  // a fresh lookup runs while the channel stays in use
        transport2* transport;
        auto_ptr<destination_record> addresses;
        write_result_callback_type callback;
    };

    // The class of channel a destination gets, by its transport name.
    enum class channel_class { udp, stream_over_connection, stream_over_socket };
    struct channel_request {
        channel_class cls = channel_class::udp;
        int32_t kind = 0;  // stream channels: 2 "tcp", 3 "tls" or "tls+sip:", 0 anything else
        network::address local_address;
    };
    using channel_factory =
        zel::callback<auto_ptr<channel>(transport2&, auto_ptr<destination_record>, const channel_request&)>;
    // Makes the channel classes of the process; a transport uses it unless given its own factory.
    static void set_default_channel_factory(channel_factory factory);

    // The name queries the transport makes. By default they go to the communicator; every completion is
    // posted, and releasing the handle withdraws the query.
    class name_queries {
    public:
        template <class Record>
        using completion = zel::callback<void(auto_ptr<dns::request>, auto_ptr<array<Record>>)>;
        virtual ~name_queries();
        virtual handle2 query_a(auto_ptr<dns::request> r, completion<dns::a::record> done) = 0;
        virtual handle2 query_aaaa(auto_ptr<dns::request> r, completion<dns::aaaa::record> done) = 0;
        virtual handle2 query_srv(auto_ptr<dns::request> r, completion<dns::srv::record> done) = 0;
    };

    transport2(network::communicator2& communicator, global* shared, transport_layer_settings settings,
               array_const_ref<char> name);
    ~transport2() override;

    message::source& message_source() override;
    void do_send(auto_ptr<xml::tree> message) override;
    void set_write_result_callback(write_result_callback_type callback) override;
    void set_keep_alive(bool enable, uint32_t interval_ms) override;
    void do_network_parameters_changed() override;

    // Makes the channel for the record by its transport name; the caller appends it to the channels.
    auto_ptr<channel> create_channel(auto_ptr<destination_record> record);
    // Deletes the failed channel, marks its address failed when its errors call for it, and reports once.
    // Channels call it from a message they posted, never from inside one of their own operations.
    void channel_failed(channel& failed);
    // Pushes the entry (when given) onto the record's errors and posts the record's error report.
    void post_error(destination_record& record, error_stack::entry* entry = nullptr,
                    const location& where = location::current());

    // The first channel whose error info matches (d.host, d.port, t); with a port, "tls" and "tls+sip:"
    // channels stand in for each other. The number of channels when none.
    int32_t find_channel(const destination_name& d, array_const_ref<char> t) const noexcept;
    static int32_t find_address_job(const array<auto_ptr<resolution_job>>& jobs, const destination_name& d,
                                    array_const_ref<char> t) noexcept;
    // The SRV name of a domain for a transport, unless the message names one ("dns-srv-name").
    static string srv_name(array_const_ref<char> domain, array_const_ref<char> t, const xml::tree& message);

    void set_channel_factory(channel_factory factory) { factory_ = std::move(factory); }
    void set_name_queries(auto_ptr<name_queries> queries);

    // The text that channels advertise in place of their local address (empty: the local address).
    string advertised_address_text;

    const transport_layer_settings& settings() const noexcept { return settings_; }
    network::communicator2& communicator() noexcept { return observer_.comm(); }
    global* shared_state() const noexcept { return global_; }
    const array<auto_ptr<channel>>& channels() const noexcept { return channels_; }
    int32_t held_count() const noexcept { return held_.size(); }
    const array<auto_ptr<resolution_job>>& srv_jobs() const noexcept { return srv_jobs_; }
    const array<auto_ptr<resolution_job>>& a_jobs() const noexcept { return a_jobs_; }
    const array<auto_ptr<resolution_job>>& aaaa_jobs() const noexcept { return aaaa_jobs_; }
    uint32_t keep_alive_interval() const noexcept { return keep_alive_interval_; }
    int32_t keep_alive_ticks() const noexcept { return keep_alive_ticks_; }
    bool keep_alive_running() const noexcept { return static_cast<bool>(keep_alive_entry_); }

private:
    struct held_message {
        auto_ptr<xml::tree> message;
        int64_t held_at_ms = 0;
    };
    class hub_queries;

    static int64_t now_ms() noexcept;
    bool communication_desired() noexcept;
    void arm_communication_desired();
    void communication_desired_changed();
    void start_keep_alive();
    void keep_alive_tick(int32_t elapsed);
    void hold(auto_ptr<xml::tree> message, const destination_name& d, array_const_ref<char> t);
    void drop_jobs_and_channels();

    // NAT64 through the communicator's detector.
    bool nat64_synthesize(network::ipv4_address v4, network::ipv6_address& out);
    void nat64_reset();
    static bool nat64_is_well_known(const network::ipv6_address& a, network::ipv4_address& v4) noexcept;
    handle2 skip_aaaa_query(auto_ptr<dns::request> request);

    // Target resolution.
    void start_srv(auto_ptr<resolution_job> job);
    void dns_srv_done(auto_ptr<dns::request> request, auto_ptr<array<dns::srv::record>> records);
    void dns_a(auto_ptr<resolution_job> job);
    void dns_a_done(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> records);
    void dns_aaaa(auto_ptr<resolution_job> job);
    void dns_aaaa_done(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> records);
    void dns_finished(auto_ptr<resolution_job> job);
    void dns_prune_ipv6(resolution_job& job);
    void queue_or_recheck(resolution_job& job, auto_ptr<xml::tree>& message, bool recheck, channel* found);

    network::comm_observer observer_;
    global* global_;
    transport_layer_settings settings_;
    array<auto_ptr<resolution_job>> srv_jobs_;
    array<auto_ptr<resolution_job>> a_jobs_;
    array<auto_ptr<resolution_job>> aaaa_jobs_;
    array<auto_ptr<channel>> channels_;
    array<held_message> held_;
    ticker* ticker_;
    shared_ptr<ticker::entry> keep_alive_entry_;
    uint32_t keep_alive_interval_ = 0;
    int32_t keep_alive_ticks_ = 0;
    write_result_callback_type write_result_callback_;
    message::source source_;
    channel_factory factory_;
    auto_ptr<name_queries> queries_;
};

}  // namespace zel::network::sip::layer
