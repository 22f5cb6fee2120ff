#pragma once
// The own DNS resolver: answers A, AAAA, MX, NAPTR and SRV queries by asking the configured recursive
// nameservers, or the root servers when none are configured, following referrals with their glue and CNAMEs
// itself, caching answers for the lifetime of their first record and failures for 30 s (a failed refresh keeps
// serving the earlier records), answering the loopback name itself, and posting every result to the
// requester's callback on the message loop (never inside `add`); the requesters of one transaction are served
// 30 to 70 ms apart.
//
// Resolution is bounded: referrals, CNAME restarts, nested nameserver-name lookups and transaction starts
// per resolution have caps; reaching one ends the resolution without records ("Timeout"). A referral is
// followed only towards the query name and below the zone of the server that gave it; glue only for
// nameserver names inside the referred zone.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_dns_message.h"
#include "zel_net_dns_records.h"
#include "zel_net_dns_transport2.h"
#include "zel_random_uniform.h"
#include "zel_shared_ptr.h"

namespace zel::network {
class communicator2;
namespace low_latency {
class communicator;
}
}  // namespace zel::network

namespace zel::network::dns {

class client {
public:
    static constexpr int32_t max_referrals = 16;
    static constexpr int32_t max_cname_restarts = 8;
    static constexpr int32_t max_lookup_nesting = 3;
    static constexpr int32_t max_starts = 32;
    static constexpr int32_t request_timeout_ms = 20000;

    template <class Record>
    using completion = zel::callback<void(zel::auto_ptr<request>, zel::auto_ptr<array<Record>>)>;

    // One requester's outstanding query; releasing the last reference withdraws it, and a result already
    // posted for it is then never delivered.
    template <class Record>
    class pending_request {
    public:
        ~pending_request();
        pending_request(const pending_request&) = delete;
        pending_request& operator=(const pending_request&) = delete;
        bool finished() const noexcept { return !request_; }

        pending_request() = default;

    private:
        friend class client;
        void complete(zel::auto_ptr<array<Record>> records, int32_t delay_ms);
        client* owner_ = nullptr;
        zel::auto_ptr<request> request_;
        completion<Record> callback_;
        zel::message::source source_;
    };
    template <class Record>
    using handle = zel::shared_ptr<pending_request<Record>>;

    // Results are posted through the dispatcher (the main loop when null).
    explicit client(low_latency::communicator& sockets, zel::shared_ptr<zel::message::dispatcher> dispatcher = {});
    // Owned by the socket hub: its sockets, its dispatcher and its communication-desired state.
    explicit client(communicator2& hub);
    // Every open request is answered without records (the requests of one type 30 to 70 ms apart).
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // The recursive nameservers to ask (port 0 means 53; entries without an IP address are dropped and logged
    // as an error); empty:
    // resolve from the root servers.
    void set_nameservers(const array<address>& servers);
    // The root servers used while no nameservers are configured (by default the published root servers);
    // each transaction starts at the next one in turn.
    void set_root_servers(const array<address>& servers);
    // The thirteen published root servers, in their published order, on port 53.
    static void root_servers(array<address>& out);
    void set_dnssec_ok(bool on) { dnssec_ok_ = on; }
    transport2& transport() noexcept { return transport_; }

    template <class Record>
    handle<Record> add(zel::auto_ptr<request> query, completion<Record> done);

    // Drops every cached answer and failure (called when the network parameters change); transactions under
    // way go on.
    void clear_caches();

private:
    struct resolution;
    template <class Record>
    struct table;
    struct tables;

    template <class Record>
    table<Record>& table_of();
    template <class Record>
    handle<Record> add_nested(zel::auto_ptr<request> query, completion<Record> done, int32_t nesting);
    template <class Record>
    void begin(zel::auto_ptr<transaction> t, int32_t nesting);
    void submit(zel::auto_ptr<transaction> t);
    void transaction_complete(zel::auto_ptr<transaction> t);
    bool recurse(resolution& r, transaction& t, const message& m);
    void hold(zel::auto_ptr<transaction> t);
    template <class Record>
    void nameserver_found(zel::auto_ptr<request> r, zel::auto_ptr<array<Record>> records);
    void nameserver_query_complete(resolution& r);
    // 0 not handled, 1 restarted under the CNAME target, 2 merged into the resolution of the target.
    int process_cname(resolution& r, transaction& t, const string& name);
    void finish_empty(zel::auto_ptr<transaction> t);
    template <class Record>
    void finish(uint32_t sequence, zel::auto_ptr<array<Record>> records, result outcome);
    // 0 for the first delivery (delay < 0), else 30 to 70 ms after the previous one.
    int32_t next_delay(int32_t delay);
    template <class Record>
    void map_name(const string& name, uint32_t sequence);
    array<address> initial_servers(string& zone, uint32_t sequence) const;

    transport2 transport_;
    zel::auto_ptr<tables> tables_;
    array<address> nameservers_;
    array<address> root_servers_;
    bool dnssec_ok_ = false;
    uint32_t sequence_ = 0;
    zel::random::uniform::thread_generator random_;  // spreads the deliveries of one transaction
};

}  // namespace zel::network::dns
