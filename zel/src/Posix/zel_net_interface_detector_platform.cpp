#include "Posix/zel_net_interface_detector_platform.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "Posix/zel_net_address_platform.h"
#include "Posix/zel_net_platform.h"
#include "Posix/zel_posix_fd.h"
#include "zel_format.h"
#include "zel_incident.h"

namespace zel::network {

namespace {

#ifndef ARPHRD_RAWIP
constexpr int ARPHRD_RAWIP = 519;  // raw IP, as cellular modems present themselves
#endif

constexpr char prefix[] = "zel::network::interface_detector::";
constexpr int32_t debounce_ms = 250;
constexpr uint16_t probe_default_port = 5060;

incident::custom statement(incident::custom s, const char* method, array_const_ref<char> sentence) {
    if (s) {
        s.append_message(prefix);
        s.append_message(method);
        if (!sentence.empty()) {
            s.append_message("\n");
            s.append_message(sentence);
        }
    }
    return s;
}

int32_t prefix_length_of(const sockaddr* mask) noexcept {
    if (mask == nullptr) return 0;
    const unsigned char* bytes = nullptr;
    int32_t size = 0;
    if (mask->sa_family == AF_INET) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        size = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
        size = 16;
    }
    int32_t bits = 0;
    for (int32_t i = 0; i < size; ++i) bits += __builtin_popcount(bytes[i]);
    return bits;
}

bool exists(const string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// True when the uevent file of the interface has the line DEVTYPE=wwan.
bool is_wwan(const string& uevent) {
    posix::unique_fd fd(::open(uevent.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd.get(), buffer, sizeof(buffer) - 1);
    if (n <= 0) return false;
    buffer[n] = '\0';
    for (const char* line = buffer; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length == 12 && std::memcmp(line, "DEVTYPE=wwan", 12) == 0) return true;
        if (end == nullptr) break;
        line = end + 1;
    }
    return false;
}

// The ARPHRD type of the named link; -1 when it cannot be read.
int32_t link_type_of(const string& name) {
    ifreq request{};
    if (name.size() >= static_cast<int32_t>(sizeof(request.ifr_name))) return -1;
    std::memcpy(request.ifr_name, name.data(), static_cast<size_t>(name.size()));
    posix::unique_fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 || ::ioctl(fd.get(), SIOCGIFHWADDR, &request) != 0) return -1;
    return request.ifr_hwaddr.sa_family;
}

struct link_facts {
    string name;
    int32_t link_type = -1;
    uint32_t flags = 0;
};

}  // namespace

// ---- the self reference and the watcher ----

struct interface_detector::alive {
    explicit alive(interface_detector* d) : detector(d) {}
    interface_detector* detector;
};

class interface_detector::wake_up final : public message {
public:
    explicit wake_up(weak_ptr<alive> target) : target_(std::move(target)) {}
    void handle() override {
        if (shared_ptr<alive> a = target_.lock()) a->detector->on_wake_up();
    }

private:
    weak_ptr<alive> target_;
};

class interface_detector::debounce final : public message {
public:
    explicit debounce(interface_detector* d) : detector_(d) {}
    void handle() override { detector_->change_message_.post(); }

private:
    interface_detector* detector_;
};

// One route netlink socket per registration and one thread reading them. The sockets are opened and closed
// on the owner's thread while the thread is stopped.
struct interface_detector::watcher {
    enum { link = 0, route = 1, unicast = 2, registrations = 3 };

    posix::unique_fd sockets[registrations];
    posix::event_fd stop;
    std::thread thread;
    weak_ptr<alive> target;
    shared_ptr<message::dispatcher::multi_thread_context> context;
    std::atomic<int64_t> notices{0};

    bool any() const {
        for (const auto& s : sockets)
            if (s.get() >= 0) return true;
        return false;
    }

    void start() {
        if (!any() || thread.joinable()) return;
        stop.drain();
        thread = std::thread([this] { run(); });
    }

    void halt() {
        if (!thread.joinable()) return;
        stop.signal();
        thread.join();
    }

    void post_wake_up() {
        notices.fetch_add(1, std::memory_order_relaxed);
        context->post(auto_ptr<message>(new wake_up(target)));
    }

    void run() {
        std::set<int32_t> known_links;
        if (struct if_nameindex* names = ::if_nameindex()) {
            for (struct if_nameindex* n = names; n->if_index != 0; ++n)
                known_links.insert(static_cast<int32_t>(n->if_index));
            ::if_freenameindex(names);
        }
        alignas(nlmsghdr) char buffer[32768];
        for (;;) {
            pollfd fds[registrations + 1];
            nfds_t count = 0;
            for (const auto& s : sockets)
                if (s.get() >= 0) fds[count++] = {s.get(), POLLIN, 0};
            fds[count++] = {stop.fd(), POLLIN, 0};
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((fds[count - 1].revents & POLLIN) != 0) return;
            for (nfds_t i = 0; i + 1 < count; ++i) {
                if (fds[i].revents == 0) continue;
                for (;;) {
                    const ssize_t n = ::recv(fds[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                    if (n < 0) {
                        // Notices were lost: the network changed in some way.
                        if (errno == ENOBUFS) post_wake_up();
                        if (errno == EINTR || errno == ENOBUFS) continue;
                        break;
                    }
                    if (n == 0) break;
                    if (report(buffer, static_cast<size_t>(n), known_links)) post_wake_up();
                }
            }
        }
    }

    // Logs each change of the datagram; true when it held one.
    static bool report(const char* data, size_t size, std::set<int32_t>& known_links) {
        bool changed = false;
        for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, size); h = NLMSG_NEXT(h, size)) {
            switch (h->nlmsg_type) {
                case RTM_NEWLINK:
                case RTM_DELLINK:
                    log_link(h, known_links);
                    changed = true;
                    break;
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                    log_route(h);
                    changed = true;
                    break;
                case RTM_NEWADDR:
                case RTM_DELADDR:
                    log_address(h);
                    changed = true;
                    break;
                default:
                    break;
            }
        }
        return changed;
    }

    static int32_t type_of(const nlmsghdr* h) {
        switch (h->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_NEWROUTE:
            case RTM_NEWADDR:
                return 1;
            default:
                return 2;
        }
    }

    static void log_link(const nlmsghdr* h, std::set<int32_t>& known_links) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        int32_t type = type_of(h);
        if (type == 1 && !known_links.insert(info->ifi_index).second) type = 0;
        if (type == 2) known_links.erase(info->ifi_index);
        auto s = statement(incident::debug_general(), "ip_interface_change_callback", {});
        if (!s) return;
        s.set_detail("Notification Type", notification_type_text(type));
        s.set_detail_int("Address Family", "%{}", info->ifi_family);
        s.set_detail_int("Interface Index", "%{}", info->ifi_index);
        s.commit();
    }

    // The socket address of an address attribute of the family.
    static socket_address address_of(const rtattr* a, int family) {
        socket_address out;
        const auto size = RTA_PAYLOAD(a);
        if (family == AF_INET && size >= 4) out.from_ipv4(static_cast<const uint8_t*>(RTA_DATA(a)));
        if (family == AF_INET6 && size >= 16) out.from_ipv6(static_cast<const uint8_t*>(RTA_DATA(a)));
        return out;
    }

    static void log_route(const nlmsghdr* h) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
        socket_address destination, next_hop;
        int32_t index = 0;
        int length = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(r); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == RTA_DST) destination = address_of(a, r->rtm_family);
            if (a->rta_type == RTA_GATEWAY) next_hop = address_of(a, r->rtm_family);
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) std::memcpy(&index, RTA_DATA(a), 4);
        }
        auto s = statement(incident::debug_general(), "route_change_callback", {});
        if (!s) return;
        s.set_detail("Notification Type", notification_type_text(type_of(h)));
        s.set_detail_address_prefix("Destination Prefix", "%{}", destination.get(), r->rtm_dst_len);
        s.set_detail_sockaddr("Next Hop", next_hop.get());
        s.set_detail_int("Interface Index", "%{}", index);
        s.commit();
    }

    static void log_address(const nlmsghdr* h) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        const auto* m = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
        socket_address where;
        int length = static_cast<int>(IFA_PAYLOAD(h));
        for (auto* a = IFA_RTA(m); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == IFA_ADDRESS || (a->rta_type == IFA_LOCAL && where.family() == 0))
                where = address_of(a, m->ifa_family);
        }
        auto s = statement(incident::debug_general(), "unicast_ip_address_change_callback", {});
        if (!s) return;
        s.set_detail("Notification Type", notification_type_text(type_of(h)));
        s.set_detail_sockaddr("Address", where.get());
        s.set_detail_int("Interface Index", "%{}", static_cast<int32_t>(m->ifa_index));
        s.commit();
    }
};

// ---- interface_detector ----

address interface_detector::default_probe_ipv4() {
    address a;
    ipv4_address::parse(a.ipv4, "9.9.9.9", true);
    return a;
}

address interface_detector::default_probe_ipv6() {
    address a;
    ipv6_address::parse(a.ipv6, "2620:FE::FE");
    return a;
}

interface_detector::interface_detector() : interface_detector(options()) {}

interface_detector::interface_detector(options o)
    : options_(std::move(o)),
      change_message_(options_.dispatcher),
      debounce_source_(options_.dispatcher),
      self_(make_shared<alive>(this)),
      watcher_(new watcher) {
    watcher_->target = weak_ptr<alive>(self_);
    watcher_->context = debounce_source_.multi_thread_context();
}

interface_detector::~interface_detector() {
    // No notice arrives once the thread is joined; wake-ups still queued find no detector.
    watcher_->halt();
    watcher_.reset();
    self_.reset();
    debounce_source_.cancel_all();
    change_message_.reset();
}

int64_t interface_detector::notices_for_testing() const { return watcher_->notices.load(std::memory_order_relaxed); }

array_const_ref<char> interface_detector::notification_type_text(int32_t type) noexcept {
    switch (type) {
        case 0:
            return "Parameter Change";
        case 1:
            return "Addition";
        case 2:
            return "Deletion";
        case 3:
            return "Initial Notification";
        default:
            return "!!!";
    }
}

interface_kind interface_detector::kind_of(int32_t link_type, uint32_t interface_flags, bool wireless,
                                           bool wwan) noexcept {
    if (link_type == ARPHRD_LOOPBACK) return interface_kind::loopback;
    if (link_type == ARPHRD_ETHER && wireless) return interface_kind::wifi;
    if (wwan || link_type == ARPHRD_RAWIP) return interface_kind::cellular;
    if (link_type == ARPHRD_ETHER) return interface_kind::cable;
    if (link_type == ARPHRD_PPP || (link_type == ARPHRD_NONE && (interface_flags & IFF_POINTOPOINT) != 0))
        return interface_kind::vpn;
    if (link_type == ARPHRD_TUNNEL || link_type == ARPHRD_TUNNEL6 || link_type == ARPHRD_SIT ||
        link_type == ARPHRD_IPGRE)
        return interface_kind::tunnel;
    return interface_kind::unspecified;
}

void interface_detector::do_get_all_interfaces(interface_list& out) {
    out.clear();
    win::network::interface_list system;
    if (win::network::get_interface_addresses(AF_UNSPEC, system) != 0) return;

    // The interfaces in the order of their link entries, then any named only by an address entry.
    array<link_facts> links;
    auto find_link = [&links](const char* name) -> link_facts* {
        for (link_facts& l : links)
            if (l.name == array_const_ref<char>(name)) return &l;
        return nullptr;
    };
    for (const ifaddrs& entry : system) {
        if (entry.ifa_name == nullptr || find_link(entry.ifa_name) != nullptr) continue;
        link_facts facts;
        facts.name = entry.ifa_name;
        facts.flags = entry.ifa_flags;
        if (entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_PACKET)
            facts.link_type = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr)->sll_hatype;
        links.push_back(std::move(facts));
    }
    for (link_facts& l : links) {
        if (l.link_type >= 0) continue;
        for (const ifaddrs& entry : system) {
            if (entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_PACKET &&
                l.name == array_const_ref<char>(entry.ifa_name))
                l.link_type = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr)->sll_hatype;
        }
        // Links without a hardware address (tun, WireGuard) come without one in the list: ask the link.
        if (l.link_type < 0) l.link_type = link_type_of(l.name);
    }

    for (const link_facts& l : links) {
        string folder = options_.sysfs_root;
        folder.append("/class/net/");
        folder.append(l.name);
        string wireless = folder, phy = folder, uevent = folder;
        wireless.append("/wireless");
        phy.append("/phy80211");
        uevent.append("/uevent");
        const interface_kind kind = kind_of(l.link_type, l.flags, exists(wireless) || exists(phy), is_wwan(uevent));
        uint32_t flags = 0;
        if ((l.flags & IFF_UP) != 0 && (l.flags & IFF_RUNNING) != 0) flags |= interface_up;
        if (kind == interface_kind::vpn) flags |= interface_point_to_point;
        if ((l.flags & IFF_MULTICAST) != 0) flags |= interface_multicast;
        for (int family : {AF_INET, AF_INET6}) {
            for (const ifaddrs& entry : system) {
                if (entry.ifa_addr == nullptr || entry.ifa_addr->sa_family != family ||
                    l.name != array_const_ref<char>(entry.ifa_name))
                    continue;
                interface_info record;
                record.name = l.name;
                record.address = address::from_sockaddr(entry.ifa_addr);
                record.address.port = 0;
                record.prefix_length = prefix_length_of(entry.ifa_netmask);
                record.kind = kind;
                record.flags = flags & ~static_cast<uint32_t>(interface_loopback);
                const bool loopback_address = (record.address.ipv4.value >> 24) == 127 ||
                                              record.address.ipv6 == ipv6_address{{0, 0, 0, 0, 0, 0, 0, 1}};
                if (kind == interface_kind::loopback || loopback_address) record.flags |= interface_loopback;
                out.push_back(std::move(record));
            }
        }
    }

    auto s = statement(incident::debug_general(), "do_get_all_interfaces", {});
    if (s) {
        s.set_detail("Discovered Interfaces", interfaces_text(out));
        s.commit();
    }
}

void interface_detector::do_get_local_address(address& out, const address& destination) {
    get_local_address_from_socket(out, destination);
}

void interface_detector::get_local_address_from_socket(address& out, address destination) {
    out = address();
    auto fail = [&destination](const char* sentence, int error) {
        auto s = statement(incident::debug_general(), "get_local_address_from_socket", sentence);
        if (!s) return;
        s.set_detail_address("Remote Address", destination);
        s.set_detail_win32_error("Error", error);
        s.commit();
    };
    posix::unique_fd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) {
        fail("Failed to create UDP socket.", errno);
        return;
    }
    const int off = 0;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    if (destination.port == 0) destination.port = probe_default_port;
    const bool probing = destination.ipv4.value == 0 && destination.ipv6.is_unspecified();
    if (probing) {
        destination.ipv4 = options_.probe_ipv4.ipv4;
        destination.ipv6 = options_.probe_ipv4.ipv6;
    }
    socket_address remote;
    win::make_sockaddr_in6(destination, remote);
    if (::connect(fd.get(), remote.get(), remote.length()) != 0) {
        int error = errno;
        bool connected = false;
        if (probing) {
            destination.ipv4 = options_.probe_ipv6.ipv4;
            destination.ipv6 = options_.probe_ipv6.ipv6;
            win::make_sockaddr_in6(destination, remote);
            connected = ::connect(fd.get(), remote.get(), remote.length()) == 0;
            if (!connected) error = errno;
        }
        if (!connected) {
            fail("Failed to connect UDP socket.", error);
            return;
        }
    }
    socket_address local;
    socklen_t length = socket_address::buffer_size;
    if (::getsockname(fd.get(), local.get(), &length) != 0) {
        fail("Failed to obtain UDP socket local address.", errno);
        return;
    }
    out = address::from_sockaddr(local.get());
}

bool interface_detector::is_notify_network_parameters_changed_enabled() { return watcher_->any(); }

void interface_detector::do_enable_notify_network_parameters_changed(bool enable) {
    static const uint32_t groups[watcher::registrations] = {
        RTMGRP_LINK,
        RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE,
        RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR,
    };
    static const char* const failures[watcher::registrations] = {
        "NotifyIpInterfaceChange() failed.",
        "NotifyRouteChange2() failed.",
        "NotifyUnicastIpAddressChange() failed.",
    };
    watcher_->halt();
    for (int32_t i = 0; i < watcher::registrations; ++i) {
        posix::unique_fd& s = watcher_->sockets[i];
        if ((s.get() >= 0) == enable) continue;
        if (!enable) {
            s.reset();
            continue;
        }
        posix::unique_fd fresh(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
        int error = fresh.get() < 0 ? errno : 0;
        if (fresh.get() >= 0) {
            const int room = 1 << 20;
            ::setsockopt(fresh.get(), SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            local.nl_groups = groups[i];
            if (::bind(fresh.get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) error = errno;
        }
        if (error != 0) {
            auto e = statement(incident::error(location::current()), "do_enable_notify_network_parameters_changed",
                               failures[i]);
            if (e) {
                e.set_detail_win32_error("Error Code", error);
                e.commit();
            }
            continue;
        }
        s = std::move(fresh);
    }
    auto s = statement(incident::debug_general(), "do_enable_notify_network_parameters_changed", {});
    if (s) {
        auto yes_no = [](bool b) { return array_const_ref<char>(b ? "Yes" : "No"); };
        s.set_detail("Enable", yes_no(enable));
        s.set_detail("Monitoring Ip Interface Changes", yes_no(watcher_->sockets[watcher::link].get() >= 0));
        s.set_detail("Monitoring Route Changes", yes_no(watcher_->sockets[watcher::route].get() >= 0));
        s.set_detail("Monitoring Unicast Ip Address Changes", yes_no(watcher_->sockets[watcher::unicast].get() >= 0));
        s.commit();
    }
    watcher_->start();
}

void interface_detector::set_network_parameters_changed_message(auto_ptr<message> m, const location& where) {
    change_message_.set(std::move(m), where);
}

void interface_detector::reset_network_parameters_changed_message() { change_message_.reset(); }

void interface_detector::on_wake_up() {
    debounce_source_.cancel_all();
    debounce_source_.post_delayed(auto_ptr<message>(new debounce(this)), debounce_ms);
}

}  // namespace zel::network
