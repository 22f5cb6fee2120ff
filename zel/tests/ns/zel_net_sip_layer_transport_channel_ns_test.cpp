// The stream channels' answers to failed connects in a network namespace of the case's own, where the test
// decides the routes: a busy local port is given up for any port, and an address without a route, behind an
// unreachable route or refusing the connect is left for the destination's next address, without a report.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/loopback_peer.h"
#include "../support/network_namespace.h"
#include "../support/sip_transport_test_support.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_transport_channel_stream.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using zel::test::fd_guard;
namespace msg = zel::network::sip::layer::message;

auto_ptr<xml::tree> options_to(const network::address& to) {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    const std::string text =
        "OPTIONS sip:peer@example.com SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK-ns\r\n"
        "To: <sip:peer@example.com>\r\nFrom: <sip:me@example.com>;tag=1\r\nCall-ID: ns1\r\nCSeq: 1 OPTIONS\r\n\r\n";
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    auto_ptr<xml::tree> m = std::move(q.pop_front()->message);
    m->attributes.find_or_insert("host").value = stable_array<char>::unpooled(to.ipv4.to_text());
    m->attributes.find_or_insert("port").value = stable_array<char>::unpooled(std::to_string(to.port).c_str());
    m->attributes.find_or_insert("transport").value = stable_array<char>::intern("tcp");
    return m;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Over the hub's connection (true) and over a high-level stream socket (false).
class SipStreamChannelInOwnNetwork : public zel::test::hub_test, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!zel::test::enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        hub_test::SetUp();
        transport_layer_settings settings;
        settings.enable_dns_aaaa = false;  // no NAT64 detector without DNS
        transport.emplace(*hub, &shared, std::move(settings), "Test");
        transport->error_callback = [this](auto_ptr<abstract_transport::error_info> e) {
            errors.push_back(zel::test::error_text(*e));
        };
    }
    void TearDown() override {
        channel.reset();
        transport.reset();
        hub_test::TearDown();
    }
    // A channel to the addresses in order, from the desired local address.
    void open(const std::vector<network::address>& to, const network::address& local = {}) {
        auto_ptr<destination_record> r(
            new destination_record(destination_name{"", "example.com", ""}, to[0], "tcp", nullptr));
        for (size_t i = 1; i < to.size(); ++i) {
            address_entry& e = r->addresses.emplace_back();
            static_cast<network::address&>(e) = to[i];
        }
        if (GetParam())
            channel =
                auto_ptr<stream_channel_base>(new stream_channel1(*transport, *hub, std::move(r), 2, local, false));
        else
            channel =
                auto_ptr<stream_channel_base>(new stream_channel2(*transport, *hub, std::move(r), 2, local, false));
        channel->send(options_to(to[0]));
    }
    // The connection the listener accepted once the channel's request arrived on it.
    fd_guard accepted(fd_guard& listener) {
        EXPECT_TRUE(pump_until([&] { return readable(listener.fd); }));
        fd_guard conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_TRUE(pump_until([&] { return readable(conn.fd); }));
        EXPECT_EQ(zel::test::drain(conn.fd, 8).rfind("OPTIONS ", 0), 0u);
        return conn;
    }

    global shared;
    std::optional<transport2> transport;
    auto_ptr<stream_channel_base> channel;
    std::vector<std::string> errors;
};

TEST_P(SipStreamChannelInOwnNetwork, BusyLocalPortIsGivenUpForAnyPort) {
    fd_guard listener = zel::test::bound(SOCK_STREAM);
    fd_guard busy = zel::test::bound(SOCK_STREAM);
    const uint16_t busy_port = zel::test::port_of(busy.fd);
    open({zel::test::loopback(zel::test::port_of(listener.fd))}, zel::test::loopback(busy_port));
    fd_guard conn = accepted(listener);
    sockaddr_in peer{};
    socklen_t n = sizeof(peer);
    ::getpeername(conn.fd, reinterpret_cast<sockaddr*>(&peer), &n);
    EXPECT_NE(ntohs(peer.sin_port), busy_port);
    EXPECT_EQ(channel->local_address().port, ntohs(peer.sin_port));
    pump();
    EXPECT_TRUE(errors.empty());
}

TEST_P(SipStreamChannelInOwnNetwork, UnreachableOrRefusingAddressesLeadToTheNextOne) {
    std::string out;
    ASSERT_TRUE(zel::test::run_program({"ip", "route", "add", "unreachable", "10.77.0.0/16"}, &out)) << out;
    uint16_t closed_port;
    {
        fd_guard gone = zel::test::bound(SOCK_STREAM);
        closed_port = zel::test::port_of(gone.fd);
    }
    const struct {
        const char* what;
        network::address first;
    } cases[] = {
        {"no route (Network Unreachable)", network::address::parse("10.1.2.3", 5060, true)},
        {"an unreachable route (Host Unreachable)", network::address::parse("10.77.0.1", 5060, true)},
        {"a refused connect (Cannot Connect)", zel::test::loopback(closed_port)},
    };
    for (const auto& c : cases) {
        fd_guard listener = zel::test::bound(SOCK_STREAM);
        const network::address second = zel::test::loopback(zel::test::port_of(listener.fd));
        open({c.first, second});
        fd_guard conn = accepted(listener);
        EXPECT_EQ(channel->remote_address(), second) << c.what;
        EXPECT_TRUE(shared.recently_failed(c.first, zel::message_loop::now_us() / 1000)) << c.what;
        pump();
        EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : errors[0]);
        channel.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, SipStreamChannelInOwnNetwork, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "OverConnection" : "OverStreamSocket");
                         });

}  // namespace
