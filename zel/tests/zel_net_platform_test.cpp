#include "Posix/zel_net_platform.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Posix/zel_posix_fd.h"

namespace {

using zel::network::endpoint;
using zel::network::socket_address;

std::string text_of(const socket_address& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.family() == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a.get())->sin_addr, buf, sizeof buf);
    else if (a.family() == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a.get())->sin6_addr, buf, sizeof buf);
    return buf;
}

uint16_t port_of(const socket_address& a) {
    return ntohs(a.family() == AF_INET ? reinterpret_cast<const sockaddr_in*>(a.get())->sin_port
                                       : reinterpret_cast<const sockaddr_in6*>(a.get())->sin6_port);
}

// True when every byte from `from` to the end of the buffer is zero.
bool zero_from(const socket_address& a, int from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(a.get());
    for (int i = from; i < socket_address::buffer_size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

socket_address bound_name(int fd) {
    sockaddr_storage name;
    socklen_t length = sizeof name;
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length), 0);
    socket_address a;
    a.copy_from(reinterpret_cast<sockaddr*>(&name));
    return a;
}

}  // namespace

TEST(SocketAddress, FillsFromAddressBytesAndEndpoints) {
    socket_address a;
    EXPECT_EQ(a.family(), 0);
    EXPECT_TRUE(zero_from(a, 0));

    const uint8_t v4[4] = {10, 0, 0, 1};
    a.from_ipv4(v4);
    EXPECT_EQ(a.family(), AF_INET);
    EXPECT_EQ(text_of(a), "10.0.0.1");
    EXPECT_EQ(port_of(a), 0);
    EXPECT_EQ(a.length(), sizeof(sockaddr_in));

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    a.from_ipv6(v6);
    EXPECT_EQ(a.family(), AF_INET6);
    EXPECT_EQ(text_of(a), "2001:db8::1");
    EXPECT_EQ(port_of(a), 0);
    EXPECT_EQ(a.length(), sizeof(sockaddr_in6));

    struct {
        endpoint e;
        std::string v4_text;
        std::string v6_text;
    } cases[] = {
        {{0x7F000001, {}, 5060}, "127.0.0.1", "::ffff:127.0.0.1"},
        {{0xC0A80001, {}, 0}, "192.168.0.1", "::ffff:192.168.0.1"},
        {{0, {}, 443}, "0.0.0.0", "::"},
        // The IPv6 words win over the IPv4 value.
        {{0xC0A80001, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 5061}, "192.168.0.1", "2001:db8::1"},
        {{0, {0xfe80, 0, 0, 0, 0x1234, 0x5678, 0x9abc, 0xdef0}, 65535}, "0.0.0.0", "fe80::1234:5678:9abc:def0"},
    };
    for (const auto& c : cases) {
        socket_address b;
        b.from_endpoint_v6(c.e);  // left-overs of a previous fill must be cleared
        b.from_endpoint_v4(c.e);
        EXPECT_EQ(b.family(), AF_INET);
        EXPECT_EQ(text_of(b), c.v4_text);
        EXPECT_EQ(port_of(b), c.e.port);
        EXPECT_TRUE(zero_from(b, sizeof(sockaddr_in)));
        b.from_endpoint_v6(c.e);
        EXPECT_EQ(b.family(), AF_INET6);
        EXPECT_EQ(text_of(b), c.v6_text);
        EXPECT_EQ(port_of(b), c.e.port);
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(b.get());
        EXPECT_EQ(in6->sin6_flowinfo, 0u);
        EXPECT_EQ(in6->sin6_scope_id, 0u);
    }
}

TEST(SocketAddress, CopiesOnlyTheAddressOfItsFamily) {
    sockaddr_storage source;
    std::memset(&source, 0xA5, sizeof source);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&source);
    in6->sin6_family = AF_INET6;
    in6->sin6_scope_id = 7;
    socket_address a;
    a.copy_from(reinterpret_cast<sockaddr*>(&source));
    EXPECT_EQ(std::memcmp(a.get(), &source, sizeof(sockaddr_in6)), 0);
    EXPECT_TRUE(zero_from(a, sizeof(sockaddr_in6)));

    std::memset(&source, 0xA5, sizeof source);
    reinterpret_cast<sockaddr_in*>(&source)->sin_family = AF_INET;
    a.copy_from(reinterpret_cast<sockaddr*>(&source));
    EXPECT_EQ(std::memcmp(a.get(), &source, sizeof(sockaddr_in)), 0);
    EXPECT_TRUE(zero_from(a, sizeof(sockaddr_in)));

    sockaddr_un local;
    std::memset(&local, 0x5A, sizeof local);
    local.sun_family = AF_UNIX;
    a.copy_from(reinterpret_cast<sockaddr*>(&local));
    EXPECT_TRUE(zero_from(a, 0));
}

TEST(SocketAddress, BindsAndReachesLoopbackSockets) {
    socket_address a;
    a.from_endpoint_v4({0x7F000001, {}, 0});
    zel::posix::unique_fd receiver(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_GE(receiver.get(), 0);
    ASSERT_EQ(bind(receiver.get(), a.get(), a.length()), 0) << std::strerror(errno);
    const socket_address bound = bound_name(receiver.get());
    EXPECT_EQ(text_of(bound), "127.0.0.1");
    ASSERT_NE(port_of(bound), 0);

    zel::posix::unique_fd sender(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(sendto(sender.get(), "v4", 2, 0, bound.get(), bound.length()), 2);
    char buf[8];
    EXPECT_EQ(recv(receiver.get(), buf, sizeof buf, 0), 2);

    // The IPv4-mapped form lets a dual-stack socket take IPv4 traffic.
    zel::posix::unique_fd dual(socket(AF_INET6, SOCK_DGRAM, 0));
    if (dual.get() < 0) GTEST_SKIP() << "no IPv6 sockets here";
    int off = 0;
    ASSERT_EQ(setsockopt(dual.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off), 0);
    socket_address mapped;
    mapped.from_endpoint_v6({0x7F000001, {}, 0});
    ASSERT_EQ(bind(dual.get(), mapped.get(), mapped.length()), 0) << std::strerror(errno);
    socket_address target;
    target.from_endpoint_v4({0x7F000001, {}, port_of(bound_name(dual.get()))});
    ASSERT_EQ(sendto(sender.get(), "mapped", 6, 0, target.get(), target.length()), 6);
    EXPECT_EQ(recv(dual.get(), buf, sizeof buf, 0), 6);
}

TEST(SocketErrorKind, MapsTheSocketErrorsOfTheLibrary) {
    struct {
        int32_t error_number;
        int32_t kind;
    } cases[] = {
        {EADDRINUSE, 1}, {EADDRNOTAVAIL, 2}, {ECONNREFUSED, 4}, {ECONNRESET, 5}, {EHOSTUNREACH, 7}, {ENETUNREACH, 8},
    };
    for (const auto& c : cases) {
        int32_t kind = -1;
        EXPECT_TRUE(zel::win::network::socket_error_kind(c.error_number, kind)) << c.error_number;
        EXPECT_EQ(kind, c.kind) << c.error_number;
    }
    for (int32_t other : {0, ETIMEDOUT, EWOULDBLOCK, EINVAL, 10048, 10061}) {
        int32_t kind = 42;
        EXPECT_FALSE(zel::win::network::socket_error_kind(other, kind)) << other;
        EXPECT_EQ(kind, 42);
    }
}

TEST(SocketErrorKind, ClassifiesErrorsOfRealLoopbackSockets) {
    socket_address any_port;
    any_port.from_endpoint_v4({0x7F000001, {}, 0});
    zel::posix::unique_fd first(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(bind(first.get(), any_port.get(), any_port.length()), 0);
    const socket_address taken = bound_name(first.get());

    int32_t kind = 0;
    zel::posix::unique_fd second(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(bind(second.get(), taken.get(), taken.length()), 0);
    ASSERT_TRUE(zel::win::network::socket_error_kind(errno, kind));
    EXPECT_EQ(kind, 1);

    // Bound but not listening: the connection is refused.
    zel::posix::unique_fd client(socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_NE(connect(client.get(), taken.get(), taken.length()), 0);
    ASSERT_TRUE(zel::win::network::socket_error_kind(errno, kind));
    EXPECT_EQ(kind, 4);
}

TEST(InterfaceList, ReadsTheLoopbackInterfaceByFamily) {
    zel::win::network::interface_list list;
    EXPECT_EQ(list.begin(), list.end());
    ASSERT_EQ(zel::win::network::get_interface_addresses(AF_INET, list), 0);
    bool loopback = false;
    int ipv4_count = 0;
    for (const ifaddrs& entry : list) {
        ASSERT_NE(entry.ifa_addr, nullptr);
        EXPECT_EQ(entry.ifa_addr->sa_family, AF_INET);
        socket_address a;
        a.copy_from(entry.ifa_addr);
        loopback = loopback || text_of(a) == "127.0.0.1";
        ++ipv4_count;
    }
    EXPECT_TRUE(loopback);

    // A second read replaces the first list.
    ASSERT_EQ(zel::win::network::get_interface_addresses(AF_UNSPEC, list), 0);
    int all = 0, ipv4_again = 0;
    for (const ifaddrs& entry : list) {
        ++all;
        if (entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_INET) ++ipv4_again;
    }
    EXPECT_EQ(ipv4_again, ipv4_count);
    EXPECT_GT(all, ipv4_count);  // the link-layer entries at least

    ASSERT_EQ(zel::win::network::get_interface_addresses(AF_INET6, list), 0);
    for (const ifaddrs& entry : list) EXPECT_EQ(entry.ifa_addr->sa_family, AF_INET6);
}
