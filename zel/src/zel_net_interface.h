#pragma once
// The vocabulary of network interfaces: their kinds (Wi-Fi, cellular, wired, VPN, ...), flags and
// per-address records, the abstract interface detector, the interface constraint with which a user of
// the socket hub limits the interfaces its sockets may use, and the ordering of interfaces by a
// preference list of kinds. Everything here runs on the thread of the owner's message loop.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_optional.h"

namespace zel::network {

enum class interface_kind : int32_t {
    unspecified = 0,
    loopback = 1,
    wifi = 2,
    ap = 3,  // never assigned by the detector; accepted in preference lists
    cellular = 4,
    cable = 5,
    vpn = 6,
    tunnel = 7,
};

// "unspecified", "loopback", "wifi", "ap", "cellular", "cable", "vpn", "tunnel"; "unspecified" for others.
array_const_ref<char> interface_kind_key(interface_kind kind) noexcept;
// "Unspecified", "Loopback", "Wi-Fi", "Access Point", "Cellular", "Cable", "VPN", "Tunnel"; "!!!" for others.
array_const_ref<char> interface_kind_text(interface_kind kind) noexcept;
// The kind whose key equals the whole text, ASCII case-insensitive; false for any other text.
bool interface_kind_from_key(interface_kind& out, array_const_ref<char> text) noexcept;

// Whether a network change obliges accounts and calls to start over (preference
// "networkChangeResetStrategy", default "if_needed").
struct network_change_reset_strategy {
    enum value_type : int32_t { always = 0, if_different = 1, if_needed = 2 };
    value_type value = if_needed;

    // "always", "if_different" or "if_needed", compared exactly; false for any other text.
    static bool parse(network_change_reset_strategy& out, array_const_ref<char> text) noexcept;
    // The three texts; "bug" for any other value.
    static array_const_ref<char> to_text(int32_t value) noexcept;
};

enum interface_flags : uint32_t {
    interface_up = 1,
    interface_loopback = 2,
    interface_point_to_point = 4,
    interface_multicast = 8,
};
// The names "up", "loopback", "point-to-point", "multicast" of the set bits in this order, joined by ","
// ("<invalid>" for any other bit); empty when none is set.
string interface_flags_text(uint32_t flags);

// One unicast address of an interface. A plain value.
struct interface_info {
    string name;
    network::address address;  // host text, port and second text empty
    int32_t prefix_length = 0;
    interface_kind kind = interface_kind::unspecified;
    // For VPN and tunnel interfaces the kind of the interface that carries the tunnel when it is known.
    interface_kind underlying_kind = interface_kind::unspecified;
    uint32_t flags = 0;

    void swap(interface_info& other) noexcept;
    // "Ethernet (192.0.2.10/24 Cable Unspecified up,multicast)".
    string to_string() const;
    // "Ethernet [192.0.2.10]".
    string short_text() const;
};

inline void swap(interface_info& a, interface_info& b) noexcept { a.swap(b); }

using interface_list = array<interface_info>;

// Each record's to_string followed by a line feed.
string interfaces_text(const interface_list& list);

// The first record whose IPv4 is not 0 and equals the address's, or whose IPv6 is specified and equals
// the address's; null when none.
const interface_info* find_interface_by_address(const interface_list& list, const address& where) noexcept;

// Knows the machine's interfaces, the local address towards a destination and tells its owner once after
// each burst of network changes.
class interface_detector_base {
public:
    interface_detector_base() = default;
    interface_detector_base(const interface_detector_base&) = delete;
    interface_detector_base& operator=(const interface_detector_base&) = delete;
    virtual ~interface_detector_base();

    // Every interface record of the machine, whatever its state.
    virtual void do_get_all_interfaces(interface_list& out) = 0;
    // The records that are up, in the detector's order.
    virtual void get_all_interfaces(interface_list& out);
    // The local address the system uses towards the destination; empty when it cannot be found.
    virtual void do_get_local_address(address& out, const address& destination) = 0;
    // The record of the local address towards the destination; empty when none.
    virtual void get_interface_for_destination(optional<interface_info>& out, const address& destination);
    virtual bool is_notify_network_parameters_changed_enabled() = 0;
    virtual void do_enable_notify_network_parameters_changed(bool enable) = 0;
    // Stores the message posted after the next network change (deleting the one stored before).
    virtual void set_network_parameters_changed_message(auto_ptr<message> m,
                                                        const location& where = location::current()) = 0;
    // Deletes the stored message and cancels a post of it still queued.
    virtual void reset_network_parameters_changed_message() = 0;

    // The underlying kind of the interface towards the destination when it has one, else its kind.
    optional<interface_kind> get_interface_kind_for_destination(const address& destination);
};

// Ordered kinds, most preferred first; empty constrains nothing.
struct interface_constraint {
    array<interface_kind> kinds;

    bool empty() const noexcept { return kinds.empty(); }

    // Fills the interface list for a check, given the desired local and the remote address.
    using interface_provider = zel::callback<void(interface_list& out, const address& desired, const address& remote)>;

    // Empty constraint: out = [desired], true. Otherwise resolve over the provider's list.
    static bool check(const interface_constraint& constraint, array<address>& out, const address& desired,
                      const address& remote, const interface_provider& provider);
    static bool check_with_interfaces(const interface_constraint& constraint, array<address>& out,
                                      const address& desired, const address& remote, const interface_list& interfaces);
    // The feasible local addresses: the desired address itself when it names an address of an interface of
    // an allowed kind; else a copy of it per suitable interface address, by preference, then list order.
    static bool resolve(const interface_constraint& constraint, array<address>& out, const address& desired,
                        const address& remote, const interface_list& interfaces);
};

// Keeps the records whose kind (for VPN and tunnel records, also the kind the physical interfaces share)
// occurs in the preference list and that have the hint's address families, ordered by the position of
// their kind in the list. An empty list removes everything.
void filter_and_sort_interfaces(const array<interface_kind>& preference, interface_list& list, const address& hint);

namespace hidden {

// A heap over interface records in which the record of the higher rank (position of its kind in the
// preference list, the list's length when absent) belongs nearer the root.
struct interface_heap {
    interface_info* first = nullptr;
    int32_t count = 0;

    struct order {
        const array<interface_kind>* preference = nullptr;
        int32_t rank(const interface_info& record) const noexcept;
    };

    static interface_heap sift_down(interface_heap heap, int32_t start, const order& o) noexcept;
    static interface_heap make_heap(interface_heap heap, const order& o) noexcept;
    // Ascending rank; records of equal rank keep no particular order.
    static void sort(interface_heap heap, const order& o) noexcept;
};

}  // namespace hidden

}  // namespace zel::network
