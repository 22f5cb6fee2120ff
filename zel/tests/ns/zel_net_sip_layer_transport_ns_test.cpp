// The SIP transport's target resolution against a real DNS server: a python3-dnslib server on 127.0.0.3 in
// the test's own network namespace is the hub's DNS server and serves a zone file that the test writes (and
// may change between queries). Channels are recording stand-ins: only the resolution is under test.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "../support/incident_collector.h"
#include "../support/sip_transport_test_support.h"
#include "zel_net_communicator2.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_global_info.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using zel::test::fake_clock;
using zel::test::recording_channel;
using zel::test::str;

auto_ptr<xml::tree> request(const char* method, const char* host, const char* port, const char* transport = "udp") {
    return zel::test::sip_request(method, host, port, transport);
}

class SipTransportDns : public zel::test::dns_namespace_test {
protected:
    void SetUp() override {
        dns_namespace_test::SetUp();
        if (IsSkipped()) return;
        log.emplace();
        journal.clear();
        errors.clear();
    }
    void TearDown() override {
        transport.reset();
        hub.reset();
        pump();
        log.reset();
        peers.clear();
        dns_namespace_test::TearDown();
    }

    // The zone server on 127.0.0.3 with the records, and the hub and transport that ask it.
    void serve(const std::string& records, transport_layer_settings settings = {}) {
        set_zone(records);
        ASSERT_NO_FATAL_FAILURE(zone_server("127.0.0.3"));
        std::ofstream(folder / "hosts") << "";
        network::communicator2::options o;
        o.hosts_file = string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
        array<network::address> servers;
        servers.push_back(network::address::parse("127.0.0.3", 53, true));
        hub->set_dns_servers(servers);
        transport.emplace(*hub, &shared, std::move(settings), "Test");
        transport->set_channel_factory(zel::test::recording_factory(journal));
        transport->error_callback = [this](auto_ptr<abstract_transport::error_info> e) {
            errors.push_back(zel::test::error_text(*e));
        };
    }
    void set_zone(const std::string& records) { std::ofstream(folder / "zone") << records; }

    std::vector<std::string> asked() {
        std::ifstream in(folder / "queries");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool sent(size_t n) {
        return run([&] { return journal.size() >= n || !errors.empty(); });
    }
    recording_channel& channel(int32_t i) { return static_cast<recording_channel&>(*transport->channels()[i]); }
    std::vector<std::string> addresses(int32_t i) {
        std::vector<std::string> out;
        for (const address_entry& e : channel(i).addresses->addresses) {
            string t;
            e.to_string(t);
            out.push_back(str(t));
        }
        return out;
    }

    std::optional<zel::test::incident_collector> log;
    global shared;
    std::optional<network::communicator2> hub;
    std::optional<transport2> transport;
    std::vector<std::string> journal;
    std::vector<std::string> errors;
};

TEST_F(SipTransportDns, SrvPriorityOrderAndTtlsOfTheRecords) {
    serve(
        "_sip._udp.example.test. 300 IN SRV 20 1 5080 b.example.test.\n"
        "_sip._udp.example.test. 300 IN SRV 10 1 5070 a.example.test.\n"
        "a.example.test. 120 IN A 192.0.2.10\n"
        "b.example.test. 3600 IN A 192.0.2.20\n");
    transport->send(request("REGISTER", "example.test", ""));
    ASSERT_TRUE(sent(1));
    ASSERT_EQ(transport->channels().size(), 1);
    // The priority-10 record comes first although it was answered second.
    EXPECT_EQ(addresses(0),
              (std::vector<std::string>{"a.example.test/192.0.2.10:5070", "b.example.test/192.0.2.20:5080"}));
    EXPECT_EQ(str(channel(0).addresses->addresses[0].requested_name()), "example.test");
    EXPECT_NEAR(channel(0).addresses->addresses[0].ttl, 120, 1);  // the A record's, shorter than the SRV's
    EXPECT_NEAR(channel(0).addresses->addresses[1].ttl, 300, 1);  // the SRV record's, shorter than the A's
    const std::vector<std::string> q = asked();
    EXPECT_EQ(q.front(), "SRV _sip._udp.example.test");
    EXPECT_EQ(std::count(q.begin(), q.end(), "A a.example.test"), 1);
    EXPECT_EQ(std::count(q.begin(), q.end(), "AAAA b.example.test"), 1);
}

TEST_F(SipTransportDns, TlsFallsBackFromSipTlsToSipsTcp) {
    serve(
        "_sips._tcp.example.test. 300 IN SRV 10 1 5061 tls.example.test.\n"
        "tls.example.test. 300 IN A 192.0.2.61\n");
    transport->send(request("OPTIONS", "example.test", "", "tls+sip:"));
    ASSERT_TRUE(sent(1));
    const std::vector<std::string> q = asked();
    ASSERT_GE(q.size(), 2u);
    EXPECT_EQ(q[0], "SRV _sip._tls.example.test");
    EXPECT_EQ(q[1], "SRV _sips._tcp.example.test");
    EXPECT_EQ(addresses(0), (std::vector<std::string>{"tls.example.test/192.0.2.61:5061"}));
    EXPECT_EQ(channel(0).request.kind, 3);
}

TEST_F(SipTransportDns, AdditionalRecordsSpareTheAddressQueriesAndAaaaCanBeOff) {
    transport_layer_settings s;
    s.enable_dns_aaaa = false;
    serve(
        "_sip._udp.example.test. 300 IN SRV 10 1 5060 sip.example.test.\n"
        ";additional\n"
        "sip.example.test. 60 IN A 192.0.2.5\n"
        "sip.example.test. 60 IN AAAA 2001:db8::5\n",
        s);
    transport->send(request("OPTIONS", "example.test", ""));
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(asked(), (std::vector<std::string>{"SRV _sip._udp.example.test"}));
    EXPECT_EQ(addresses(0), (std::vector<std::string>{"sip.example.test/192.0.2.5:5060"}));
}

TEST_F(SipTransportDns, Nat64CopiesOfIpv4AddressesAreDiscarded) {
    transport_layer_settings s;
    s.discard_nat64_duplicates = true;
    serve(
        "proxy.example.test. 60 IN A 192.0.2.33\n"
        "proxy.example.test. 60 IN AAAA 64:ff9b::c000:221\n"
        "proxy.example.test. 60 IN AAAA 2001:db8::33\n",
        s);
    transport->send(request("OPTIONS", "proxy.example.test", "5060"));
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(addresses(0), (std::vector<std::string>{"proxy.example.test/192.0.2.33:5060",
                                                      "proxy.example.test/[2001:DB8:0:0:0:0:0:33]:5060"}));
}

TEST_F(SipTransportDns, UnknownNameIsHostNameNotFound) {
    serve("other.example.test. 60 IN A 192.0.2.1\n");
    transport->send(request("OPTIONS", "nowhere.example.test", "5060"));
    ASSERT_TRUE(run([&] { return !errors.empty(); }));
    EXPECT_EQ(errors,
              (std::vector<std::string>{"nowhere.example.test:5060 | Host Name Not Found (nowhere.example.test)"}));
    EXPECT_TRUE(journal.empty());
}

TEST_F(SipTransportDns, RegisterAfterTheDeadlineRechecksTheRecords) {
    const struct {
        const char* name;
        const char* changed_zone;
        const char* error;
    } cases[] = {
        {"failback",
         "_sip._udp.example.test. 600 IN SRV 10 1 5060 a.example.test.\n"
         "_sip._udp.example.test. 600 IN SRV 20 1 5060 b.example.test.\n"
         "a.example.test. 600 IN A 192.0.2.10\nb.example.test. 600 IN A 192.0.2.20\n",
         "Transport Failback Attempt (Attempting failback to a more desired server.)"},
        {"vanished",
         "_sip._udp.example.test. 600 IN SRV 10 1 5060 c.example.test.\nc.example.test. 600 IN A 192.0.2.30\n",
         "Transport Disconnected (Detected major change in DNS records.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        serve(
            "_sip._udp.example.test. 600 IN SRV 20 1 5060 b.example.test.\n"
            "b.example.test. 600 IN A 192.0.2.20\n");
        transport->send(request("REGISTER", "example.test", ""));
        ASSERT_TRUE(sent(1));
        set_zone(c.changed_zone);
        fake_clock::advance_ms(602000);  // past the deadline (the 600 s TTL rounds up to 601 s)
        transport->send(request("REGISTER", "example.test", ""));
        EXPECT_EQ(journal.size(), 2u);  // it still goes out on the old channel
        ASSERT_TRUE(run([&] { return !errors.empty(); })) << ::testing::PrintToString(asked());
        EXPECT_EQ(errors, (std::vector<std::string>{std::string("example.test; 192.0.2.20:5060 | ") + c.error}));
        ASSERT_EQ(transport->channels().size(), 1);
        EXPECT_NE(str(channel(0).addresses->addresses[0].host), "b.example.test");
    }
}

TEST_F(SipTransportDns, Ipv4DestinationsUseTheSynthesizedAddressOfAReadyNat64Detector) {
    serve("ipv4only.arpa. 60 IN AAAA 2001:db8:64::c000:aa\n");
    hub->nat64().start();
    ASSERT_TRUE(run([&] { return hub->nat64().state() == network::nat64_detector::state_ready; }));
    auto tried = [&] {
        pump();
        int n = 0;
        for (const auto& e : log->received)
            n += str(e->message) == "zel::network::sip::layer::transport::do_send\nTrying IPv4 to IPv6 translation.";
        return n;
    };
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));  // no channel for the IPv6 form: back to IPv4
    EXPECT_EQ(tried(), 1);
    transport->send(request("OPTIONS", "[2001:db8:64::c000:202]", "5060"));
    transport->send(request("OPTIONS", "192.0.2.2", "5060"));  // the channel of the IPv6 form carries it
    ASSERT_EQ(transport->channels().size(), 2);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"send 192.0.2.1 OPTIONS host=192.0.2.1",
                                        "send [2001:db8:64::c000:202] OPTIONS host=[2001:db8:64::c000:202]",
                                        "send [2001:db8:64::c000:202] OPTIONS host=2001:DB8:64:0:0:0:C000:202"}));
    // A network change resets the detector.
    transport->network_parameters_changed();
    EXPECT_EQ(hub->nat64().state(), network::nat64_detector::state_default);
}

}  // namespace
