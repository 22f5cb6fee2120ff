// Socket failures that need routes, neighbours and interfaces of their own. Every case runs in a fresh
// network namespace (the executable is started through `unshare -rn`).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../support/network_namespace.h"
#include "../support/socket_group_test_support.h"
#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "Posix/zel_net_low_latency_socket_platform.h"

namespace {

namespace ll = zel::network::low_latency;
using zel::optional;
using zel::network::address;
using zel::test::endpoint;
using zel::test::errors_of;
using zel::test::seen_error;

constexpr uint32_t error_flag = 0x40;

zel::array_const_ref<unsigned char> text(const char* s) {
    return {reinterpret_cast<const unsigned char*>(s), static_cast<int32_t>(std::strlen(s))};
}

class OwnNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        // Whatever started the executable, the case runs in a network of its own.
        if (!zel::test::enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        // Connection attempts into a black hole give up after a second instead of thirty.
        ll::platform::socket_group_manager::set_retransmission_timeout_for_testing(1000);
    }
    void TearDown() override { ll::platform::socket_group_manager::set_retransmission_timeout_for_testing(0); }

    ll::platform::communicator communicator;
    zel::test::flag_watch watch;
};

zel::network::stream_socket_options tcp() {
    zel::network::stream_socket_options o;
    o.protocol = zel::network::stream_socket_options::protocol_tcp;
    return o;
}

zel::network::datagram_socket_options udp(bool fail_on_io_error = false) {
    zel::network::datagram_socket_options o;
    o.protocol = zel::network::datagram_socket_options::protocol_udp;
    o.fail_on_io_error = fail_on_io_error;
    return o;
}

TEST_F(OwnNetwork, FailedConnectsCarryTheSocketErrorOwnersFailOverOn) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    std::string out;
    ASSERT_TRUE(zel::test::run_program({"ip", "route", "add", "unreachable", "203.0.113.0/24"}, &out)) << out;
    ASSERT_TRUE(zel::test::run_program(
        {"ip", "neigh", "add", "10.9.0.3", "lladdr", "02:00:00:00:00:99", "dev", "v0", "nud", "permanent"}));

    const optional<address> loopback = endpoint("127.0.0.1");
    ll::stream_socket::listener taken = communicator.listen_stream(&loopback, tcp(), "");
    const uint16_t port_in_use = taken.endpoint().local->port;
    uint16_t closed_port;
    {
        ll::stream_socket::listener gone = communicator.listen_stream(&loopback, tcp(), "");
        closed_port = gone.endpoint().local->port;
    }

    const std::string connect_note = "events.iErrorCode[FD_CONNECT_BIT]";
    struct row {
        const char* what;
        optional<address> local, remote;
        std::vector<seen_error> errors;
    };
    const std::vector<row> rows = {
        {"closed port",
         {},
         endpoint("127.0.0.1", closed_port),
         {{"ZEL-SOCKET", 4, ""}, {"POSIX", ECONNREFUSED, connect_note}}},
        {"no route",
         {},
         endpoint("198.51.100.7", 80),
         {{"ZEL-SOCKET", 8, "connect()"}, {"POSIX", ENETUNREACH, "connect()"}}},
        {"unreachable route",
         {},
         endpoint("203.0.113.5", 80),
         {{"ZEL-SOCKET", 7, "connect()"}, {"POSIX", EHOSTUNREACH, "connect()"}}},
        {"unanswered connection request",
         {},
         endpoint("10.9.0.3", 80),
         {{"ZEL-SOCKET", 4, ""}, {"POSIX", ETIMEDOUT, connect_note}}},
        {"port in use",
         endpoint("127.0.0.1", port_in_use),
         endpoint("127.0.0.1", closed_port),
         {{"ZEL-SOCKET", 1, "bind()"}, {"POSIX", EADDRINUSE, "bind()"}}},
        {"foreign local address",
         endpoint("192.0.2.1"),
         endpoint("127.0.0.1", closed_port),
         {{"ZEL-SOCKET", 2, "bind()"}, {"POSIX", EADDRNOTAVAIL, "bind()"}}},
        {"remote 0.0.0.0",
         {},
         endpoint("0.0.0.0", port_in_use),
         {{"ZEL-SOCKET", 2, "connect()"}, {"POSIX", EADDRNOTAVAIL, "connect()"}}},
        {"remote ::",
         {},
         endpoint("::", port_in_use),
         {{"ZEL-SOCKET", 2, "connect()"}, {"POSIX", EADDRNOTAVAIL, "connect()"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const optional<address>* local = r.local ? &r.local : nullptr;
        ll::stream_socket s = communicator.connect_stream(local, &r.remote, tcp(), "");
        ASSERT_FALSE(s.is_null());
        int calls = 0;
        s.set_flags_changed_callback(watch.counter(calls));
        ASSERT_TRUE(watch.wait([&] { return (static_cast<uint32_t>(s.flags()) & error_flag) != 0; }));
        EXPECT_EQ(errors_of(s), r.errors);
    }
}

TEST_F(OwnNetwork, DatagramsToUnreachableNetworksAndHostsReportTheirCodes) {
    std::string out;
    ASSERT_TRUE(zel::test::run_program({"ip", "route", "add", "unreachable", "203.0.113.0/24"}, &out)) << out;
    struct row {
        const char* what;
        optional<address> destination;
        ll::datagram_socket::write_error code;
        std::vector<seen_error> recorded;
    };
    const std::vector<row> rows = {
        {"no route",
         endpoint("198.51.100.7", 9),
         ll::datagram_socket::write_error::network_unreachable,
         {{"ZEL-SOCKET", 8, "sendto()"}, {"POSIX", ENETUNREACH, "sendto()"}}},
        {"unreachable route",
         endpoint("203.0.113.5", 9),
         ll::datagram_socket::write_error::host_unreachable,
         {{"ZEL-SOCKET", 7, "sendto()"}, {"POSIX", EHOSTUNREACH, "sendto()"}}},
    };
    const optional<address> any = endpoint("0.0.0.0");
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ll::datagram_socket lenient = communicator.listen_datagram(&any, udp(false), "");
        EXPECT_EQ(lenient.write(text("x"), &r.destination).error, r.code);
        EXPECT_TRUE(errors_of(lenient).empty());
        EXPECT_EQ(static_cast<uint32_t>(lenient.flags()) & error_flag, 0u);
        ll::datagram_socket strict = communicator.listen_datagram(&any, udp(true), "");
        EXPECT_EQ(strict.write(text("x"), &r.destination).error, r.code);
        EXPECT_EQ(errors_of(strict), r.recorded);
    }
}

// A plain socket joined to a group on v0 that reports the hop limit of what it receives.
class group_receiver {
public:
    group_receiver(int family, const char* group)
        : family_(family), fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        const timeval limit{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const unsigned v0 = ::if_nametoindex("v0");
        if (family == AF_INET) {
            ::setsockopt(fd_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ip_mreqn m{};
            ::inet_pton(AF_INET, group, &m.imr_multiaddr);
            m.imr_ifindex = static_cast<int>(v0);
            joined_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
        } else {
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ipv6_mreq m{};
            ::inet_pton(AF_INET6, group, &m.ipv6mr_multiaddr);
            m.ipv6mr_interface = v0;
            joined_ = ::setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
        }
    }
    ~group_receiver() { ::close(fd_); }

    bool joined() const { return joined_; }
    uint16_t port() const {
        sockaddr_storage s{};
        socklen_t n = sizeof s;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &n);
        return ntohs(family_ == AF_INET ? reinterpret_cast<sockaddr_in*>(&s)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    }
    // The TTL or hop limit of the next datagram; -1 when none came.
    int next_hops() {
        char data[64];
        alignas(cmsghdr) char control[256];
        iovec v{data, sizeof data};
        msghdr m{};
        m.msg_iov = &v;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        if (::recvmsg(fd_, &m, 0) < 0) return -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
                int hops;
                std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
                return hops;
            }
        }
        return -1;
    }

private:
    int family_;
    int fd_;
    bool joined_ = false;
};

TEST_F(OwnNetwork, ASocketConnectedToAGroupJoinsItAndSendsWithThreeHops) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    ASSERT_TRUE(zel::test::run_program({"ip", "route", "add", "224.0.0.0/4", "dev", "v0"}));
    struct row {
        const char* what;
        int family;
        const char* group;
        const char* local;
    };
    const row rows[] = {{"IPv4", AF_INET, "239.1.2.3", "10.9.0.1"}, {"IPv6", AF_INET6, "ff02::1", "fd09::1"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        group_receiver receiver(r.family, r.group);
        ASSERT_TRUE(receiver.joined());
        const optional<address> local = endpoint(r.local), group = endpoint(r.group, receiver.port());
        ll::datagram_socket s = communicator.connect_datagram(&local, &group, udp(), "");
        ASSERT_FALSE(s.is_null());
        EXPECT_TRUE(errors_of(s).empty());
        const auto ends = s.endpoints();
        ASSERT_TRUE(ends.remote);
        EXPECT_EQ(ends.remote->port, receiver.port());  // reported as asked, though not connected
        ASSERT_EQ(s.write(text("hello group"), &group).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.next_hops(), 3);
    }
}

}  // namespace
