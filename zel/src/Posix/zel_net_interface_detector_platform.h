#pragma once
// The interface detector of this platform: interfaces from the system's interface address list with kinds
// from their link type and sysfs, the local address towards a destination from a connected UDP socket
// (nothing is sent), and change notices from route netlink sockets, debounced into one post of the owner's
// message 250 ms after the last change of a burst.
//
// Enumeration, probes, the stored message and the debounce run on the owner's loop thread. One watcher
// thread reads the netlink sockets and reaches the loop only by posting; a wake-up still queued when the
// detector is gone finds no detector and does nothing.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_message.h"
#include "zel_net_interface.h"
#include "zel_shared_ptr.h"

namespace zel::network {

class interface_detector final : public interface_detector_base {
public:
    struct options {
        // Root of the sysfs tree read for interface kinds ("/sys"; tests give a tree of their own).
        string sysfs_root = "/sys";
        // Destinations of the local-address probe for a destination without an address; nothing is sent
        // to them.
        address probe_ipv4 = default_probe_ipv4();
        address probe_ipv6 = default_probe_ipv6();
        // The loop the owner's message and the debounce are posted to; null: the main loop.
        shared_ptr<message::dispatcher> dispatcher;
    };

    static address default_probe_ipv4();
    static address default_probe_ipv6();

    interface_detector();
    explicit interface_detector(options o);
    ~interface_detector() override;

    void do_get_all_interfaces(interface_list& out) override;
    void do_get_local_address(address& out, const address& destination) override;
    bool is_notify_network_parameters_changed_enabled() override;
    void do_enable_notify_network_parameters_changed(bool enable) override;
    void set_network_parameters_changed_message(auto_ptr<message> m,
                                                const location& where = location::current()) override;
    void reset_network_parameters_changed_message() override;

    // The local address of a UDP socket connected to the destination (port 0 becomes 5060; a destination
    // without an address becomes the probe address); empty when it cannot be found.
    void get_local_address_from_socket(address& out, address destination);

    // "Parameter Change", "Addition", "Deletion", "Initial Notification" for 0-3; "!!!" otherwise.
    static array_const_ref<char> notification_type_text(int32_t type) noexcept;

    // The kind of an interface from its link type (ARPHRD_*), interface flags (IFF_*) and what sysfs tells
    // of it.
    static interface_kind kind_of(int32_t link_type, uint32_t interface_flags, bool wireless, bool wwan) noexcept;

    // The number of change notices seen since construction (wake-ups posted); any thread.
    int64_t notices_for_testing() const;

private:
    struct alive;
    struct watcher;
    class wake_up;
    class debounce;

    void on_wake_up();

    options options_;
    message::holder change_message_;
    message::source debounce_source_;
    shared_ptr<alive> self_;
    auto_ptr<watcher> watcher_;
};

}  // namespace zel::network
