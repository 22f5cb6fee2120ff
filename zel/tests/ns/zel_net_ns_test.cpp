// Socket failures that need routes, neighbours and interfaces of their own. Every case runs in a fresh
// network namespace (the executable is started through `unshare -rn`).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "../support/datagram_receiver.h"
#include "../support/network_namespace.h"
#include "../support/socket_group_test_support.h"
#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "Posix/zel_net_low_latency_socket_platform.h"

namespace {

namespace ll = zel::network::low_latency;
using zel::optional;
using zel::network::address;
using zel::test::endpoint;
constexpr auto tcp = zel::test::tcp_options;
zel::network::datagram_socket_options udp(bool fail_on_io_error = false) {
    return zel::test::udp_options(0, fail_on_io_error);
}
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

    // Declared first so that it outlives the communicator's group threads (see SocketGroup).
    zel::test::flag_watch watch;
    ll::platform::communicator communicator;
};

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
        zel::test::datagram_receiver receiver(r.family, zel::test::datagram_receiver::report::hops, r.group, "v0");
        ASSERT_TRUE(receiver.bound());
        const optional<address> local = endpoint(r.local), group = endpoint(r.group, receiver.port());
        ll::datagram_socket s = communicator.connect_datagram(&local, &group, udp(), "");
        ASSERT_FALSE(s.is_null());
        EXPECT_TRUE(errors_of(s).empty());
        const auto ends = s.endpoints();
        ASSERT_TRUE(ends.remote);
        EXPECT_EQ(ends.remote->port, receiver.port());  // reported as asked, though not connected
        ASSERT_EQ(s.write(text("hello group"), &group).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.receive(), 3);
    }
}

}  // namespace
