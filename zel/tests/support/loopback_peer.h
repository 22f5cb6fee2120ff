#pragma once
// Test support for the socket hub and the sockets above it: plain kernel sockets of the test on 127.0.0.1
// as peers (they listen, accept, read, stop reading, reset), and a fixture that owns a hub on the test's
// loop and clock.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zel_net_communicator2.h"
#include "zel_test_loop.h"

namespace zel::test {

using zel::network::address;
using zel::network::communicator2;
using zel::network::socket_state;

// A kernel socket of the test.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f = -1) : fd(f) {}
    fd_guard(fd_guard&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    fd_guard& operator=(fd_guard&& o) noexcept {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(o.fd, -1);
        return *this;
    }
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
};

inline uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

inline fd_guard bound(int type, int backlog = 16) {
    fd_guard s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(s.fd, backlog), 0);
    }
    return s;
}

// A kernel listener on the address, on a port of the kernel's choice.
inline fd_guard listening(const char* ip) {
    const address a = address::parse(ip, 0, true);
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (a.ipv4.value != 0) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(a.ipv4.value);
        size = sizeof(*v4);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        for (int i = 0; i < 8; ++i) {
            v6->sin6_addr.s6_addr[2 * i] = static_cast<uint8_t>(a.ipv6.words[i] >> 8);
            v6->sin6_addr.s6_addr[2 * i + 1] = static_cast<uint8_t>(a.ipv6.words[i]);
        }
        size = sizeof(*v6);
    }
    fd_guard s(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&storage), size), 0);
    EXPECT_EQ(::listen(s.fd, 4), 0);
    return s;
}

inline fd_guard accept_one(int listener) {
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    return fd_guard(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

inline void reset(fd_guard& peer) {
    linger l{1, 0};
    ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    peer = fd_guard();
}

inline address loopback(uint16_t port) {
    address a = address::parse("127.0.0.1", port, true);
    a.port = port;
    return a;
}

inline zel::network::stream_socket_options tcp(bool buffered = false, bool sniff = false) {
    zel::network::stream_socket_options o;
    o.protocol = zel::network::stream_socket_options::protocol_tcp;
    o.buffered = buffered;
    o.sniff = sniff;
    return o;
}

inline zel::network::datagram_socket_options udp() {
    zel::network::datagram_socket_options o;
    o.protocol = zel::network::datagram_socket_options::protocol_udp;
    return o;
}

inline zel::array_const_ref<unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

class hub_test : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        hub.emplace(std::move(o));
    }
    void TearDown() override {
        hub.reset();
        pump();
        loop_test::TearDown();
    }

    // Runs the loop until `done` holds, waiting for posts of the socket group threads; false after 10 s.
    template <class Pred>
    bool pump_until(Pred done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
            ::poll(&p, 1, 5);
            pump();
        }
        return true;
    }

    // A connected TCP socket id and the peer's end.
    int32_t connected(fd_guard& listener, fd_guard& peer, const zel::network::stream_socket_options& o = tcp()) {
        const int32_t id = hub->create_socket(o);
        EXPECT_GE(id, 0);
        int completions = 0;
        EXPECT_TRUE(hub->connect(id, loopback(port_of(listener.fd)), [&completions](int32_t) { ++completions; }));
        peer = accept_one(listener.fd);
        EXPECT_TRUE(pump_until([&] { return completions == 1; }));
        EXPECT_EQ(hub->socket_state(id), socket_state::connected);
        return id;
    }

    std::optional<communicator2> hub;
    std::vector<int32_t> heard;
    zel::network::socket_callback hear() {
        return [this](int32_t id) { heard.push_back(id); };
    }
};

// Reads what the peer has until `want` bytes arrived or the stream ended.
inline std::string drain(int fd, size_t want) {
    std::string got;
    char chunk[65536];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        got.append(chunk, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace zel::test
