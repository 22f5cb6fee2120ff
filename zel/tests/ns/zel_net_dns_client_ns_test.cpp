// The resolver from end to end inside the test's own network namespace: dnsmasq on 127.0.0.3 as the
// configured recursive server, and scripted python3-dnslib servers on 127.0.0.2 (root) and 127.0.0.3 (the
// zone "test.") with the root table injected.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "../support/dns_system_test_support.h"
#include "../support/incident_collector.h"
#include "zel_net_comm_observer.h"
#include "zel_net_communicator2.h"
#include "zel_net_dns_client.h"
#include "zel_net_dns_system.h"

namespace {

namespace dns = zel::network::dns;
using zel::test::fake_clock;

template <class Record>
struct result {
    bool done = false;
    int64_t at = 0;  // test clock, microseconds
    std::optional<std::vector<Record>> records;
};

// The debug entries of the client whose message ends in the sentence.
std::vector<const zel::incident::entry*> entries(const zel::test::incident_collector& log,
                                                 const std::string& sentence) {
    std::vector<const zel::incident::entry*> out;
    for (const auto& e : log.received) {
        const std::string message(e->message.view().view());
        if (message.rfind("zel::network::dns::client::", 0) == 0 && message.size() >= sentence.size() &&
            message.compare(message.size() - sentence.size(), sentence.size(), sentence) == 0) {
            out.push_back(e.get());
        }
    }
    return out;
}

std::string detail(const zel::incident::entry* e, const char* key) {
    const zel::stable_array_pair* d = e->details.find(key);
    return d == nullptr ? "<none>" : std::string(d->value.view().view());
}

class ClientOwnNetwork : public zel::test::dns_namespace_test {
protected:
    void TearDown() override {
        client.reset();
        peers.clear();
        dns_namespace_test::TearDown();
    }

    void dnsmasq() {
        dns_namespace_test::dnsmasq(
            "127.0.0.3",
            {"--host-record=sip1.example.test,192.0.2.1,2001:db8::1", "--host-record=sip2.example.test,192.0.2.2",
             "--srv-host=_sip._udp.example.test,sip1.example.test,5060,10,60",
             "--srv-host=_sip._udp.example.test,sip2.example.test,5062,20,0",
             "--naptr-record=example.test,100,50,s,SIP+D2U,,_sip._udp.example.test",
             "--cname=www.example.test,sip1.example.test"},
            "sip1.example.test");
        make_client({"127.0.0.3"}, {});
    }

    int queries(const char* address) { return static_cast<int>(queries_to(address).size()); }

    void make_client(std::vector<const char*> configured, std::vector<const char*> roots) {
        client.emplace(communicator);
        zel::array<zel::network::address> list;
        for (const char* a : configured) list.push_back(zel::network::address::parse(a, 53, true));
        client->set_nameservers(list);
        list.clear();
        for (const char* a : roots) list.push_back(zel::network::address::parse(a, 53, true));
        client->set_root_servers(list);
    }

    template <class Record>
    dns::client::handle<Record> ask(const char* name, result<Record>& out) {
        zel::auto_ptr<dns::request> r(new dns::request());
        r->name = zel::stable_array<char>::unpooled(name);
        return client->add<Record>(std::move(r),
                                   [&out](zel::auto_ptr<dns::request>, zel::auto_ptr<zel::array<Record>> records) {
                                       out.done = true;
                                       out.at = fake_clock::now;
                                       if (records) out.records.emplace(records->begin(), records->end());
                                   });
    }

    // host.test resolved from the scripted root server in the mode, the zone being served by 127.0.0.3.
    void host_test_from_root(const char* root_mode) {
        scripted("127.0.0.2", root_mode);
        scripted("127.0.0.3", "good");
        make_client({}, {"127.0.0.2"});
        result<dns::a::record> a;
        auto h = ask("host.test", a);
        ASSERT_TRUE(run([&] { return a.done; }));
        ASSERT_TRUE(a.records);
        EXPECT_EQ((*a.records)[0].address, 0xC0000201u);
    }

    std::optional<dns::client> client;
};

TEST_F(ClientOwnNetwork, DnsmasqAnswersAddressesServicesAndNaptr) {
    dnsmasq();
    result<dns::a::record> a, cname;
    result<dns::aaaa::record> aaaa;
    result<dns::srv::record> srv;
    result<dns::naptr::record> naptr;
    result<dns::a::record> missing;
    auto h1 = ask("sip1.example.test", a);
    auto h2 = ask("sip1.example.test", aaaa);
    auto h3 = ask("_sip._udp.example.test", srv);
    auto h4 = ask("example.test", naptr);
    auto h5 = ask("www.example.test", cname);
    auto h6 = ask("nothing.example.test", missing);
    EXPECT_FALSE(a.done) << "never inside add";
    ASSERT_TRUE(run([&] { return a.done && aaaa.done && srv.done && naptr.done && cname.done && missing.done; }, 1));
    ASSERT_TRUE(a.records);
    EXPECT_EQ((*a.records)[0].address, 0xC0000201u);
    ASSERT_TRUE(aaaa.records);
    EXPECT_EQ((*aaaa.records)[0].address[0], 0x2001);
    ASSERT_TRUE(srv.records);
    ASSERT_EQ(srv.records->size(), 2u);
    zel::array<dns::srv::record> arranged;
    for (const auto& r : *srv.records) arranged.push_back(r);
    dns::srv::arrange(arranged);
    EXPECT_EQ(arranged[0].port, 5060);
    EXPECT_EQ(arranged[1].port, 5062);
    ASSERT_TRUE(naptr.records);
    EXPECT_EQ(std::string((*naptr.records)[0].service.view().view()), "SIP");
    ASSERT_TRUE(cname.records);
    EXPECT_EQ((*cname.records)[0].address, 0xC0000201u);
    EXPECT_FALSE(missing.records) << "NXDOMAIN arrives as no records";
}

TEST_F(ClientOwnNetwork, UnboundTruncatesALargeAnswerAndTcpBringsItWhole) {
    std::vector<std::string> data = {"small.test. 60 IN A 192.0.2.1"};
    for (int i = 1; i <= 120; ++i) {
        data.push_back("big.test. 60 IN A 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    }
    unbound("127.0.0.4", data, "small.test");
    make_client({"127.0.0.4"}, {});
    result<dns::a::record> big;
    auto h = ask("big.test", big);
    ASSERT_TRUE(run([&] { return big.done; }, 1));
    ASSERT_TRUE(big.records) << "a truncated reply is never the answer";
    EXPECT_EQ(big.records->size(), 120u);
}

TEST_F(ClientOwnNetwork, AnswersAreCachedAndQueriesJoined) {
    scripted("127.0.0.3", "good");
    make_client({"127.0.0.3"}, {});
    zel::test::incident_collector log;
    result<dns::a::record> first, second, later;
    auto h1 = ask("joined.test", first);
    auto h2 = ask("JOINED.test", second);
    ASSERT_TRUE(run([&] { return first.done && second.done; }));
    ASSERT_TRUE(first.records);
    ASSERT_TRUE(second.records);
    EXPECT_EQ(queries("127.0.0.3"), 1) << "one query for both requesters";
    // The second requester is served 30 to 70 ms after the first (the loop runs in 10 ms steps).
    EXPECT_GE(second.at - first.at, 30000);
    EXPECT_LE(second.at - first.at, 80000);
    EXPECT_EQ(entries(log, "\nA query for the same name is already in progress.").size(), 1u);
    const auto finished = entries(log, "::finish_transaction\nTransaction finished.");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(detail(finished[0], "Finished Names"), "joined.test");
    EXPECT_EQ(detail(finished[0], "Finished Request Count"), "2");
    EXPECT_EQ(detail(finished[0], "Result"), "Success");
    EXPECT_EQ(detail(finished[0], "Response"), "TTL     IPv4\n61      192.0.2.1");
    fake_clock::advance_ms(4000);
    auto h3 = ask("joined.test", later);
    EXPECT_FALSE(later.done);
    ASSERT_TRUE(run([&] { return later.done; }));
    ASSERT_TRUE(later.records);
    EXPECT_EQ(queries("127.0.0.3"), 1) << "answered from the cache";
    const auto cached = entries(log, "\nUsing cached response.");
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(detail(cached[0], "Expires In"), "56 seconds");
    EXPECT_EQ(detail(cached[0], "Query Type"), "A");
    // The answer lives its TTL of 60 s; then the server is asked again.
    fake_clock::advance_ms(57000);
    result<dns::a::record> expired;
    auto h4 = ask("joined.test", expired);
    ASSERT_TRUE(run([&] { return expired.done; }));
    ASSERT_TRUE(expired.records);
    EXPECT_EQ(queries("127.0.0.3"), 2);
    // Clearing the caches sends the next request to the server again.
    client->clear_caches();
    result<dns::a::record> cleared;
    auto h5 = ask("joined.test", cleared);
    ASSERT_TRUE(run([&] { return cleared.done; }));
    EXPECT_EQ(queries("127.0.0.3"), 3);
}

TEST_F(ClientOwnNetwork, ANameErrorFromTheFirstServerAsksTheSecond) {
    scripted("127.0.0.2", "nxdomain");
    scripted("127.0.0.3", "good");
    make_client({"127.0.0.2", "127.0.0.3"}, {});
    zel::test::incident_collector log;
    result<dns::a::record> a;
    auto h = ask("host.test", a);
    ASSERT_TRUE(run([&] { return a.done; }));
    ASSERT_TRUE(a.records);
    const auto first = entries(log, "\nNameserver reported error condition.");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(detail(first[0], "Alternative Nameservers Available"), "Yes");
    EXPECT_EQ((*a.records)[0].address, 0xC0000201u);
    EXPECT_EQ(queries("127.0.0.2"), 1);
    EXPECT_GE(queries("127.0.0.3"), 1);  // once more when its staggered first send fell due before the error

    // From the only server, a name error is the end: no records.
    client.reset();
    make_client({"127.0.0.2"}, {});
    result<dns::a::record> only;
    auto h2 = ask("host.test", only);
    ASSERT_TRUE(run([&] { return only.done; }));
    EXPECT_FALSE(only.records);
    const auto last = entries(log, "\nNameserver reported error condition.");
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(detail(last[1], "Alternative Nameservers Available"), "No");
}

TEST_F(ClientOwnNetwork, AReleasedHandleReceivesNothing) {
    scripted("127.0.0.3", "good");
    make_client({"127.0.0.3"}, {});
    result<dns::a::record> dropped, kept;
    auto h1 = ask("x.test", dropped);
    auto h2 = ask("x.test", kept);
    h1.reset();
    ASSERT_TRUE(run([&] { return kept.done; }));
    EXPECT_FALSE(dropped.done);
}

TEST_F(ClientOwnNetwork, ReferralsWithGlueAreFollowedFromTheRoot) {
    zel::test::incident_collector log;
    host_test_from_root("root");
    EXPECT_EQ(queries("127.0.0.2"), 1);
    EXPECT_EQ(queries("127.0.0.3"), 1);

    const auto completions = entries(log, "::transaction_complete");
    ASSERT_EQ(completions.size(), 2u);
    EXPECT_EQ(detail(completions[0], "Responding Nameserver"), "127.0.0.2:53");
    EXPECT_EQ(detail(completions[0], "Result"), "Success");
    EXPECT_EQ(detail(completions[0], "Type"), "Answer");
    EXPECT_EQ(detail(completions[0], "Is Authoritative Answer"), "No");
    EXPECT_EQ(detail(completions[0], "Answer Count"), "0");
    EXPECT_EQ(detail(completions[0], "Authority Count"), "1");
    EXPECT_EQ(detail(completions[0], "Additional Count"), "1");
    const auto recursing = entries(log, "\nRecursing.");
    ASSERT_EQ(recursing.size(), 1u);
    EXPECT_EQ(detail(recursing[0], "Query Type"), "A");
    EXPECT_EQ(detail(recursing[0], "Nameservers"), "ns1.test/127.0.0.3:53");
    EXPECT_EQ(entries(log, "\nResubmitting modified transaction.").size(), 1u);
}

TEST_F(ClientOwnNetwork, Bind9RootTldAndZoneServersReferWithGlue) {
    named("127.0.0.2", ".",
          "$TTL 60\n. IN SOA a.root. admin. 1 60 60 60 60\n. IN NS a.root.\na.root. IN A 127.0.0.2\n"
          "test. IN NS ns.test.\nns.test. IN A 127.0.0.3\n");
    named("127.0.0.3", "test",
          "$TTL 60\ntest. IN SOA ns.test. admin. 1 60 60 60 60\ntest. IN NS ns.test.\nns.test. IN A 127.0.0.3\n"
          "example.test. IN NS ns.example.test.\nns.example.test. IN A 127.0.0.4\n");
    named("127.0.0.4", "example.test",
          "$TTL 60\nexample.test. IN SOA ns.example.test. admin. 1 60 60 60 60\n"
          "example.test. IN NS ns.example.test.\nns.example.test. IN A 127.0.0.4\n"
          "sip.example.test. IN A 192.0.2.7\n_sip._udp.example.test. IN SRV 10 60 5060 sip.example.test.\n");
    make_client({}, {"127.0.0.2"});
    result<dns::a::record> a;
    result<dns::srv::record> srv;
    auto h1 = ask("sip.example.test", a);
    auto h2 = ask("_sip._udp.example.test", srv);
    ASSERT_TRUE(run([&] { return a.done && srv.done; }, 1));
    ASSERT_TRUE(a.records);
    EXPECT_EQ((*a.records)[0].address, 0xC0000207u);
    ASSERT_TRUE(srv.records);
    ASSERT_EQ(srv.records->size(), 1u);
    EXPECT_EQ((*srv.records)[0].port, 5060);
    ASSERT_EQ((*srv.records)[0].ipv4.size(), 1) << "the target's address from inside the zone";
    EXPECT_EQ((*srv.records)[0].ipv4[0].address, 0xC0000207u);
}

TEST_F(ClientOwnNetwork, UnsoundReferralsAndAnswersEndWithoutRecords) {
    const struct {
        const char* mode;
        const char* name;
    } cases[] = {
        {"root-wrong-owner", "host.test"},  // a referral to a zone that does not hold the name
        {"root-zero-glue", "host.test"},    // glue 0.0.0.0, and the server's name needs its own referral: capped
        {"root-noglue", "host.test"},       // no glue: nested lookups of ns1.test refer again and again
        {"cname-loop", "loop.test"},       {"additional-only", "host.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        peers.clear();
        std::remove((folder / "queries-127.0.0.3").c_str());
        scripted("127.0.0.2", c.mode);
        scripted("127.0.0.3", "good");
        make_client({}, {"127.0.0.2"});
        result<dns::a::record> a;
        auto h = ask(c.name, a);
        ASSERT_TRUE(run([&] { return a.done; }));
        EXPECT_FALSE(a.records);
        EXPECT_EQ(queries("127.0.0.3"), 0) << "never asked out of bailiwick";
        h.reset();
        client.reset();
    }
}

TEST_F(ClientOwnNetwork, SilenceEndsWithoutRecords) {
    scripted("127.0.0.3", "silent");
    make_client({"127.0.0.3"}, {});
    result<dns::a::record> a;
    const int64_t begin = fake_clock::now;
    auto h = ask("quiet.test", a);
    ASSERT_TRUE(run([&] { return a.done; }));
    EXPECT_FALSE(a.records);
    EXPECT_GE((fake_clock::now - begin) / 1000, 10000);
}

TEST_F(ClientOwnNetwork, DestroyingTheClientAnswersOpenRequestsWithoutRecords) {
    scripted("127.0.0.3", "silent");
    make_client({"127.0.0.3"}, {});
    result<dns::a::record> a;
    auto h = ask("quiet.test", a);
    client.reset();
    pump();
    EXPECT_TRUE(a.done);
    EXPECT_FALSE(a.records);
}

TEST_F(ClientOwnNetwork, TheHubHandsItsDnsServersToItsClientAndOwnsTheSystemResolver) {
    dnsmasq();
    client.reset();
    zel::network::communicator2 hub;
    zel::array<zel::network::address> servers;
    servers.push_back(zel::network::address::parse("127.0.0.3", 0, true));  // port 0 means 53
    servers.push_back(zel::network::address::parse("name.only", 0, true));  // no address: dropped
    hub.set_dns_servers(servers);
    EXPECT_EQ(hub.active_dns_servers()[0].port, 53);
    result<dns::srv::record> srv;
    zel::auto_ptr<dns::request> r(new dns::request());
    r->name = zel::stable_array<char>::unpooled("_sip._udp.example.test");
    auto h = hub.dns_client().add<dns::srv::record>(
        std::move(r), [&srv](zel::auto_ptr<dns::request>, zel::auto_ptr<zel::array<dns::srv::record>> records) {
            srv.done = true;
            if (records) srv.records.emplace(records->begin(), records->end());
        });
    std::vector<std::string> literal;
    auto system_query = zel::network::system::dns::query_a(
        hub.system_resolver(), zel::test::system_dns_answers::request("192.0.2.5"),
        [&literal](zel::auto_ptr<dns::request> q, zel::auto_ptr<zel::array<dns::a::record>> records) {
            literal.push_back(std::string(q->name.data(), static_cast<std::size_t>(q->name.size())) +
                              (records ? " answered" : " none"));
        });
    ASSERT_TRUE(run([&] { return srv.done && !literal.empty(); }, 1));
    ASSERT_TRUE(srv.records);
    EXPECT_EQ(srv.records->size(), 2u);
    EXPECT_EQ(literal, std::vector<std::string>{"192.0.2.5 answered"});
}

TEST_F(ClientOwnNetwork, DestroyingTheHubAnswersOpenDnsRequestsWithoutRecords) {
    scripted("127.0.0.3", "silent");
    client.reset();
    result<dns::a::record> a;
    dns::client::handle<dns::a::record> h;
    {
        zel::network::communicator2 hub;
        zel::array<zel::network::address> servers;
        servers.push_back(zel::network::address::parse("127.0.0.3", 53, true));
        hub.set_dns_servers(servers);
        zel::auto_ptr<dns::request> r(new dns::request());
        r->name = zel::stable_array<char>::unpooled("quiet.test");
        h = hub.dns_client().add<dns::a::record>(
            std::move(r), [&a](zel::auto_ptr<dns::request>, zel::auto_ptr<zel::array<dns::a::record>> records) {
                a.done = true;
                a.records = records ? std::optional<std::vector<dns::a::record>>(
                                          std::vector<dns::a::record>(records->begin(), records->end()))
                                    : std::nullopt;
            });
        fake_clock::advance_ms(100);
        pump();
    }
    pump();
    EXPECT_TRUE(a.done);
    EXPECT_FALSE(a.records);
}

TEST_F(ClientOwnNetwork, NothingIsSentWhileTheHubDoesNotWantCommunication) {
    scripted("127.0.0.3", "good");
    client.reset();
    zel::network::communicator2 hub;
    zel::array<zel::network::address> servers;
    servers.push_back(zel::network::address::parse("127.0.0.3", 53, true));
    hub.set_dns_servers(servers);
    const auto ask_hub = [&hub](const char* name, result<dns::a::record>& out) {
        zel::auto_ptr<dns::request> r(new dns::request());
        r->name = zel::stable_array<char>::unpooled(name);
        return hub.dns_client().add<dns::a::record>(
            std::move(r), [&out](zel::auto_ptr<dns::request>, zel::auto_ptr<zel::array<dns::a::record>> records) {
                out.done = true;
                if (records) out.records.emplace(records->begin(), records->end());
            });
    };
    hub.set_network_change_watching(false);
    zel::network::comm_observer::notify_all(hub.observers(), zel::network::comm_observer::communication);
    pump();
    result<dns::a::record> off;
    auto h1 = ask_hub("off.test", off);
    ASSERT_TRUE(run([&] { return off.done; }));
    EXPECT_FALSE(off.records);
    EXPECT_EQ(queries("127.0.0.3"), 0);

    hub.set_network_change_watching(true);
    zel::network::comm_observer::notify_all(hub.observers(), zel::network::comm_observer::communication);
    pump();
    result<dns::a::record> on;
    auto h2 = ask_hub("on.test", on);
    ASSERT_TRUE(run([&] { return on.done; }));
    EXPECT_TRUE(on.records);
    EXPECT_EQ(queries("127.0.0.3"), 1);
}

}  // namespace

TEST_F(ClientOwnNetwork, TheLoopbackNameIsAnsweredWithoutAQuery) {
    scripted("127.0.0.3", "good");
    make_client({"127.0.0.3"}, {});
    result<dns::a::record> a, dotted;
    result<dns::aaaa::record> aaaa;
    const int64_t asked = fake_clock::now / 1000;
    auto h1 = ask("LocalHost", a);
    auto h2 = ask("localhost", aaaa);
    EXPECT_FALSE(a.done) << "never inside add";
    EXPECT_FALSE(aaaa.done);
    ASSERT_TRUE(run([&] { return a.done && aaaa.done; }));
    ASSERT_TRUE(a.records);
    ASSERT_EQ(a.records->size(), 1u);
    EXPECT_EQ((*a.records)[0].address, 0x7F000001u);
    EXPECT_EQ((*a.records)[0].expires, asked + 604800000);
    ASSERT_TRUE(aaaa.records);
    const dns::aaaa::record loopback{asked + 604800000, {0, 0, 0, 0, 0, 0, 0, 1}};
    EXPECT_EQ((*aaaa.records)[0], loopback);
    EXPECT_EQ(queries("127.0.0.3"), 0);
    // With a trailing dot the name is an ordinary one.
    auto h3 = ask("localhost.", dotted);
    ASSERT_TRUE(run([&] { return dotted.done; }));
    EXPECT_EQ(queries("127.0.0.3"), 1);
}

TEST_F(ClientOwnNetwork, FailuresAreRememberedForThirtySecondsAndOldRecordsServedMeanwhile) {
    scripted("127.0.0.3", "nxdomain");
    make_client({"127.0.0.3"}, {});
    const auto lookup = [&](const char* name) {
        result<dns::a::record> r;
        auto h = ask(name, r);
        EXPECT_TRUE(run([&] { return r.done; }));
        return r.records;
    };
    EXPECT_FALSE(lookup("gone.test"));
    EXPECT_EQ(queries("127.0.0.3"), 1);
    fake_clock::advance_ms(29000);
    EXPECT_FALSE(lookup("gone.test")) << "the failure answers from the cache";
    EXPECT_EQ(queries("127.0.0.3"), 1);
    fake_clock::advance_ms(2000);
    EXPECT_FALSE(lookup("gone.test"));
    EXPECT_EQ(queries("127.0.0.3"), 2) << "asked again after 30 s";

    // An answer of 60 s whose refresh fails is served again for 30 s after the failure.
    peers.clear();
    std::remove((folder / "queries-127.0.0.3").c_str());
    scripted("127.0.0.3", "good");
    ASSERT_TRUE(lookup("kept.test"));
    fake_clock::advance_ms(61000);
    peers.clear();
    scripted("127.0.0.3", "nxdomain");
    const auto refreshed = lookup("kept.test");
    ASSERT_TRUE(refreshed) << "the failed refresh serves the records the cache still holds";
    EXPECT_EQ(queries("127.0.0.3"), 2);
    fake_clock::advance_ms(20000);
    const auto old = lookup("kept.test");
    ASSERT_TRUE(old);
    EXPECT_EQ((*old)[0].address, 0xC0000201u);
    EXPECT_EQ(queries("127.0.0.3"), 2);
    fake_clock::advance_ms(11000);
    EXPECT_TRUE(lookup("kept.test")) << "each failed refresh keeps the earlier records";
    EXPECT_EQ(queries("127.0.0.3"), 3);
}

TEST_F(ClientOwnNetwork, TheImplicitMailExchangerIsCachedForTwoMinutes) {
    scripted("127.0.0.3", "good");  // answers every question with an A record: no MX
    make_client({"127.0.0.3"}, {});
    const auto lookup = [&] {
        result<dns::mx::record> r;
        auto h = ask("mail.test", r);
        EXPECT_TRUE(run([&] { return r.done; }));
        return r.records;
    };
    const auto implicit = lookup();
    ASSERT_TRUE(implicit);
    ASSERT_EQ(implicit->size(), 1u);
    EXPECT_EQ(std::string((*implicit)[0].host.view().view()), "mail.test");
    fake_clock::advance_ms(119000);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(queries("127.0.0.3"), 1);
    fake_clock::advance_ms(2000);
    ASSERT_TRUE(lookup());
    EXPECT_EQ(queries("127.0.0.3"), 2);
}

TEST_F(ClientOwnNetwork, EachTransactionStartsAtTheNextRootServer) {
    scripted("127.0.0.2", "zone");
    scripted("127.0.0.3", "zone");
    scripted("127.0.0.4", "zone");
    make_client({}, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
    for (const char* name : {"one.test", "two.test", "three.test", "four.test"}) {
        result<dns::a::record> r;
        auto h = ask(name, r);
        ASSERT_TRUE(run([&] { return r.done; }));
        ASSERT_TRUE(r.records);
    }
    const auto asked = [&](const char* address) {
        std::vector<std::string> names;
        for (const auto& line : queries_to(address)) names.push_back(line.substr(0, line.find(' ')));
        return names;
    };
    EXPECT_EQ(asked("127.0.0.2"), (std::vector<std::string>{"one.test", "four.test"}));
    EXPECT_EQ(asked("127.0.0.3"), (std::vector<std::string>{"two.test"}));
    EXPECT_EQ(asked("127.0.0.4"), (std::vector<std::string>{"three.test"}));
}

TEST_F(ClientOwnNetwork, ANameserverWithoutGlueIsLookedUpForBothAddressTypes) {
    zel::test::incident_collector log;
    host_test_from_root("root-nsname");
    const auto held = entries(log, "\nPutting transaction on hold while resolving a nameserver's name.");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(detail(held[0], "Nameserver Name"), "ns1.test");
    EXPECT_EQ(entries(log, "::nameserver_query_complete\nResubmitting modified transaction.").size(), 1u);
    int nameserver_queries = 0;
    for (const auto& line : queries_to("127.0.0.2")) nameserver_queries += line.rfind("ns1.test ", 0) == 0;
    EXPECT_EQ(nameserver_queries, 2) << "an A and an AAAA query";
    EXPECT_EQ(queries("127.0.0.3"), 1);
}

TEST_F(ClientOwnNetwork, TheNat64DiscoveryNameIsNeverAnsweredFromTheCacheForAaaa) {
    scripted("127.0.0.3", "good");  // an A record whatever the question: AAAA lookups fail
    make_client({"127.0.0.3"}, {});
    for (int i = 0; i < 2; ++i) {
        result<dns::aaaa::record> aaaa;
        auto h = ask("IPv4only.arpa", aaaa);
        ASSERT_TRUE(run([&] { return aaaa.done; }));
    }
    EXPECT_EQ(queries("127.0.0.3"), 2);
    for (int i = 0; i < 2; ++i) {
        result<dns::a::record> a;
        auto h = ask("ipv4only.arpa", a);
        ASSERT_TRUE(run([&] { return a.done; }));
        EXPECT_TRUE(a.records);
    }
    EXPECT_EQ(queries("127.0.0.3"), 3) << "A answers come from the cache";
}

TEST_F(ClientOwnNetwork, ANameThatCannotBeWrittenFailsEachTimeWithoutAQuery) {
    scripted("127.0.0.3", "good");
    make_client({"127.0.0.3"}, {});
    zel::test::incident_collector log;
    const std::string name = std::string(64, 'x') + ".test";
    for (int i = 0; i < 2; ++i) {
        result<dns::a::record> a;
        auto h = ask(name.c_str(), a);
        EXPECT_FALSE(a.done);
        ASSERT_TRUE(run([&] { return a.done; }));
        EXPECT_FALSE(a.records);
    }
    EXPECT_EQ(queries("127.0.0.3"), 0);
    const auto failed = entries(log, "\nFailed to create DNS query packet.");
    ASSERT_EQ(failed.size(), 2u) << "never cached nor marked in progress";
    EXPECT_EQ(detail(failed[0], "Result"), "Invalid Name");
}

TEST_F(ClientOwnNetwork, NameserversWithoutAnAddressAreDroppedAndLogged) {
    client.emplace(communicator);
    zel::test::incident_collector log;
    zel::array<zel::network::address> list;
    list.push_back(zel::network::address::parse("127.0.0.3", 53, true));
    list.push_back(zel::network::address::parse("ns.example.test", 53, true));
    list.push_back(zel::network::address::parse("127.0.0.4", 53, true));
    client->set_nameservers(list);
    list.erase(1, 1);
    client->set_nameservers(list);
    pump();
    std::vector<std::string> errors;
    for (const auto& e : log.received) {
        if (e->level == zel::incident::level_error) errors.emplace_back(e->message.view().view());
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "zel::network::dns::client::ensure_valid_options\nRemoved the following invalid nameserver entries "
              "without an IP address:\nns.example.test:53");
}

TEST_F(ClientOwnNetwork, ACnameToANameInProgressJoinsItsTransaction) {
    scripted("127.0.0.3", "cname-late");
    make_client({"127.0.0.3"}, {});
    zel::test::incident_collector log;
    result<dns::a::record> y, x;
    auto hy = ask("y.test", y);
    auto hx = ask("x.test", x);
    ASSERT_TRUE(run([&] { return x.done && y.done; }));
    ASSERT_TRUE(x.records);
    ASSERT_TRUE(y.records);
    EXPECT_EQ((*x.records)[0].address, 0xC0000207u);
    EXPECT_EQ(entries(log, "\nQuery name maps to a cname for which a transaction is already in progress.").size(), 1u);
    const auto finished = entries(log, "::finish_transaction\nTransaction finished.");
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(detail(finished[0], "Finished Request Count"), "2");
    // Both names are cached with the answer.
    const int asked = queries("127.0.0.3");
    result<dns::a::record> again;
    auto h = ask("x.test", again);
    ASSERT_TRUE(run([&] { return again.done; }));
    ASSERT_TRUE(again.records);
    EXPECT_EQ(queries("127.0.0.3"), asked);
}

TEST_F(ClientOwnNetwork, ACnameBackToTheFirstNameIsALoopCachedAsAFailure) {
    scripted("127.0.0.3", "cname-split");
    make_client({"127.0.0.3"}, {});
    zel::test::incident_collector log;
    const auto lookup = [&](const char* name) {
        result<dns::a::record> r;
        auto h = ask(name, r);
        EXPECT_TRUE(run([&] { return r.done; }));
        return r.records;
    };
    EXPECT_FALSE(lookup("x.test"));
    EXPECT_EQ(entries(log, "\nQuery name maps to a CNAME.").size(), 1u);
    const auto loop = entries(log, "\nCNAME loop detected.");
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_EQ(detail(loop[0], "Query Name"), "y.test");
    EXPECT_EQ(detail(loop[0], "Cname"), "x.test");
    EXPECT_EQ(queries("127.0.0.3"), 2);
    EXPECT_FALSE(lookup("y.test"));
    EXPECT_FALSE(lookup("x.test"));
    EXPECT_EQ(queries("127.0.0.3"), 2) << "both names are remembered as failed";
}
