#include "Posix/zel_net_low_latency_socket_platform_qos.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "support/datagram_receiver.h"
#include "support/incident_collector.h"
#include "zel_msg_loop.h"

namespace {

using entry_type = zel::network::low_latency::platform::socket_group_manager::socket_entry;
using qos_manager = zel::network::low_latency::platform::socket_group_manager::qos_manager;
using qos_holder = zel::network::low_latency::platform::socket_group_manager::qos_holder;
using zel::network::address;

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

zel::array_const_ref<char> view(const char* s) { return zel::array_const_ref<char>(s); }

std::string hex8(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
    return b;
}

int int_option(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0) << std::strerror(errno);
    return value;
}

struct marking_receiver : zel::test::datagram_receiver {
    explicit marking_receiver(int family) : datagram_receiver(family, report::marking) {}
};

// An entry over a new UDP socket of the family, marked with the byte.
void make_entry(entry_type& e, int family, int type_of_service) {
    e.socket = zel::posix::unique_fd(socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (family == AF_INET6) {
        const int off = 0;
        setsockopt(e.socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    e.make_sockaddr = family == AF_INET ? zel::win::make_sockaddr_in : zel::win::make_sockaddr_in6;
    e.qos.reset(new qos_holder(type_of_service));
}

void send_to(const entry_type& e, const address& to) {
    zel::network::socket_address a;
    e.make_sockaddr(to, a);
    ASSERT_EQ(sendto(e.socket.get(), "x", 1, 0, a.get(), a.length()), 1) << std::strerror(errno);
}

}  // namespace

TEST(QosManager, TrafficTypePriorityAndDscpFollowThePrecedenceBits) {
    struct row {
        int tos;
        int traffic_type;
        int priority;
        int dscp;
    };
    const row rows[] = {{0x00, 0, 0, 0},  {0x20, 1, 1, 8},  {0x40, 3, 5, 16}, {0x60, 3, 5, 24}, {0x80, 3, 5, 32},
                        {0xA0, 3, 5, 40}, {0xB8, 3, 5, 46}, {0xC0, 5, 6, 48}, {0xE0, 5, 6, 56}, {0x1F, 0, 0, 7}};
    for (const row& r : rows) {
        const qos_manager m(r.tos);
        EXPECT_EQ(m.traffic_type(), r.traffic_type) << r.tos;
        EXPECT_EQ(qos_manager::priority_of(m.traffic_type()), r.priority) << r.tos;
        EXPECT_EQ(m.type_of_service() >> 2, r.dscp) << r.tos;
        EXPECT_EQ(m.flow_id(), 0);
    }
}

// The receiver on loopback sees the byte 0xB8 (DSCP 46 << 2) on IPv4, IPv6 and from a dual-stack socket
// to an IPv4 receiver; the sender is in the audio/video flow (priority 5).
TEST(QosManager, MarksOutgoingDatagramsOnEveryFamily) {
    struct row {
        const char* name;
        int sender_family;
        int receiver_family;
    };
    const row rows[] = {{"IPv4", AF_INET, AF_INET}, {"IPv6", AF_INET6, AF_INET6}, {"dual-stack", AF_INET6, AF_INET}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        marking_receiver receiver(r.receiver_family);
        if (!receiver.bound()) GTEST_SKIP() << "no loopback address of this family";
        entry_type e;
        make_entry(e, r.sender_family, 0xB8);
        address to = address::parse(view(r.receiver_family == AF_INET ? "127.0.0.1" : "::1"), receiver.port(), true);

        e.qos->manager.handle_remote_address(e, to);
        EXPECT_EQ(e.qos->manager.flow_id(), 1);
        EXPECT_EQ(int_option(e.socket.get(), SOL_SOCKET, SO_PRIORITY), 5);
        send_to(e, to);
        EXPECT_EQ(receiver.receive_marking(), 0xB8);
    }
}

TEST(QosManager, MarksOnceOnly) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    marking_receiver receiver(AF_INET);
    ASSERT_TRUE(receiver.bound());
    entry_type e;
    make_entry(e, AF_INET, 0x20);
    const address to = address::parse(view("127.0.0.1"), receiver.port(), true);
    e.qos->manager.handle_remote_address(e, to);
    EXPECT_EQ(int_option(e.socket.get(), SOL_SOCKET, SO_PRIORITY), 1);
    send_to(e, to);
    EXPECT_EQ(receiver.receive_marking(), 0x20);

    // A later destination leaves the socket as it is.
    const int zero = 0;
    ASSERT_EQ(setsockopt(e.socket.get(), IPPROTO_IP, IP_TOS, &zero, sizeof zero), 0);
    e.qos->manager.handle_remote_address(e, address::parse(view("127.0.0.2:9"), 0, true));
    send_to(e, to);
    EXPECT_EQ(receiver.receive_marking(), 0);
    while (zel::message_loop::run_slice()) {
    }
    EXPECT_TRUE(log.received.empty());
}

TEST(QosManager, FailureToJoinTheFlowIsLoggedAndRetried) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    entry_type e;
    e.socket = zel::posix::unique_fd(eventfd(0, EFD_CLOEXEC));  // not a socket: every option fails
    e.make_sockaddr = zel::win::make_sockaddr_in;
    e.qos.reset(new qos_holder(0xB8));
    const address to = address::parse(view("127.0.0.1:5004"), 0, true);
    e.qos->manager.handle_remote_address(e, to);
    e.qos->manager.handle_remote_address(e, to);
    EXPECT_EQ(e.qos->manager.flow_id(), 0);
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(log.received.size(), 2u);
    for (const auto& entry : log.received) {
        EXPECT_EQ(str(entry->message),
                  "zel::network::low_latency::platform::socket_group_manager::qos_manager::handle_remote_address\n"
                  "Failed to set TOS byte for socket.");
        ASSERT_EQ(entry->details.size(), 3);
        EXPECT_EQ(std::string(entry->details[0].name), "Type of Service");
        EXPECT_EQ(std::string(entry->details[0].value), "184");
        EXPECT_EQ(std::string(entry->details[1].value), "setsockopt(SO_PRIORITY) failed");
        EXPECT_EQ(std::string(entry->details[2].name), "Error Code");
        EXPECT_EQ(std::string(entry->details[2].value),
                  "0x" + hex8(ENOTSOCK) + "; " + std::strerror(ENOTSOCK) + " (" + std::to_string(ENOTSOCK) + ")");
    }
}

TEST(SocketEntry, StartsWaitingForReadsAndClosesItsSocketWhenDestroyed) {
    int fd = -1;
    {
        entry_type e;
        EXPECT_EQ(e.flags, 0x04000001u);
        EXPECT_EQ(e.socket.get(), -1);
        EXPECT_FALSE(e.remote.has_value());
        EXPECT_EQ(e.qos.get(), nullptr);
        EXPECT_TRUE(e.errors.empty());
        e.socket = zel::posix::unique_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        fd = e.socket.get();
        ASSERT_GE(fd, 0);
        e.qos.reset(new qos_holder(0xB8));
    }
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}
