// The transport against a scripted python3-dnslib server on 127.0.0.2 inside the test's own network
// namespace: forged and mismatched replies are ignored, truncated replies are asked again over TCP, every
// start has its own port and id, and silence ends in "Timeout" after 10 s of the test's clock.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "../support/incident_collector.h"
#include "zel_net_dns_answer.h"
#include "zel_net_dns_message.h"
#include "zel_net_dns_transport2.h"

namespace {

namespace dns = zel::network::dns;
using zel::test::fake_clock;

class TransportOwnNetwork : public zel::test::dns_namespace_test {
protected:
    void TearDown() override {
        transport.reset();
        peers.clear();
        dns_namespace_test::TearDown();
    }

    void serve(const char* mode) {
        scripted("127.0.0.2", mode);
        transport.emplace(communicator);
    }

    void start(const char* name) {
        zel::auto_ptr<dns::transaction> t(new dns::transaction());
        t->query_name = name;
        t->query_type = dns::type::a;
        ASSERT_EQ(dns::build_query(t->query, name, dns::type::a, false), dns::results::success);
        t->nameservers.push_back(zel::network::address::parse("127.0.0.2", 53, true));
        transport->start(std::move(t),
                         [this](zel::auto_ptr<dns::transaction> done) { finished.push_back(std::move(done)); });
    }

    bool run_until_finished(std::size_t count) {
        return run([&] { return finished.size() >= count; });
    }

    uint32_t answered_address(const dns::transaction& t) {
        const auto m = dns::parse_message(t.response.view());
        if (!m) return 0;
        const auto a = dns::extract<dns::a::record>(*m, t.query_name.view().view(), "", 0);
        return a.records.size() == 1 ? a.records[0].address : 0;
    }

    std::vector<std::string> queries() { return queries_to("127.0.0.2"); }

    std::optional<dns::transport2> transport;
    std::vector<zel::auto_ptr<dns::transaction>> finished;
};

TEST_F(TransportOwnNetwork, ForgedAndMismatchedRepliesAreIgnored) {
    serve("spoof");
    zel::test::incident_collector log;
    start("sip.test");
    ASSERT_TRUE(run_until_finished(1));
    const auto& t = *finished[0];
    EXPECT_EQ(t.outcome, dns::results::success);
    // Every datagram read is logged before it is judged; the accepted one finishes the transaction.
    int processed = 0, ignored = 0, accepted = 0;
    std::string started;
    for (const auto& e : log.received) {
        const std::string message(e->message.view().view());
        processed += message.ends_with("\nProcessing incoming packet.");
        ignored += message.ends_with("\nIgnoring incoming packet.");
        accepted += message.ends_with("::process_incoming_messages\nTransaction finished.");
        if (message == "zel::network::dns::client::transport2::start") {
            started = std::string(e->details.find("Nameservers")->value.view().view());
        }
    }
    EXPECT_EQ(started, "127.0.0.2:53");
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(processed, ignored + accepted);
    EXPECT_GE(ignored, 3) << "another port, id and question, and QR 0, arrive on the socket";
    // Another address, another port, another id, another question and QR 0 all came first, with 192.0.2.66.
    EXPECT_EQ(answered_address(t), 0xC0000201u);
    EXPECT_EQ(t.responding_nameserver.ipv4.value, 0x7F000002u);
    EXPECT_EQ(t.responding_nameserver.port, 53);
    EXPECT_EQ(transport->active(), 0);
}

TEST_F(TransportOwnNetwork, EachStartHasItsOwnPortAndARandomId) {
    serve("good");
    start("one.test");
    start("two.test");
    ASSERT_TRUE(run_until_finished(2));
    for (const auto& t : finished) {
        EXPECT_EQ(t->outcome, dns::results::success);
        EXPECT_EQ(answered_address(*t), 0xC0000201u);
    }
    const auto lines = queries();
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> ports, ids;
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string name, port, id;
        in >> name >> port >> id;
        ports.insert(port);
        ids.insert(id);
    }
    EXPECT_EQ(ports.size(), 2u) << "one socket per transaction";
    EXPECT_EQ(ids.size(), 2u) << "ids unique in flight";
}

TEST_F(TransportOwnNetwork, TruncatedRepliesAreAskedAgainOverTcp) {
    serve("tc");
    start("big.test");
    ASSERT_TRUE(run_until_finished(1));
    EXPECT_EQ(finished[0]->outcome, dns::results::success);
    EXPECT_EQ(answered_address(*finished[0]), 0xC0000201u) << "the truncated UDP reply is never delivered";
    const auto m = dns::parse_message(finished[0]->response.view());
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->truncated);
}

TEST_F(TransportOwnNetwork, AWrongTcpReplyCountsAsNoAnswer) {
    serve("tc-bad");
    const int64_t begin = fake_clock::now;
    start("big.test");
    ASSERT_TRUE(run_until_finished(1));
    EXPECT_EQ(finished[0]->outcome, dns::results::timeout);
    EXPECT_EQ(finished[0]->response.size(), 0);
    EXPECT_LT(fake_clock::now - begin, 10000 * 1000) << "the only server failed: no need to wait out the life";
}

TEST_F(TransportOwnNetwork, SilenceEndsInTimeoutAfterTenSeconds) {
    serve("silent");
    const int64_t begin = fake_clock::now;
    start("quiet.test");
    ASSERT_TRUE(run_until_finished(1));
    EXPECT_EQ(finished[0]->outcome, dns::results::timeout);
    const int64_t waited_ms = (fake_clock::now - begin) / 1000;
    EXPECT_GE(waited_ms, 10000);
    EXPECT_LT(waited_ms, 10200);
    // Sent at 0, 500, ..., 9500 ms of the transaction's life.
    EXPECT_EQ(queries().size(), 20u);
}

TEST_F(TransportOwnNetwork, MalformedTransactionsCompleteWithLogicErrorLater) {
    transport.emplace(communicator);
    zel::auto_ptr<dns::transaction> t(new dns::transaction());
    t->query_name = "x.test";
    ASSERT_EQ(dns::build_query(t->query, "x.test", dns::type::a, false), dns::results::success);
    transport->start(std::move(t),
                     [this](zel::auto_ptr<dns::transaction> done) { finished.push_back(std::move(done)); });
    EXPECT_TRUE(finished.empty()) << "never from inside start";
    pump();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0]->outcome, dns::results::logic_error);
}

TEST_F(TransportOwnNetwork, DestroyingTheTransportCallsNoCallback) {
    serve("silent");
    start("quiet.test");
    fake_clock::advance_ms(100);
    pump();
    transport.reset();
    fake_clock::advance_ms(20000);
    pump();
    EXPECT_TRUE(finished.empty());
}

}  // namespace
