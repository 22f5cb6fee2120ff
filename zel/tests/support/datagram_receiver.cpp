#include "datagram_receiver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace zel::test {

datagram_receiver::datagram_receiver(int family, report what, const char* group, const char* interface_name)
    : family_(family), fd_(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)), what_(what) {
    const int on = 1;
    const timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const unsigned index = interface_name != nullptr ? ::if_nametoindex(interface_name) : 0;
    sockaddr_storage a{};
    socklen_t length = 0;
    if (family == AF_INET) {
        ::setsockopt(fd_, IPPROTO_IP, what == report::marking ? IP_RECVTOS : IP_RECVTTL, &on, sizeof on);
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = group != nullptr ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    } else {
        ::setsockopt(fd_, IPPROTO_IPV6, what == report::marking ? IPV6_RECVTCLASS : IPV6_RECVHOPLIMIT, &on, sizeof on);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = group != nullptr ? in6addr_any : in6addr_loopback;
        length = sizeof *v6;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0;
    length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    if (group == nullptr || !bound_) return;
    if (family == AF_INET) {
        ip_mreqn m{};
        ::inet_pton(AF_INET, group, &m.imr_multiaddr);
        m.imr_ifindex = static_cast<int>(index);
        bound_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    } else {
        ipv6_mreq m{};
        ::inet_pton(AF_INET6, group, &m.ipv6mr_multiaddr);
        m.ipv6mr_interface = index;
        bound_ = ::setsockopt(fd_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0;
    }
}

datagram_receiver::~datagram_receiver() { ::close(fd_); }

int datagram_receiver::receive() {
    char data[64];
    alignas(cmsghdr) char control[256];
    iovec io{data, sizeof data};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (::recvmsg(fd_, &m, 0) < 0) return -1;
    const int v4_type = what_ == report::marking ? IP_TOS : IP_TTL;
    const int v6_type = what_ == report::marking ? IPV6_TCLASS : IPV6_HOPLIMIT;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (family_ == AF_INET && c->cmsg_level == IPPROTO_IP && c->cmsg_type == v4_type) {
            if (what_ == report::marking) return *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
            int v;
            std::memcpy(&v, CMSG_DATA(c), sizeof v);
            return v;
        }
        if (family_ == AF_INET6 && c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == v6_type) {
            int v;
            std::memcpy(&v, CMSG_DATA(c), sizeof v);
            return v;
        }
    }
    return -1;
}

}  // namespace zel::test
