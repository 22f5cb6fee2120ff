// The hub's SOCKS4 path against a real SOCKS4 server: dante (danted) on 127.0.0.1 in a network namespace
// of the case's own, relaying to kernel listeners of the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "../support/loopback_peer.h"
#include "../support/network_namespace.h"
#include "../support/temp_folder.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::socket_state;
using zel::test::accept_one;
using zel::test::bound;
using zel::test::bytes;
using zel::test::drain;
using zel::test::fd_guard;
using zel::test::loopback;
using zel::test::port_of;
using zel::test::tcp;

constexpr uint16_t proxy_port = 1080;

class Socks4ThroughDante : public zel::test::hub_test {
protected:
    void SetUp() override {
        if (::access("/usr/sbin/danted", X_OK) != 0) GTEST_SKIP() << "dante-server is not installed";
        if (!zel::test::enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        hub_test::SetUp();
        const std::string config = dir / "danted.conf";
        zel::test::write_file(config,
                              "logoutput: stderr\n"
                              "internal: 127.0.0.1 port = " +
                                  std::to_string(proxy_port) +
                                  "\n"
                                  "external: 127.0.0.1\n"
                                  "clientmethod: none\n"
                                  "socksmethod: none\n"
                                  "user.privileged: root\n"
                                  "user.unprivileged: root\n"
                                  "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                  "socks pass { from: 127.0.0.0/8 to: 127.0.0.1/32 command: connect }\n");
        server.emplace(std::vector<std::string>{"/usr/sbin/danted", "-f", config, "-p", dir / "danted.pid", "-N", "1"});
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(listening()) << "danted did not come up";
        hub->set_socks4_proxy(true, loopback(proxy_port), "alice");
    }
    void TearDown() override {
        hub_test::TearDown();
        server.reset();
    }

    // Waits until the server accepts connections (a process of its own: nothing to pump meanwhile).
    static bool listening() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            fd_guard probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(proxy_port);
            if (::connect(probe.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }

    zel::test::temp_folder dir;
    std::optional<zel::test::background_program> server;
};

TEST_F(Socks4ThroughDante, ReachesAnIpv4TargetAndCarriesTheStream) {
    fd_guard target = bound(SOCK_STREAM);
    const int32_t id = hub->create_socket(tcp());
    ASSERT_TRUE(hub->connect(id, loopback(port_of(target.fd)), hear()));
    // The server connects to the target once the request came, which the hub writes from its loop.
    ASSERT_TRUE(pump_until([&] {
        pollfd p{target.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    fd_guard peer = accept_one(target.fd);
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    ASSERT_EQ(hub->socket_state(id), socket_state::connected);
    EXPECT_EQ(hub->write(id, bytes("ping")), 4);
    EXPECT_EQ(drain(peer.fd, 4), "ping");
}

TEST_F(Socks4ThroughDante, ATargetTheServerRefusesEndsInCannotConnect) {
    // The rules allow 127.0.0.1 only; nothing is sent to 127.0.0.2.
    zel::network::address blocked = zel::network::address::parse("127.0.0.2", 5060, true);
    blocked.port = 5060;
    const int32_t id = hub->create_socket(tcp());
    ASSERT_TRUE(hub->connect(id, blocked, hear()));
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
}

}  // namespace
