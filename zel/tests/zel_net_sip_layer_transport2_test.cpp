#include "zel_net_sip_layer_transport2.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "incident_collector.h"
#include "loopback_peer.h"
#include "sip_transport_test_support.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_socket_error.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using error_info = abstract_transport::error_info;
using zel::test::recording_channel;
using zel::test::str;
namespace dns = zel::network::dns;

// Name queries answered by the test.
class scripted_queries final : public transport2::name_queries {
public:
    struct pending {
        std::string type, name;
        auto_ptr<dns::request> request;
        completion<dns::a::record> a;
        completion<dns::aaaa::record> aaaa;
        completion<dns::srv::record> srv;
        shared_ptr<bool> withdrawn = make_shared<bool>(false);
    };

    handle2 query_a(auto_ptr<dns::request> r, completion<dns::a::record> done) override {
        return add("A", std::move(r)).a = std::move(done), handle_of(all.back());
    }
    handle2 query_aaaa(auto_ptr<dns::request> r, completion<dns::aaaa::record> done) override {
        return add("AAAA", std::move(r)).aaaa = std::move(done), handle_of(all.back());
    }
    handle2 query_srv(auto_ptr<dns::request> r, completion<dns::srv::record> done) override {
        if (refuse_srv) return {};
        return add("SRV", std::move(r)).srv = std::move(done), handle_of(all.back());
    }

    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const pending& p : all) out.push_back(p.type + " " + p.name);
        return out;
    }
    // Answers the open query of that type and name.
    pending& open(const std::string& type, const std::string& name) {
        for (pending& p : all) {
            if (p.type == type && p.name == name && p.request && !*p.withdrawn) return p;
        }
        ADD_FAILURE() << "no open query " << type << " " << name;
        static pending none;
        return none;
    }
    void answer_a(const std::string& name, std::vector<uint32_t> v4, int64_t expires = -1) {
        pending& p = open("A", name);
        if (!p.request) return;
        auto_ptr<array<dns::a::record>> records;
        if (!v4.empty()) records = auto_ptr<array<dns::a::record>>(new array<dns::a::record>);
        for (uint32_t a : v4) records->push_back({expires, a});
        p.a(std::move(p.request), std::move(records));
    }
    void answer_aaaa(const std::string& name, std::vector<const char*> v6, int64_t expires = -1) {
        pending& p = open("AAAA", name);
        if (!p.request) return;
        auto_ptr<array<dns::aaaa::record>> records;
        if (!v6.empty()) records = auto_ptr<array<dns::aaaa::record>>(new array<dns::aaaa::record>);
        for (const char* text : v6) {
            network::ipv6_address a;
            network::ipv6_address::parse(a, text);
            dns::aaaa::record r;
            r.expires = expires;
            std::copy(std::begin(a.words), std::end(a.words), r.address);
            records->push_back(r);
        }
        p.aaaa(std::move(p.request), std::move(records));
    }
    void answer_srv(const std::string& name, array<dns::srv::record> records) {
        pending& p = open("SRV", name);
        if (!p.request) return;
        auto_ptr<array<dns::srv::record>> list;
        if (!records.empty()) list = auto_ptr<array<dns::srv::record>>(new array<dns::srv::record>(std::move(records)));
        p.srv(std::move(p.request), std::move(list));
    }

    std::vector<pending> all;
    bool refuse_srv = false;

private:
    pending& add(const char* type, auto_ptr<dns::request> r) {
        pending& p = all.emplace_back();
        p.type = type;
        p.name = str(r->name);
        p.request = std::move(r);
        return p;
    }
    static handle2 handle_of(const pending& p) {
        return handle2::from_callback([w = p.withdrawn] { *w = true; });
    }
};

uint32_t v4(const char* text) {
    network::ipv4_address a;
    network::ipv4_address::parse(a, text, true);
    return a.value;
}

dns::srv::record srv(uint16_t priority, const char* host, uint16_t port, std::vector<const char*> a = {},
                     std::vector<const char*> aaaa = {}, int64_t expires = -1) {
    dns::srv::record r;
    r.expires = expires;
    r.priority = priority;
    r.weight = 1;
    r.host = host;
    r.port = port;
    for (const char* t : a) r.ipv4.push_back({-1, v4(t)});
    for (const char* t : aaaa) {
        network::ipv6_address x;
        network::ipv6_address::parse(x, t);
        dns::aaaa::record rec;
        std::copy(std::begin(x.words), std::end(x.words), rec.address);
        r.ipv6.push_back(rec);
    }
    return r;
}

auto_ptr<xml::tree> request(const char* method, const char* host, const char* port, const char* transport = "udp") {
    return zel::test::sip_request(method, host, port, transport);
}

class SipTransport : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        log.emplace();
        make_transport();
    }
    void TearDown() override {
        transport.reset();
        log.reset();
        hub_test::TearDown();
    }
    void make_transport(transport_layer_settings settings = {}) {
        transport.reset();
        transport.emplace(*hub, &shared, std::move(settings), "Test");
        auto q = auto_ptr<scripted_queries>(new scripted_queries);
        queries = q.get();
        transport->set_name_queries(std::move(q));
        transport->set_channel_factory(zel::test::recording_factory(journal));
        transport->error_callback = [this](auto_ptr<error_info> e) { errors.push_back(zel::test::error_text(*e)); };
    }
    recording_channel& channel(int32_t i) { return static_cast<recording_channel&>(*transport->channels()[i]); }
    std::vector<std::string> logged(const char* prefix) {
        pump();
        std::vector<std::string> out;
        for (const auto& e : log->received) {
            const std::string m = str(e->message);
            if (m.rfind(prefix, 0) == 0) out.push_back(m.substr(std::string(prefix).size()));
        }
        return out;
    }
    void set_desired(bool on) {
        hub->set_network_change_watching(on);
        pump();
    }

    std::optional<zel::test::incident_collector> log;
    global shared;
    std::optional<transport2> transport;
    scripted_queries* queries = nullptr;
    std::vector<std::string> journal;
    std::vector<std::string> errors;
};

// ---- keep-alive ----

TEST_F(SipTransport, KeepAliveTicksFromTheInterval) {
    const struct {
        bool enable;
        uint32_t interval;
        uint32_t stored;
        int32_t ticks;
    } cases[] = {
        {true, 1, 1, 1}, {true, 3000, 3000, 1}, {true, 3001, 3001, 2}, {true, 30000, 30000, 10}, {false, 5000, 0, 10}};
    for (const auto& c : cases) {
        transport->set_keep_alive(c.enable, c.interval);
        EXPECT_EQ(transport->keep_alive_interval(), c.stored) << c.interval;
        EXPECT_EQ(transport->keep_alive_ticks(), c.ticks) << c.interval;
        EXPECT_EQ(transport->keep_alive_running(), c.enable) << c.interval;
    }
}

TEST_F(SipTransport, KeepAliveDrivesChannelsAndReturnsWithCommunication) {
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    transport->set_keep_alive(true, 15000);
    transport->set_keep_alive(true, 15000);    // the same setting keeps the running entry
    zel::test::fake_clock::advance_ms(17000);  // five or six periods of 3 s: one keep-alive every five
    pump();
    EXPECT_EQ(channel(0).keep_alives, 1);

    set_desired(false);
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_FALSE(transport->keep_alive_running());
    EXPECT_EQ(transport->keep_alive_interval(), 15000u);
    set_desired(true);
    EXPECT_TRUE(transport->keep_alive_running());
    EXPECT_EQ(transport->keep_alive_ticks(), 5);
    EXPECT_EQ(logged("zel::network::sip::layer::transport::communication_desired_changed").size(), 2u);
}

TEST_F(SipTransport, AdvertisedAddressOnlyReplacesTheSameFamily) {
    const struct {
        const char* advertised;
        const char* local;
        const char* result;
    } cases[] = {
        {"", "192.0.2.1", "192.0.2.1"},
        {"198.51.100.1", "192.0.2.1", "198.51.100.1"},
        {"2001:db8::1", "192.0.2.1", "192.0.2.1"},
        {"[2001:db8::1]", "2001:db8::2", "[2001:db8::1]"},
        {"public.example", "192.0.2.1", "192.0.2.1"},
        {"198.51.100.1", "host.local", "host.local"},
    };
    for (const auto& c : cases) {
        transport->advertised_address_text = c.advertised;
        EXPECT_EQ(str(advertised_address(*transport, c.local)), c.result) << c.advertised << " " << c.local;
    }
}

// ---- held messages ----

TEST_F(SipTransport, HeldMessagesGoOutInOrderOnceWhenCommunicationReturns) {
    set_desired(false);
    transport->send(request("REGISTER", "192.0.2.1", "5060"));
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    transport->send(request("REGISTER", "192.0.2.1", "5060"));  // equal to a held one
    transport->send(request("INVITE", "192.0.2.1", "5060"));
    EXPECT_EQ(transport->held_count(), 3);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nNot sending SIP message.").size(), 4u);
    set_desired(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"send 192.0.2.1 REGISTER host=192.0.2.1",
                                                 "send 192.0.2.1 OPTIONS host=192.0.2.1",
                                                 "send 192.0.2.1 INVITE host=192.0.2.1"}));
    EXPECT_EQ(transport->held_count(), 0);
}

TEST_F(SipTransport, HeldMessagesExpireWithTheirTransactionsAndTheListIsCapped) {
    set_desired(false);
    transport->send(request("INVITE", "192.0.2.1", "5060"));
    zel::test::fake_clock::advance_ms(20000);
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    zel::test::fake_clock::advance_ms(12001);  // the INVITE is 32001 ms old, the OPTIONS 12001 ms
    set_desired(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"send 192.0.2.1 OPTIONS host=192.0.2.1"}));

    set_desired(false);
    for (int32_t i = 0; i <= transport2::held_message_limit; ++i)
        transport->send(request("OPTIONS", "192.0.2.1", std::to_string(6000 + i).c_str()));
    EXPECT_EQ(transport->held_count(), transport2::held_message_limit);
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nDropping the oldest held message").size(), 1u);
    journal.clear();
    set_desired(true);
    ASSERT_EQ(journal.size(), size_t(transport2::held_message_limit));
    ASSERT_EQ(transport->channels().size(), transport2::held_message_limit);
    EXPECT_EQ(str(channel(0).addresses->info->names[0].port), "6001");  // port 6000 was dropped
}

TEST_F(SipTransport, NetworkChangeDropsHeldJobsAndChannelsSilently) {
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    transport->send(request("OPTIONS", "proxy.example", ""));
    transport->network_parameters_changed();
    EXPECT_TRUE(transport->channels().empty());
    EXPECT_TRUE(transport->srv_jobs().empty());
    set_desired(false);
    transport->send(request("INVITE", "192.0.2.1", "5060"));
    transport->network_parameters_changed();
    EXPECT_EQ(transport->held_count(), 0);
    set_desired(true);
    EXPECT_EQ(journal.size(), 1u);  // only the first OPTIONS ever went out
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipTransport, UndesiredCommunicationDropsPendingLookupWithoutReport) {
    transport->send(request("OPTIONS", "proxy.example", ""));
    ASSERT_EQ(transport->srv_jobs().size(), 1);
    set_desired(false);
    EXPECT_TRUE(transport->srv_jobs().empty());
    EXPECT_TRUE(*queries->all[0].withdrawn);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(journal.empty());
}

// ---- channels ----

TEST_F(SipTransport, ChannelClassFollowsTheExactTransportName) {
    const struct {
        const char* transport;
        bool over_connection;
        transport2::channel_class cls;
        int32_t kind;
    } cases[] = {
        {"udp", false, transport2::channel_class::udp, 0},
        {"tcp", false, transport2::channel_class::stream_over_socket, 2},
        {"tls", false, transport2::channel_class::stream_over_socket, 3},
        {"tls+sip:", false, transport2::channel_class::stream_over_socket, 3},
        {"sctp", false, transport2::channel_class::stream_over_socket, 0},
        {"UDP", false, transport2::channel_class::stream_over_socket, 0},
        {"tcp", true, transport2::channel_class::stream_over_connection, 2},
    };
    for (const auto& c : cases) {
        transport_layer_settings s;
        s.stream_channel_over_connection = c.over_connection;
        s.local_address = network::address::parse("127.0.0.1", 0, true);
        make_transport(s);
        transport->set_write_result_callback([](int) {});
        transport->send(request("OPTIONS", "192.0.2.1", "5060", c.transport));
        ASSERT_EQ(transport->channels().size(), 1) << c.transport;
        EXPECT_EQ(channel(0).request.cls, c.cls) << c.transport;
        EXPECT_EQ(channel(0).request.kind, c.kind) << c.transport;
        EXPECT_EQ(channel(0).request.local_address, s.local_address);
        EXPECT_EQ(channel(0).callback_changes, 1);
        EXPECT_TRUE(channel(0).callback);
    }
    EXPECT_TRUE(shared.find(network::address::parse("192.0.2.1", 0, true))->resolved);
}

TEST_F(SipTransport, FailedChannelReportsOnceAndMarksUnreachableAddresses) {
    const struct {
        int32_t code;
        const zel::error_domain* domain;
        bool marked;
    } cases[] = {
        {network::socket_error::host_unreachable, &network::socket_error::domain(), true},
        {network::socket_error::network_unreachable, &network::socket_error::domain(), true},
        {network::sip::error::transport_dead_channel, &network::sip::error::domain(), true},
        {network::socket_error::cannot_connect, &network::socket_error::domain(), false},
    };
    uint16_t port = 5060;
    for (const auto& c : cases) {
        errors.clear();
        const std::string p = std::to_string(port++);
        transport->send(request("OPTIONS", "192.0.2.1", p.c_str()));
        ASSERT_EQ(transport->channels().size(), 1);
        channel(0).addresses->info->errors.push(c.code, *c.domain, location::current());
        transport->channel_failed(channel(0));
        EXPECT_TRUE(transport->channels().empty());
        EXPECT_TRUE(errors.empty());  // posted, not called
        pump();
        ASSERT_EQ(errors.size(), 1u);
        string text;
        c.domain->message(text, c.code);
        EXPECT_EQ(errors[0], "192.0.2.1:" + p + " | " + str(text));
        EXPECT_EQ(shared.recently_failed(network::address::parse(("192.0.2.1:" + p).c_str(), 0, true),
                                         zel::test::fake_clock::now / 1000),
                  c.marked)
            << p;
    }
}

TEST_F(SipTransport, DestroyingTheTransportPostsNothing) {
    transport_layer_settings s;
    s.enable_dns_aaaa = false;
    make_transport(s);
    transport->send(request("OPTIONS", "skipped.example", "5060"));
    queries->answer_a("skipped.example", {v4("192.0.2.9")});  // the skipped AAAA completion is now queued
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    transport->send(request("OPTIONS", "proxy.example", ""));
    channel(0).addresses->info->errors.push(1, zel::generic_error::domain(), location::current());
    transport.reset();
    pump();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(journal.size(), 1u);  // only the literal destination's message went out
}

// ---- sending to literal addresses ----

TEST_F(SipTransport, LiteralDestinationsShareChannelsThroughTheirAddressName) {
    transport->send(request("OPTIONS", "192.0.2.1", "5060"));
    transport->send(request("OPTIONS", "192.0.2.1", ""));  // default port finds the address name
    transport->send(request("INVITE", "192.0.2.1", ""));   // now found at once
    transport->send(request("OPTIONS", "[2001:db8::1]", "5060"));
    transport->send(request("OPTIONS", "2001:db8::1", "5060"));
    ASSERT_EQ(transport->channels().size(), 2);
    std::vector<std::string> names;
    for (const auto& n : channel(0).addresses->info->names) names.push_back(str(n.host) + ":" + str(n.port));
    EXPECT_EQ(names, (std::vector<std::string>{"192.0.2.1:5060", "192.0.2.1:"}));
    EXPECT_EQ(journal.size(), 5u);
}

TEST_F(SipTransport, TlsNamesStandInForEachOtherOnlyWithAPort) {
    transport->send(request("OPTIONS", "192.0.2.1", "5061", "tls+sip:"));
    transport->send(request("OPTIONS", "192.0.2.1", "5061", "tls"));
    EXPECT_EQ(transport->channels().size(), 1);
    transport->send(request("OPTIONS", "proxy.example", "", "tls+sip:"));
    transport->send(request("OPTIONS", "proxy.example", "", "tls"));
    EXPECT_EQ(transport->srv_jobs().size(), 2);
    EXPECT_EQ(queries->asked(),
              (std::vector<std::string>{"SRV _sip._tls.proxy.example", "SRV _sips._tcp.proxy.example"}));
}

TEST_F(SipTransport, WellKnownNat64HostGoesBackToIpv4WhileTheDetectorIsNotReady) {
    transport->send(request("OPTIONS", "[64:ff9b::c000:201]", "5060"));
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"send 192.0.2.1 OPTIONS host=192.0.2.1"}));
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nReversed IPv4 to IPv6 translation.").size(), 1u);
    transport->send(request("OPTIONS", "192.0.2.1", "5070"));
    EXPECT_TRUE(logged("zel::network::sip::layer::transport::do_send\nTrying IPv4 to IPv6 translation.").empty());
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nReversed IPv4 to IPv6 translation.").size(), 1u);
}

// ---- resolution ----

TEST_F(SipTransport, RequestsToOneNameShareOneSrvLookupInAnswerOrder) {
    transport->send(request("REGISTER", "Example.COM", ""));
    transport->send(request("OPTIONS", "example.com", ""));
    EXPECT_EQ(queries->asked(), (std::vector<std::string>{"SRV _sip._udp.example.com"}));
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nStill querying DNS SRV record for "),
              (std::vector<std::string>{"'_sip._udp.example.com'."}));
    array<dns::srv::record> answer;
    answer.push_back(srv(20, "B.example.com", 5080, {"192.0.2.20"}));
    answer.push_back(srv(10, "a.example.com", 5070, {"192.0.2.10"}));
    queries->answer_srv("_sip._udp.example.com", std::move(answer));
    // Additional records: no A query; AAAA is asked per unresolved name only.
    EXPECT_EQ(queries->asked().size(), 1u);
    ASSERT_EQ(transport->channels().size(), 1);
    const auto& a = channel(0).addresses->addresses;
    ASSERT_EQ(a.size(), 2);
    EXPECT_EQ(str(a[0].host), "b.example.com");
    EXPECT_EQ(a[0].priority, 20);
    EXPECT_EQ(str(a[0].requested_name()), "example.com");
    EXPECT_EQ(a[1].port, 5070);
    EXPECT_EQ(journal, (std::vector<std::string>{"send Example.COM REGISTER host=Example.COM",
                                                 "send Example.COM OPTIONS host=example.com"}));
}

TEST_F(SipTransport, AddressStepOrdersIpv4ThenIpv6AndTracksTtl) {
    transport->send(request("OPTIONS", "proxy.example", "5070"));
    EXPECT_EQ(queries->asked(), (std::vector<std::string>{"A proxy.example"}));
    const int64_t now = zel::test::fake_clock::now / 1000;
    queries->answer_a("proxy.example", {v4("192.0.2.1"), v4("192.0.2.2")}, now + 3600000);
    EXPECT_EQ(queries->asked().back(), "AAAA proxy.example");
    queries->answer_aaaa("proxy.example", {"2001:db8::1"}, now + 30000);
    ASSERT_EQ(transport->channels().size(), 1);
    const auto& a = channel(0).addresses->addresses;
    ASSERT_EQ(a.size(), 3);
    EXPECT_EQ(a[0].ipv4.value, v4("192.0.2.1"));
    EXPECT_EQ(a[1].ipv4.value, v4("192.0.2.2"));
    EXPECT_FALSE(a[2].ipv6.is_unspecified());
    EXPECT_EQ(a[0].ttl, 3601u);
    EXPECT_EQ(a[2].ttl, 31u);
    EXPECT_EQ(channel(0).expires_at, now + 600000);  // the smallest TTL raised to 600 s
}

TEST_F(SipTransport, WithoutAaaaTheSkippedQueryKeepsOnlyIpv4) {
    transport_layer_settings s;
    s.enable_dns_aaaa = false;
    make_transport(s);
    transport->send(request("OPTIONS", "example.com", ""));
    array<dns::srv::record> answer;
    answer.push_back(srv(10, "sip.example.com", 5060, {}, {"2001:db8::5"}));
    queries->answer_srv("_sip._udp.example.com", std::move(answer));
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_srv_done\nDNS SRV query provided the following "
                     "host:port pairs:\nsip.example.com:5060\n  IPv6: 2001:DB8:0:0:0:0:0:5")
                  .size(),
              1u);
    queries->answer_a("sip.example.com", {v4("192.0.2.7")});
    EXPECT_TRUE(transport->channels().empty());  // the skipped query completes later, without records
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_aaaa\nSkipping DNS AAAA query for "),
              (std::vector<std::string>{"'sip.example.com'."}));
    ASSERT_EQ(transport->channels().size(), 1);
    ASSERT_EQ(channel(0).addresses->addresses.size(), 1);
    EXPECT_EQ(channel(0).addresses->addresses[0].ipv4.value, v4("192.0.2.7"));
}

TEST_F(SipTransport, TlsSrvFallsBackToSipsThenToTheDefaultAddress) {
    transport->send(request("OPTIONS", "example.com", "", "tls+sip:"));
    queries->answer_srv("_sip._tls.example.com", {});
    EXPECT_EQ(queries->asked().back(), "SRV _sips._tcp.example.com");
    transport->send(request("INVITE", "example.com", "", "tls+sip:"));  // joins the job under its first name
    EXPECT_EQ(queries->asked().size(), 2u);
    queries->answer_srv("_sips._tcp.example.com", {});
    EXPECT_EQ(queries->asked().back(), "A example.com");
    queries->answer_a("example.com", {v4("192.0.2.80")});
    queries->answer_aaaa("example.com", {});
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_srv_done\nDNS SRV record for "),
              (std::vector<std::string>{"'_sip._tls.example.com' is unusable or not available.\nTrying alternative "
                                        "name: '_sips._tcp.example.com'.",
                                        "'_sips._tcp.example.com' is unusable or not available.\nUsing default "
                                        "address 'example.com:5061'."}));
}

TEST_F(SipTransport, NameWithoutAddressesReportsHostNameNotFoundAndDropsItsMessages) {
    transport->send(request("OPTIONS", "nowhere.example", "5060"));
    queries->answer_a("nowhere.example", {});
    queries->answer_aaaa("nowhere.example", {});
    EXPECT_TRUE(transport->channels().empty());
    pump();
    EXPECT_EQ(errors, (std::vector<std::string>{"nowhere.example:5060 | Host Name Not Found (nowhere.example)"}));
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_finished\nCould not obtain any usable IP address for "
                     "the following destination(s):\n"),
              (std::vector<std::string>{"nowhere.example:5060"}));
}

TEST_F(SipTransport, Nat64DuplicatesAreDroppedWhenAsked) {
    transport_layer_settings s;
    s.discard_nat64_duplicates = true;
    make_transport(s);
    transport->send(request("OPTIONS", "proxy.example", "5060"));
    queries->answer_a("proxy.example", {v4("192.0.2.33")});
    queries->answer_aaaa("proxy.example", {"64:ff9b::c000:221", "2001:db8::9"});
    ASSERT_EQ(channel(0).addresses->addresses.size(), 2);
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_prune_ipv6\nDiscarded the following NAT64 addresses:"),
              (std::vector<std::string>{"\n64:FF9B:0:0:0:0:C000:221"}));
}

TEST_F(SipTransport, SecondJobWaitsForTheSameTargetsAddressQuery) {
    transport->send(request("OPTIONS", "one.example", ""));
    transport->send(request("OPTIONS", "two.example", ""));
    array<dns::srv::record> first, second;
    first.push_back(srv(10, "sip.example", 5060));
    second.push_back(srv(10, "sip.example", 5060));
    queries->answer_srv("_sip._udp.one.example", std::move(first));
    queries->answer_srv("_sip._udp.two.example", std::move(second));
    EXPECT_EQ(logged("zel::network::sip::layer::transport::dns_a\nStill querying DNS A record for "),
              (std::vector<std::string>{"'sip.example'."}));
    queries->answer_a("sip.example", {v4("192.0.2.40")});
    queries->answer_aaaa("sip.example", {});
    // Both jobs resolved from the one answer; the second found the first one's channel.
    ASSERT_EQ(transport->channels().size(), 1);
    EXPECT_EQ(journal.size(), 2u);
    EXPECT_EQ(channel(0).addresses->info->names.size(), 3);  // one.example, its address, two.example
}

// ---- refresh and failback ----

class SipTransportRecheck : public SipTransport {
protected:
    // A channel on entry 1 (priority 20) of example.com, past its refresh deadline.
    void SetUp() override {
        SipTransport::SetUp();
        transport->send(request("REGISTER", "example.com", ""));
        array<dns::srv::record> answer;
        answer.push_back(srv(20, "b.example.com", 5060, {"192.0.2.20"}));
        queries->answer_srv("_sip._udp.example.com", std::move(answer));
        ASSERT_EQ(transport->channels().size(), 1);
        zel::test::fake_clock::advance_ms(86400000 + 1);
        journal.clear();
        errors.clear();
    }
    void answer(std::vector<dns::srv::record> records) {
        array<dns::srv::record> a;
        for (auto& r : records) a.push_back(r);
        queries->answer_srv("_sip._udp.example.com", std::move(a));
        pump();
    }
};

TEST_F(SipTransportRecheck, RegisterAfterTheDeadlineChecksOnceAndStillGoesOut) {
    transport->send(request("REGISTER", "example.com", ""));
    transport->send(request("REGISTER", "example.com", ""));
    transport->send(request("OPTIONS", "example.com", ""));
    EXPECT_EQ(journal.size(), 3u);
    EXPECT_TRUE(channel(0).dns_refresh_pending);
    const std::vector<std::string> asked = queries->asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "SRV _sip._udp.example.com"), 2);
    EXPECT_EQ(logged("zel::network::sip::layer::transport::do_send\nGoing to check for changes in DNS records.").size(),
              1u);
}

TEST_F(SipTransportRecheck, OutcomesOfTheCheck) {
    const struct {
        const char* name;
        std::vector<dns::srv::record> records;
        bool failed_before;
        const char* error;  // null: the channel stays
    } cases[] = {
        {"failback",
         {srv(10, "a.example.com", 5060, {"192.0.2.10"}), srv(20, "b.example.com", 5060, {"192.0.2.20"})},
         false,
         "example.com; 192.0.2.20:5060 | Transport Failback Attempt (Attempting failback to a more desired server.)"},
        {"preferred failed recently",
         {srv(10, "a.example.com", 5060, {"192.0.2.10"}), srv(20, "b.example.com", 5060, {"192.0.2.20"})},
         true,
         nullptr},
        {"same priority",
         {srv(20, "a.example.com", 5060, {"192.0.2.10"}), srv(20, "b.example.com", 5060, {"192.0.2.20"})},
         false,
         nullptr},
        {"vanished",
         {srv(10, "c.example.com", 5060, {"192.0.2.30"})},
         false,
         "example.com; 192.0.2.20:5060 | Transport Disconnected (Detected major change in DNS records.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.failed_before) {
            // recently_failed compares every field: fail the entry exactly as the answer will give it
            address_entry e;
            e.host = "a.example.com";
            e.ipv4.value = v4("192.0.2.10");
            e.port = 5060;
            e.requested_name() = "example.com";
            shared.record_failed_address(e, zel::test::fake_clock::now / 1000);
        }
        transport->send(request("REGISTER", "example.com", ""));
        answer(c.records);
        if (c.error) {
            EXPECT_EQ(errors, (std::vector<std::string>{c.error}));
            ASSERT_EQ(transport->channels().size(), 1);  // the replacement
            EXPECT_EQ(channel(0).addresses->addresses[0].ipv4.value, c.records[0].ipv4[0].address);
        } else {
            EXPECT_TRUE(errors.empty());
            ASSERT_EQ(transport->channels().size(), 1);
            EXPECT_EQ(str(channel(0).addresses->addresses[0].host), "b.example.com");
            EXPECT_FALSE(channel(0).dns_refresh_pending);
            EXPECT_EQ(channel(0).expires_at, zel::test::fake_clock::now / 1000 + 86400000);
        }
    }
}

}  // namespace
