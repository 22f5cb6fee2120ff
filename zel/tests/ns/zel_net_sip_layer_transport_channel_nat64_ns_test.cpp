// The channels' NAT64 paths in the test's own network namespace. IPv4 has no route beyond the loopback
// network; a python3-dnslib server on 127.0.0.3 is the hub's DNS server and answers "ipv4only.arpa" under
// the well-known prefix 64:ff9b::/96, and the SIP server listens on the IPv6 address synthesized from the
// destination's IPv4 address. A channel to that IPv4 address waits for the NAT64 detector when it has not
// run yet and then reaches the server over IPv6. A channel that leaves from the address of a NAT64
// translator (192.0.0.2) switches to the destination's IPv6 address when it has one.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "../support/incident_collector.h"
#include "../support/loopback_peer.h"
#include "../support/sip_transport_test_support.h"
#include "zel_net_communicator2.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transport_channel_stream.h"
#include "zel_net_sip_layer_transport_channel_udp.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using zel::test::fd_guard;
namespace msg = zel::network::sip::layer::message;

// 10.1.2.3 under 64:ff9b::/96.
constexpr const char* server_v4 = "10.1.2.3";
constexpr const char* server_v6 = "64:ff9b::a01:203";

enum class kind { udp, over_connection, over_stream_socket };

const char* name_of(kind k) {
    switch (k) {
        case kind::udp:
            return "udp";
        case kind::over_connection:
            return "stream over connection";
        case kind::over_stream_socket:
            return "stream over stream socket";
    }
    return "";
}

auto_ptr<xml::tree> options_to(const std::string& host, uint16_t port, kind k) {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    const std::string text =
        "OPTIONS sip:peer@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-nat64\r\n"
        "To: <sip:peer@example.com>\r\nFrom: <sip:me@example.com>;tag=1\r\nCall-ID: n64\r\nCSeq: 1 OPTIONS\r\n\r\n";
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    auto_ptr<xml::tree> m = std::move(q.pop_front()->message);
    m->attributes.find_or_insert("host").value = stable_array<char>::unpooled(host.c_str());
    m->attributes.find_or_insert("port").value = stable_array<char>::unpooled(std::to_string(port).c_str());
    m->attributes.find_or_insert("transport").value = stable_array<char>::intern(k == kind::udp ? "udp" : "tcp");
    return m;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// A socket of the type bound to the IPv6 address on an ephemeral port; listening when it is a stream.
fd_guard bound6(int type, const char* ip) {
    fd_guard s(::socket(AF_INET6, type | SOCK_CLOEXEC, 0));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << ip;
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(s.fd, 4), 0);
    }
    return s;
}

uint16_t port6_of(int fd) {
    sockaddr_in6 a{};
    socklen_t n = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin6_port);
}

class SipChannelNat64 : public zel::test::dns_namespace_test {
protected:
    void SetUp() override {
        dns_namespace_test::SetUp();
        if (IsSkipped()) return;
        std::string out;
        // nodad: the address is usable at once.
        ASSERT_TRUE(zel::test::run_program(
            {"ip", "-6", "addr", "add", std::string(server_v6) + "/128", "dev", "lo", "nodad"}, &out))
            << out;
        ASSERT_TRUE(zel::test::add_loopback_address("192.0.0.2"));
        std::ofstream(folder / "zone") << "ipv4only.arpa. 60 IN AAAA 64:ff9b::c000:aa\n"
                                       << "ipv4only.arpa. 60 IN AAAA 64:ff9b::c000:ab\n";
        ASSERT_NO_FATAL_FAILURE(zone_server("127.0.0.3"));
    }
    void TearDown() override {
        channel.reset();
        transport.reset();
        hub.reset();
        pump();
        log.reset();
        peers.clear();
        dns_namespace_test::TearDown();
    }
    // A fresh hub that asks the zone server, and a transport on it.
    void fresh(transport_layer_settings settings = {}) {
        channel.reset();
        transport.reset();
        hub.reset();
        log.emplace();
        std::ofstream(folder / "hosts") << "";
        network::communicator2::options o;
        o.hosts_file = string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
        hub->set_network_change_watching(true);
        array<network::address> servers;
        servers.push_back(network::address::parse("127.0.0.3", 53, true));
        hub->set_dns_servers(servers);
        transport.emplace(*hub, &shared, std::move(settings), "Test");
        errors.clear();
        transport->error_callback = [this](auto_ptr<abstract_transport::error_info> e) {
            errors.push_back(zel::test::error_text(*e));
        };
    }
    // A channel of the kind to the addresses in order, sending OPTIONS; with `named` the message names the
    // first address (a UDP datagram goes where its message names), else the channel's current one.
    void open(kind k, const std::vector<network::address>& to, const network::address& local = {}, bool named = true) {
        auto_ptr<destination_record> r(new destination_record(destination_name{"", "example.com", ""}, to[0],
                                                              k == kind::udp ? "udp" : "tcp", nullptr));
        for (size_t i = 1; i < to.size(); ++i) static_cast<network::address&>(r->addresses.emplace_back()) = to[i];
        switch (k) {
            case kind::udp:
                channel.reset(new udp_channel2(*transport, *hub, std::move(r), local, false));
                break;
            case kind::over_connection:
                channel.reset(new stream_channel1(*transport, *hub, std::move(r), 2, local, false));
                break;
            case kind::over_stream_socket:
                channel.reset(new stream_channel2(*transport, *hub, std::move(r), 2, local, false));
                break;
        }
        channel->send(options_to(named ? str(to[0].ipv4.to_text()) : std::string(), to[0].port, k));
    }
    // True once the server socket took the channel's OPTIONS (accepting the connection of a stream).
    bool request_arrived(kind k, fd_guard& server, fd_guard& conn) {
        if (k != kind::udp) {
            if (!run([&] { return readable(server.fd) || !errors.empty(); }) || !errors.empty()) return false;
            conn = fd_guard(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
        }
        const int fd = k == kind::udp ? server.fd : conn.fd;
        if (!run([&] { return readable(fd) || !errors.empty(); }) || !errors.empty()) return false;
        return zel::test::drain(fd, 8).rfind("OPTIONS ", 0) == 0;
    }
    static std::string str(const array_const_ref<char>& t) { return std::string(t.data(), t.size()); }
    static std::string str(const string& t) { return std::string(t.data(), t.size()); }

    // The channel's log, for failure messages.
    std::string journal() const {
        std::string out;
        for (const auto& e : log->received) out += str(e->message) + "\n";
        return out;
    }

    std::optional<zel::test::incident_collector> log;
    global shared;
    std::optional<network::communicator2> hub;
    std::optional<transport2> transport;
    auto_ptr<transport2::channel> channel;
    std::vector<std::string> errors;
};

TEST_F(SipChannelNat64, UnroutedIpv4DestinationIsReachedOverTheSynthesizedAddress) {
    for (const kind k : {kind::udp, kind::over_connection, kind::over_stream_socket}) {
        for (const bool detector_ran : {false, true}) {
            const std::string what = std::string(name_of(k)) + (detector_ran ? ", detector ready" : ", detector idle");
            fresh();
            if (detector_ran) {
                hub->nat64().start();
                ASSERT_TRUE(run([&] { return hub->nat64().state() == network::nat64_detector::state_ready; }));
            }
            fd_guard server = bound6(k == kind::udp ? SOCK_DGRAM : SOCK_STREAM, server_v6);
            fd_guard conn;
            open(k, {network::address::parse(server_v4, port6_of(server.fd), true)});
            ASSERT_TRUE(request_arrived(k, server, conn)) << what << ": " << (errors.empty() ? "" : errors[0]) << "\n"
                                                          << journal();
            const auto& c = static_cast<const channel_base&>(*channel);
            EXPECT_EQ(str(c.remote_address().ipv6.to_text()),
                      str(network::address::parse(server_v6, 0, true).ipv6.to_text()))
                << what;
            EXPECT_EQ(c.remote_address().ipv4.value, 0u) << what;
            EXPECT_EQ(hub->nat64().state(), network::nat64_detector::state_ready) << what;
            pump();
            EXPECT_TRUE(errors.empty()) << what;
        }
    }
}

TEST_F(SipChannelNat64, LeavingThroughANat64TranslatorSwitchesToTheIpv6Address) {
    for (const kind k : {kind::udp, kind::over_connection, kind::over_stream_socket}) {
        for (const bool discard : {false, true}) {
            const std::string what = std::string(name_of(k)) + (discard ? ", discarding" : ", keeping");
            transport_layer_settings settings;
            settings.discard_nat64_duplicates = discard;
            fresh(std::move(settings));
            const int type = k == kind::udp ? SOCK_DGRAM : SOCK_STREAM;
            fd_guard v4 = zel::test::bound(type);
            fd_guard v6 = bound6(type, "::1");
            fd_guard conn;
            open(
                k,
                {zel::test::loopback(zel::test::port_of(v4.fd)), network::address::parse("::1", port6_of(v6.fd), true)},
                network::address::parse("192.0.0.2", 0, true), false);
            fd_guard& reached = discard ? v6 : v4;
            ASSERT_TRUE(request_arrived(k, reached, conn)) << what << ": " << (errors.empty() ? "" : errors[0]) << "\n"
                                                           << journal();
            const auto& c = static_cast<const channel_base&>(*channel);
            EXPECT_EQ(c.remote_address().ipv6.is_unspecified(), !discard) << what;
            pump();
            EXPECT_TRUE(errors.empty()) << what;
        }
    }
}

}  // namespace
