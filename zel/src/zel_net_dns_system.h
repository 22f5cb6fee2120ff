#pragma once
// The operating system's resolver for A and AAAA lookups, run one at a time on the worker thread of a thread
// server owned by the socket hub, with results delivered on the hub's thread in the form of the own DNS
// client (the requester's request back and an array of records, null when there is no answer). Also the
// path of the system's hosts file and the system's DNS servers.

#include <cstdint>
#include <string_view>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_net_address.h"
#include "zel_net_dns_records.h"
#include "zel_net_hosts_file_reader.h"  // hosts_file_path
#include "zel_thread_server.h"

namespace zel::network::system::dns {

namespace records = zel::network::dns;

template <class Record>
using completion = zel::callback<void(zel::auto_ptr<records::request>, zel::auto_ptr<array<Record>>)>;

// Exactly one half is set.
struct request {
    zel::auto_ptr<records::request> a_query;
    completion<records::a::record> a_callback;
    zel::auto_ptr<records::request> aaaa_query;
    completion<records::aaaa::record> aaaa_callback;
};

// Each array is null when the answer brought no usable address of its family, else holds at least one
// record; every record has `expires` -1.
struct response {
    zel::auto_ptr<array<records::a::record>> ipv4;
    zel::auto_ptr<array<records::aaaa::record>> ipv6;
};

using server = zel::thread::server<request, response>;
using request_handle = zel::shared_ptr<server::implementation::request_handle>;

namespace resolver {
// Answers literals itself ("[...]" stripped for the test) and asks getaddrinfo otherwise.
class worker final : public server::worker_base {
public:
    void process(server::record& r) override;
};
// The factory the hub gives its thread server.
server::factory worker_factory();
}  // namespace resolver

// Submits an A (or AAAA) query; the callback is called on the owner's thread, never once the handle is
// released. Results arrive in submission order.
request_handle query_a(server& s, zel::auto_ptr<records::request> query, completion<records::a::record> done);
request_handle query_aaaa(server& s, zel::auto_ptr<records::request> query, completion<records::aaaa::record> done);

// Hands the response's array of the request's family to its callback (owner thread).
void deliver_response(zel::auto_ptr<request>& query, zel::auto_ptr<response> answer);

// Appends the DNS servers of the system (the `nameserver` lines of the resolver configuration), port 0:
// the IPv4 servers in order, then the IPv6 servers except fec0:0:0:ffff::1 to ::3, then those of the three
// that are listed. Zone-scoped entries are dropped. Nothing when the file cannot be read.
void system_nameservers(array<address>& out, std::string_view resolv_conf = "/etc/resolv.conf");
// The same rules over the text of a resolver configuration.
void nameservers_from_text(array<address>& out, array_const_ref<char> text);

namespace platform {
// getaddrinfo for one family (AF_INET or AF_INET6): false when the lookup failed; else the usable addresses
// are appended in the system's order, unless `cancelled` says the result is no longer wanted.
bool lookup(const char* name, bool ipv6, response& out, const server::worker_base& cancelled);
}  // namespace platform

}  // namespace zel::network::system::dns
