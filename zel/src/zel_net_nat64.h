#pragma once
// NAT64: the translation rule that maps IPv4 addresses into the IPv6 addresses of a network's NAT64
// prefix (the prefix lengths 32, 40, 48, 56, 64 and 96 of RFC 6052), and the detector that finds a
// network's prefix from the AAAA answers for "ipv4only.arpa" (RFC 7050). Until a prefix is found the
// well-known prefix 64:ff9b::/96 is in force.
//
// The detector runs on the thread of the socket hub that owns it; it has no lock.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_handle2.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_dns_records.h"
#include "zel_shared_ptr.h"

namespace zel::network {

class communicator2;

struct nat64_translation_rule {
    // The prefix groups, group 0 first; each holds a 16-bit value.
    uint32_t groups[8] = {0x64, 0xFF9B, 0, 0, 0, 0, 0, 0};
    // 32, 40, 48, 56, 64 or 96.
    uint32_t prefix_length = 96;

    // Finds 192.0.0.170 or 192.0.0.171 in the address at the positions of the lengths 32 to 96 (shortest
    // first); on a match the rule becomes the address with those bits cleared and that length. False,
    // the rule unchanged, when no position matches.
    bool discover_well_known(const ipv6_address& address);
    // The same for the IPv4 address, a position matching when its top `prefix_bits` bits (1 to 32) agree.
    bool discover(const ipv6_address& address, uint32_t ipv4, int32_t prefix_bits);
    // Writes the IPv4 address into the groups at the position of the length (other bits unchanged); an
    // unknown length changes nothing.
    void embed(uint32_t length, uint32_t ipv4);
    // The IPv4 address at the position of the length when the address agrees with the rule in every
    // prefix and suffix bit of that length (the u octet is not compared).
    bool extract(const ipv6_address& address, uint32_t length, uint32_t& ipv4) const;
    // Appends "64:FF9B:0:0:0:0:0:0/96".
    void to_string(string& out) const;
};

class nat64_detector {
public:
    enum : int32_t { state_default = 0, state_detecting = 1, state_ready = 2 };
    using answer = zel::callback<void(auto_ptr<dns::request>, auto_ptr<array<dns::aaaa::record>>)>;
    // Starts an AAAA query and returns its handle (empty when it could not be started).
    using query_function = zel::callback<handle2(auto_ptr<dns::request>, answer)>;
    using subscription = shared_ptr<message::holder>;

    // Asks through the hub's AAAA queries.
    explicit nat64_detector(communicator2& hub);
    explicit nat64_detector(query_function query);
    nat64_detector(const nat64_detector&) = delete;
    nat64_detector& operator=(const nat64_detector&) = delete;
    // Releases the pending query and the subscriptions; no subscriber is woken.
    ~nat64_detector();

    // "default", "detecting", "ready"; "!!!" for other values.
    static array_const_ref<char> state_text(int32_t state) noexcept;

    // Asks for the AAAA records of "ipv4only.arpa" once, while the state is "default": the state becomes
    // "detecting", or "ready" with the well-known rule when the query cannot be started. A failed
    // detection stays final (well-known rule) until reset.
    void start();
    void reset();
    // The message is posted at the next change of state, once; keep the returned holder for as long as
    // the message is wanted, and subscribe again for the change after that.
    subscription subscribe(auto_ptr<message> m, const location& where = location::current());
    // The IPv6 address of the IPv4 address under the current rule.
    ipv6_address synthesize(uint32_t ipv4) const;

    int32_t state() const noexcept { return state_; }
    const nat64_translation_rule& rule() const noexcept { return rule_; }

private:
    void dns_done(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> answer);
    void set_state(int32_t next);

    query_function query_;
    int32_t state_ = state_default;
    array<weak_ptr<message::holder>> observers_;
    nat64_translation_rule rule_;
    handle2 pending_query_;
};

}  // namespace zel::network
