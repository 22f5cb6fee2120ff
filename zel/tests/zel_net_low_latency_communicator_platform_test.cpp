#include "Posix/zel_net_low_latency_communicator_platform.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "support/datagram_receiver.h"
#include "support/socket_group_test_support.h"

namespace {

namespace ll = zel::network::low_latency;
using zel::optional;
using zel::network::address;
using zel::test::endpoint;
zel::network::datagram_socket_options udp(int32_t traffic_class = 0) { return zel::test::udp_options(traffic_class); }

zel::array_const_ref<unsigned char> text(const char* s) {
    return {reinterpret_cast<const unsigned char*>(s), static_cast<int32_t>(std::strlen(s))};
}

ll::communicator_options with_map(std::initializer_list<ll::communicator_options::type_of_service_entry> entries) {
    ll::communicator_options o;
    for (const auto& e : entries) o.type_of_service_map.push_back(e);
    return o;
}

TEST(LowLatencyCommunicator, SocketsWithTheSameGroupNameShareOneGroup) {
    ll::platform::communicator c;
    const auto audio = c.group("Rtp-Audio");
    EXPECT_EQ(c.group("Rtp-Audio").get(), audio.get());
    EXPECT_NE(c.group("Rtp-Video").get(), audio.get());
}

TEST(LowLatencyCommunicator, AGroupOnlyTheTableHoldsStopsAtTheNextLookupOfAnotherName) {
    ll::platform::communicator c;
    const optional<address> local = endpoint("127.0.0.1");
    zel::weak_ptr<ll::platform::socket_group_manager::shared> a;
    {
        a = c.group("A");
        ll::datagram_socket s = c.listen_datagram(&local, udp(), "A");
        ASSERT_FALSE(s.is_null());
        c.group("B");
        EXPECT_FALSE(a.expired());  // the socket still holds it
    }
    c.group("A");
    EXPECT_FALSE(a.expired());  // a lookup of the same name keeps it
    c.group("B");
    EXPECT_TRUE(a.expired());
}

TEST(LowLatencyCommunicator, AListenerLivesOnTheUnnamedGroupAndAcceptsIntoTheNamedOne) {
    ll::platform::communicator c;
    const zel::network::stream_socket_options o = zel::test::tcp_options();
    const optional<address> local = endpoint("127.0.0.1");
    zel::weak_ptr<ll::platform::socket_group_manager::shared> x, unnamed;
    {
        ll::stream_socket::listener l = c.listen_stream(&local, o, "x");
        ASSERT_FALSE(l.is_null());
        x = c.group("x");
        unnamed = c.group("");
        c.group("y");
        EXPECT_FALSE(x.expired());
        EXPECT_FALSE(unnamed.expired());
    }
    c.group("y");
    EXPECT_TRUE(x.expired());
    EXPECT_TRUE(unnamed.expired());
}

TEST(LowLatencyCommunicator, TheTypeOfServiceMapIsSearchedByTrafficClass) {
    ll::platform::communicator c;
    EXPECT_EQ(c.type_of_service(1), 0);
    c.set_options(with_map({{1, 0x20}, {4, 0xB8}, {9, 0x88}}));
    EXPECT_EQ(c.type_of_service(1), 0x20);
    EXPECT_EQ(c.type_of_service(4), 0xB8);
    EXPECT_EQ(c.type_of_service(9), 0x88);
    EXPECT_EQ(c.type_of_service(5), 0);
    EXPECT_EQ(c.type_of_service(10), 0);
}

// ---- marking seen by the receiver --------------------------------------------------------------------------

TEST(LowLatencyCommunicator, DatagramsCarryTheTypeOfServiceOfTheirTrafficClass) {
    struct row {
        const char* what;
        int receiver_family;
        const char* receiver_address;
        const char* sender_local;  // null: a dual-stack socket
    };
    const row rows[] = {
        {"IPv4", AF_INET, "127.0.0.1", "127.0.0.1"},
        {"IPv6", AF_INET6, "::1", "::1"},
        {"dual-stack to IPv4", AF_INET, "127.0.0.1", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ll::platform::communicator c;
        zel::test::datagram_receiver receiver(r.receiver_family, zel::test::datagram_receiver::report::marking);
        const optional<address> to = endpoint(r.receiver_address, receiver.port());
        const optional<address> local = r.sender_local ? endpoint(r.sender_local) : optional<address>();
        const optional<address>* l = r.sender_local ? &local : nullptr;

        // Created before the map names the class: unmarked.
        ll::datagram_socket before = c.listen_datagram(l, udp(7), "Rtp-Audio");
        ASSERT_FALSE(before.is_null());
        ASSERT_EQ(before.write(text("a"), &to).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.receive(), 0);

        c.set_options(with_map({{7, 0xB8}}));
        ll::datagram_socket after = c.listen_datagram(l, udp(7), "Rtp-Audio");
        ASSERT_EQ(after.write(text("b"), &to).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.receive(), 0xB8);

        ll::datagram_socket unknown = c.listen_datagram(l, udp(8), "Rtp-Audio");
        ASSERT_EQ(unknown.write(text("c"), &to).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.receive(), 0);

        ll::datagram_socket connected = c.connect_datagram(l, &to, udp(7), "Rtp-Audio");
        ASSERT_EQ(connected.write(text("d")).error, ll::datagram_socket::write_error::no_error);
        EXPECT_EQ(receiver.receive(), 0xB8);
    }
}

}  // namespace
