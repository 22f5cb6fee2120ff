// The SIP transaction layer's target selection in the test's own network namespace: the python3-dnslib zone
// server on 127.0.0.3 answers the hub's NAPTR queries; the layer sends over a recording
// transport on the test's clock. Covers the order and filtering of NAPTR targets, the best-effort lists,
// failover that keeps the id and branch, the reporting of transport errors, list expiry and shared queries.

// clang-format off
#include "../support/sip_transaction_test_support.h"
#include "../support/dns_namespace_test.h"
// clang-format on

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::test::attribute_of;
using zel::test::branch_of;
using zel::test::outgoing;
namespace sip_layer = zel::network::sip::layer;
namespace sip_error = zel::network::sip::error;
namespace socket_error = zel::network::socket_error;

class SipTargets : public zel::test::dns_namespace_test, public zel::test::transaction_harness {
protected:
    void TearDown() override {
        stop_layer();
        hub.reset();
        pump();
        peers.clear();
        dns_namespace_test::TearDown();
    }

    // The zone server with the records (zone file lines), a hub that asks it, and the layer.
    void serve(const std::string& records) {
        std::ofstream(folder / "zone") << records;
        std::ofstream(folder / "hosts") << "";
        const char* root = std::getenv("ZEL_SOURCE_DIR");
        const std::string script = std::string(root != nullptr ? root : ".") + "/zel/tests/data/dns/zone_server.py";
        peers.emplace_back(std::make_unique<zel::test::dns_peer>(
            std::vector<std::string>{"/usr/bin/python3", script, "127.0.0.3", folder / "zone", folder / "queries"},
            "127.0.0.3", "probe.test"));
        ASSERT_TRUE(peers.back()->ready()) << peers.back()->failure();
        communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
        zel::array<address> servers;
        servers.push_back(address::parse("127.0.0.3", 53, true));
        hub->set_dns_servers(servers);
        start_layer(*hub);
    }

    // The NAPTR queries the server received.
    int naptr_queries() {
        std::ifstream in(folder / "queries");
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("NAPTR ", 0) == 0) ++n;
        }
        return n;
    }

    // Runs until `count` messages were sent.
    bool sent(size_t count) {
        return run([&] { return transport->sent.size() >= count; });
    }

    using recording_transport_sent = zel::test::recording_transport::sent_message;

    // The transport and SRV name of the sent message.
    static std::string target_of(const recording_transport_sent& s) {
        return attribute_of(s.message, "transport") + " " + attribute_of(s.message, "dns-srv-name");
    }

    sip_layer::abstract_transport::error_info error(const char* transport_name, int32_t code,
                                                    const zel::error_domain& domain) {
        sip_layer::abstract_transport::error_info info;
        sip_layer::destination_name name;
        name.host = zel::string("example.test");
        name.port = zel::string("5060");
        info.add(name);
        info.transport = zel::string(transport_name);
        info.errors.push(code, domain, zel::location::current());
        return info;
    }

    std::optional<communicator2> hub;
};

constexpr const char* all_services =
    "example.test. 3600 IN NAPTR 30 10 \"s\" \"SIP+D2U\" \"\" _sip._udp.example.test.\n"
    "example.test. 3600 IN NAPTR 10 10 \"s\" \"SIPS+D2T\" \"\" _sips._tcp.example.test.\n"
    "example.test. 3600 IN NAPTR 20 10 \"s\" \"SIP+D2T\" \"\" _sip._tcp.example.test.\n";

TEST_F(SipTargets, NaptrTargetsInOrderAndFailoverOnDeadChannelAndCannotConnectKeepsIdAndBranch) {
    ASSERT_NO_FATAL_FAILURE(serve(all_services));
    const unsigned long id = start(outgoing("OPTIONS", "example.test", ""));
    EXPECT_TRUE(transport->sent.empty()) << "nothing goes out before the NAPTR answer";
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(target_of(transport->sent[0]), "tls _sips._tcp.example.test");
    const std::string branch = branch_of(transport->sent[0].message);

    struct step {
        const char* failed;
        int32_t code;
        const zel::error_domain& domain;
        const char* next;  // null: the end of the list
    } steps[] = {
        {"tls", sip_error::transport_dead_channel, sip_error::domain(), "tcp _sip._tcp.example.test"},
        {"tcp", socket_error::cannot_connect, socket_error::domain(), "udp _sip._udp.example.test"},
        {"udp", sip_error::transport_dead_channel, sip_error::domain(), nullptr},
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.failed);
        const size_t before = transport->sent.size();
        transport->fail(error(s.failed, s.code, s.domain));
        run_ready();
        if (s.next != nullptr) {
            ASSERT_EQ(transport->sent.size(), before + 1);
            EXPECT_EQ(target_of(transport->sent.back()), s.next);
            EXPECT_EQ(branch_of(transport->sent.back().message), branch);
            EXPECT_TRUE(heard_.empty()) << "the owner hears nothing of a failover";
            EXPECT_TRUE(transport_errors.empty()) << "no transaction received the error and one failed over";
            // A response over the kind of transport the request left does not count.
            receive(response_to("OPTIONS", "200", "callee", s.failed));
            EXPECT_TRUE(heard_.empty());
        } else {
            ASSERT_EQ(heard_of("error").size(), 1u);
            EXPECT_EQ(heard_of("error")[0]->id, id);
            EXPECT_EQ(transport_errors.size(), 1u);
        }
    }
    EXPECT_EQ(naptr_queries(), 1);
}

TEST_F(SipTargets, AnErrorThatConcernsAServerTransactionFailsNothingOver) {
    ASSERT_NO_FATAL_FAILURE(serve(all_services));
    const unsigned long id = start(outgoing("OPTIONS", "example.test", ""));
    ASSERT_TRUE(sent(1));
    // A request that came from the same destination over the same transport.
    receive(
        zel::test::parse_sip("OPTIONS sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/TLS example.test;branch=z9hG4bKin\r\n"
                             "From: <sip:bob@example.test>;tag=b\r\nTo: <sip:alice@example.org>\r\n"
                             "Call-ID: in-1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                             "example.test", "5060", "tls"));
    ASSERT_EQ(heard_of("request").size(), 1u);
    transport->fail(error("tls", sip_error::transport_dead_channel, sip_error::domain()));
    run_ready();
    const auto errors = heard_of("error");
    ASSERT_EQ(errors.size(), 2u) << "the server transaction and the client transaction";
    EXPECT_EQ(errors[1]->id, id);
    EXPECT_EQ(transport->sent.size(), 1u) << "no failover";
    EXPECT_EQ(layer->server_transaction_count(), 1);
    EXPECT_EQ(layer->client_transaction_count(), 0);
    EXPECT_EQ(transport_errors.size(), 1u);
}

TEST_F(SipTargets, RecordsWithARegexpOrOtherServicesAreSkipped) {
    ASSERT_NO_FATAL_FAILURE(serve(
        "example.test. 3600 IN NAPTR 10 10 \"s\" \"SIP+D2U\" \"!^.*$!sip:x@example.test!\" _sip._udp.example.test.\n"
        "example.test. 3600 IN NAPTR 20 10 \"s\" \"SIP+D2S\" \"\" _sip._sctp.example.test.\n"
        "example.test. 3600 IN NAPTR 30 10 \"s\" \"SIP+D2T\" \"\" _sip._tcp.example.test.\n"));
    start(outgoing("OPTIONS", "example.test", ""));
    ASSERT_TRUE(sent(1));
    EXPECT_EQ(target_of(transport->sent[0]), "tcp _sip._tcp.example.test");
    // The only target: Timer F ends the transaction.
    run_to(now_ms() + 32000);
    EXPECT_EQ(heard_of("error").size(), 1u);
}

TEST_F(SipTargets, NoRecordGivesTheBestEffortListOfTheRequestUri) {
    struct row {
        const char* uri;
        std::vector<std::string> targets;
    } rows[] = {
        {"sip:bob@example.test", {"udp ", "tcp ", "tls+sip: "}},
        {"SIPS:bob@example.test", {"tls "}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.uri);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(serve(""));
        auto request = outgoing("INVITE", "example.test", "auto");
        sip_layer::message::set_attribute(*request, sip_layer::message::names().uri,
                                          zel::stable_array<char>::intern(r.uri));
        const unsigned long id = start(std::move(request));
        ASSERT_TRUE(sent(1));
        // A dead channel moves the INVITE on until the list ends.
        std::vector<std::string> targets;
        for (size_t i = 0; i < r.targets.size(); ++i) {
            const std::string target = target_of(transport->sent.back());
            targets.push_back(target);
            transport->fail(error(target.substr(0, target.find(' ')).c_str(), sip_error::transport_dead_channel,
                                  sip_error::domain()));
            run_ready();
        }
        EXPECT_EQ(targets, r.targets);
        ASSERT_EQ(heard_of("error").size(), 1u);
        EXPECT_EQ(heard_of("error")[0]->id, id);
    }
}

TEST_F(SipTargets, TimerBFailsOverAndListsStartAgainAfterTheirLifetime) {
    // A 60 s TTL still keeps the list for 600 s.
    ASSERT_NO_FATAL_FAILURE(
        serve("example.test. 60 IN NAPTR 10 10 \"s\" \"SIP+D2U\" \"\" _sip._udp.example.test.\n"
              "example.test. 60 IN NAPTR 20 10 \"s\" \"SIP+D2T\" \"\" _sip._tcp.example.test.\n"));
    const unsigned long first = start(outgoing("INVITE", "example.test", ""));
    ASSERT_TRUE(sent(1));
    const std::string branch = branch_of(transport->sent[0].message);
    run_to(now_ms() + 32000);
    const auto invites = transport->with("INVITE");
    EXPECT_EQ(target_of(*invites.back()), "tcp _sip._tcp.example.test");
    EXPECT_EQ(branch_of(invites.back()->message), branch);
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(layer->client_transaction_count(), 1);
    layer->terminate_client_transaction(first);

    // Until the list expires, later requests start where the earlier ones moved to, also after the
    // records' own 60 s.
    run_to(now_ms() + 90000);
    start(outgoing("OPTIONS", "example.test", ""));
    run_ready();
    EXPECT_EQ(target_of(transport->sent.back()), "tcp _sip._tcp.example.test");
    EXPECT_EQ(naptr_queries(), 1);

    run_to(now_ms() + 480000);
    const size_t before = transport->sent.size();
    start(outgoing("OPTIONS", "example.test", ""));
    ASSERT_TRUE(sent(before + 1));
    EXPECT_EQ(target_of(transport->sent.back()), "udp _sip._udp.example.test");
    EXPECT_EQ(naptr_queries(), 2);
}

TEST_F(SipTargets, RequestsWaitingForOneQueryGoOutTogether) {
    ASSERT_NO_FATAL_FAILURE(serve(all_services));
    start(outgoing("INVITE", "Example.Test", ""));
    start(outgoing("INVITE", "example.test", ""));
    EXPECT_TRUE(transport->sent.empty());
    ASSERT_TRUE(sent(2));
    EXPECT_EQ(target_of(transport->sent[0]), "tls _sips._tcp.example.test");
    EXPECT_EQ(target_of(transport->sent[1]), "tls _sips._tcp.example.test");
    EXPECT_EQ(naptr_queries(), 1);
}

}  // namespace
