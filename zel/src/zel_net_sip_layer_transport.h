#pragma once
// The SIP transport boundary: what the transaction layer hands outgoing message trees to and hears incoming
// trees, errors and channel addresses from, and the records that travel from sending through target
// resolution to the channels (destination names, candidate addresses, error reports, destination records,
// resolution jobs). Everything here belongs to the thread of the transport's message loop.
//
// Guarantees: every delivery through the response, request, error and channel-addresses callbacks is a
// posted message, never a call from inside the operation that caused it; only the pre-send hook runs
// synchronously. A destination record's error report is posted at most once; a record destroyed before
// that reports nothing.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_handle2.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_shared_ptr.h"
#include "zel_xml_tree.h"

namespace zel::network::sip::layer {

// One possible remote address of a destination: the endpoint (host in lower case; for an SRV result the
// SRV target), plus what the lookup told about it. The endpoint's `server_name` holds the requested name:
// the name under which the destination was requested (for an SRV result, the name that was queried).
// An entry is unresolved while it has neither an IPv4 nor an IPv6 address.
struct address_entry : network::address {
    static constexpr uint32_t default_ttl = 86400;

    uint16_t priority = 0;  // SRV priority, 0 when not from SRV
    uint16_t weight = 0;    // SRV weight, 0 when not from SRV
    uint32_t ttl = default_ttl;

    string& requested_name() noexcept { return server_name; }
    const string& requested_name() const noexcept { return server_name; }
    bool unresolved() const noexcept { return ipv4.value == 0 && ipv6.is_unspecified(); }
};

// A name under which a destination is known. Two names are identical when all three texts are equal.
struct destination_name {
    string host_name;
    string host;
    string port;

    friend bool operator==(const destination_name&, const destination_name&) = default;
};

// Transport names ("udp", "tcp", "tls" for sips: targets, "tls+sip:" for TLS to sip: targets). Every
// comparison of transport names is exact; any other text behaves as "udp" in these functions.
namespace transport_names {
inline constexpr const char* udp = "udp";
inline constexpr const char* tcp = "tcp";
inline constexpr const char* tls = "tls";
inline constexpr const char* tls_sip = "tls+sip:";

// 5061 for the TLS names, else 5060.
uint16_t default_port(array_const_ref<char> transport) noexcept;
// "UDP", "TCP" or "TLS".
array_const_ref<char> via_transport_token(array_const_ref<char> transport) noexcept;
// The URI "transport" parameter: "udp", "tcp" ("tls"), "tls" ("tls+sip:").
array_const_ref<char> uri_transport_parameter(array_const_ref<char> transport) noexcept;
// True for "tls" and "tls+sip:".
bool is_tls_transport(array_const_ref<char> transport) noexcept;
}  // namespace transport_names

// {"", address text, decimal port}: the IPv6 text when the endpoint has one, else the IPv4 text, else its
// host name.
destination_name destination_from_endpoint(const network::address& e);

class abstract_transport {
public:
    // Whom a destination record, a channel or an error report serves.
    struct error_info {
        array<destination_name> names;  // insertion order
        string transport;
        error_stack errors;

        // The transport equals, and some name (the last added first) has its host or its host name equal to
        // `host` and its port equal to `port`. Byte comparisons throughout: an empty port and "5060" differ.
        bool matches(array_const_ref<char> host, array_const_ref<char> port,
                     array_const_ref<char> transport_name) const noexcept;
        // Appends the name unless an identical one is present; true when it was appended.
        bool add(const destination_name& name);
        // The names joined by "; ", each as host_name "/" (when set), host, ":" port (when set).
        void to_text(string& out) const;
    };

    // The addresses a channel uses, as the channels report them to the owner.
    struct channel_addresses_info {
        array<string> known_addresses;
        string transport;
        network::address local_address;
        network::address public_address;
        network::address remote_address;
    };

    using tree_callback = zel::callback<void(auto_ptr<xml::tree>)>;
    using error_callback_type = zel::callback<void(auto_ptr<error_info>)>;
    using pre_send_callback_type = zel::callback<void(xml::tree&)>;
    using channel_addresses_callback_type = zel::callback<void(auto_ptr<channel_addresses_info>)>;
    using write_result_callback_type = zel::callback<void(int)>;

    abstract_transport() = default;
    abstract_transport(const abstract_transport&) = delete;
    abstract_transport& operator=(const abstract_transport&) = delete;
    virtual ~abstract_transport();

    // The source on which the transport posts everything it delivers; owners post their own timers there.
    virtual message::source& message_source() = 0;
    // Takes the message; it ends up in a channel, a lookup, the held list, or is destroyed. Failures reach
    // the error callback later; nothing is reported to the caller.
    void send(auto_ptr<xml::tree> message) { do_send(std::move(message)); }
    virtual void do_send(auto_ptr<xml::tree> message) = 0;
    // Returns the object moved out of the argument.
    template <typename T>
    auto_ptr<T> take_handle(auto_ptr<T>& handle) {
        return std::move(handle);
    }
    // Stores the callback that hears the socket result code of every write; the base destroys it.
    virtual void set_write_result_callback(write_result_callback_type callback);
    // Keep-alive of the channels every `interval_ms` while `enable`; the base ignores it.
    virtual void set_keep_alive(bool enable, uint32_t interval_ms);
    // The network parameters changed; the base ignores it.
    virtual void do_network_parameters_changed();
    void network_parameters_changed() { do_network_parameters_changed(); }

    // Set by the owner (the transaction layer sets all five).
    tree_callback response_callback;
    tree_callback request_callback;
    error_callback_type error_callback;
    pre_send_callback_type pre_send_callback;
    channel_addresses_callback_type channel_addresses_callback;

    // Settings every transport keeps (the first four of the transport-layer settings).
    bool hash_is_user_unreserved = false;
    string user_agent;
    network::address stun_server;
    bool ignore_symmetric_nat = false;

    // The correlation id of every log entry the transport writes.
    string log_name;
};

// A message that, when handled, gives its error info to the callback it copied. It reports only after it
// was posted with an info moved in (`post_on`); destroyed unposted, it reports nothing.
class error_message_with_info final : public message {
public:
    explicit error_message_with_info(abstract_transport::error_callback_type callback)
        : callback_(std::move(callback)) {}
    void handle() override;

    abstract_transport::error_info* info() const noexcept { return info_.get(); }

private:
    friend struct destination_record;
    abstract_transport::error_callback_type callback_;
    auto_ptr<abstract_transport::error_info> info_;
};

// Everything a channel needs to know about its destination. The first address is the one in use, the
// others are the alternatives in order of trial.
struct destination_record {
    array<address_entry> addresses;
    auto_ptr<abstract_transport::error_info> info;  // empty once the error report was posted
    auto_ptr<error_message_with_info> error_message;

    // One entry (e's endpoint, host lower-cased, priority 0, weight 0, TTL 86400), info {d, t}.
    destination_record(const destination_name& d, const network::address& e, array_const_ref<char> t,
                       abstract_transport::error_callback_type error_callback);
    destination_record(const destination_record&) = delete;
    destination_record& operator=(const destination_record&) = delete;
    ~destination_record();

    // Moves the info into the error message and posts it on `source`; nothing when it was posted before.
    void post_error(message::source& source, const location& where = location::current());
};

// One DNS lookup in progress. Destroying it releases the request handle, the record and the queued messages
// and reports nothing.
struct resolution_job {
    string name;
    handle2 request;  // empty when no query of this job runs; releasing it withdraws the query
    auto_ptr<destination_record> record;
    array<auto_ptr<xml::tree>> queued;  // sent oldest first

    explicit resolution_job(auto_ptr<destination_record> r) : record(std::move(r)) {}
    resolution_job(const resolution_job&) = delete;
    resolution_job& operator=(const resolution_job&) = delete;
    ~resolution_job();

    // Queues the message unless an equal tree is already queued (then it is destroyed).
    void queue(auto_ptr<xml::tree> message);
};

}  // namespace zel::network::sip::layer
