#include "zel_net_sip_layer_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_test_loop.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using error_info = abstract_transport::error_info;

std::string str(array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

error_info info_of(std::initializer_list<destination_name> names, const char* transport) {
    error_info e;
    for (const destination_name& n : names) e.names.push_back(n);
    e.transport = transport;
    return e;
}

TEST(SipErrorInfo, MatchesByHostOrHostNameWithTextualPortAndExactTransport) {
    const error_info e = info_of({{"", "proxy", ""}, {"sip.example", "192.0.2.1", "5060"}}, "udp");
    const struct {
        const char* host;
        const char* port;
        const char* transport;
        bool expected;
    } cases[] = {
        {"sip.example", "5060", "udp", true},  // host name
        {"192.0.2.1", "5060", "udp", true},    // host
        {"192.0.2.1", "", "udp", false},       // an empty port is not "5060"
        {"proxy", "", "udp", true},
        {"proxy", "5060", "udp", false},  // "5060" is not an empty port
        {"sip.example", "5060", "tcp", false},
        {"sip.example", "5060", "UDP", false},
        {"SIP.example", "5060", "udp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.matches(c.host, c.port, c.transport), c.expected) << c.host << " " << c.port << " " << c.transport;
    }
}

TEST(SipErrorInfo, AddKeepsOneCopyOfIdenticalNames) {
    error_info e = info_of({{"h", "192.0.2.1", "5060"}}, "udp");
    EXPECT_FALSE(e.add({"h", "192.0.2.1", "5060"}));
    EXPECT_EQ(e.names.size(), 1);
    EXPECT_TRUE(e.add({"", "192.0.2.1", "5060"}));  // differs only in host_name
    EXPECT_TRUE(e.add({"", "192.0.2.1", ""}));
    ASSERT_EQ(e.names.size(), 3);
    EXPECT_EQ(str(e.names[1].host_name), "");
}

TEST(SipErrorInfo, TextJoinsNamesWithOptionalHostNameAndPort) {
    const struct {
        error_info info;
        const char* text;
    } cases[] = {
        {info_of({{"", "192.0.2.1", "5060"}, {"proxy", "192.0.2.1", ""}}, "udp"), "192.0.2.1:5060; proxy/192.0.2.1"},
        {info_of({}, "udp"), ""},
        {info_of({{"a", "b", "1"}}, "tcp"), "a/b:1"},
    };
    for (const auto& c : cases) {
        string out;
        c.info.to_text(out);
        EXPECT_EQ(str(out), c.text);
    }
}

TEST(SipTransportNames, TableOfPortsTokensAndParameters) {
    const struct {
        const char* name;
        uint16_t port;
        const char* via;
        const char* uri;
        bool tls;
    } cases[] = {
        {"udp", 5060, "UDP", "udp", false},     {"tcp", 5060, "TCP", "tcp", false},  {"tls", 5061, "TLS", "tcp", true},
        {"tls+sip:", 5061, "TLS", "tls", true}, {"sctp", 5060, "UDP", "udp", false}, {"TLS", 5060, "UDP", "udp", false},
        {"", 5060, "UDP", "udp", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transport_names::default_port(c.name), c.port) << c.name;
        EXPECT_EQ(str(transport_names::via_transport_token(c.name)), c.via) << c.name;
        EXPECT_EQ(str(transport_names::uri_transport_parameter(c.name)), c.uri) << c.name;
        EXPECT_EQ(transport_names::is_tls_transport(c.name), c.tls) << c.name;
    }
}

TEST(SipDestinationName, FromEndpointPrefersIpv6ThenIpv4ThenHost) {
    network::address both = network::address::parse("192.0.2.1", 5060, true);
    network::ipv6_address::parse(both.ipv6, "2001:db8::1");
    const network::address v4 = network::address::parse("192.0.2.1:5061", 0, true);
    const network::address name = network::address::parse("proxy.example", 5060, true);
    EXPECT_EQ(destination_from_endpoint(both), (destination_name{"", "2001:DB8:0:0:0:0:0:1", "5060"}));
    EXPECT_EQ(destination_from_endpoint(v4), (destination_name{"", "192.0.2.1", "5061"}));
    EXPECT_EQ(destination_from_endpoint(name), (destination_name{"", "proxy.example", "5060"}));
}

class SipDestinationRecord : public zel::test::loop_test {};

TEST_F(SipDestinationRecord, MadeWithOneLowerCasedEntryAndItsName) {
    const network::address e = network::address::parse("SipProxy:5070", 0, true);
    destination_record r({"SipProxy", "SipProxy", "5070"}, e, "tcp", {});
    ASSERT_EQ(r.addresses.size(), 1);
    EXPECT_EQ(str(r.addresses[0].host), "sipproxy");
    EXPECT_EQ(r.addresses[0].port, 5070);
    EXPECT_EQ(r.addresses[0].priority, 0);
    EXPECT_EQ(r.addresses[0].weight, 0);
    EXPECT_EQ(r.addresses[0].ttl, 86400u);
    EXPECT_TRUE(r.addresses[0].unresolved());
    ASSERT_EQ(r.info->names.size(), 1);
    EXPECT_EQ(str(r.info->names[0].host_name), "SipProxy");
    EXPECT_EQ(str(r.info->transport), "tcp");
}

TEST_F(SipDestinationRecord, ErrorReportIsPostedOnceAndNeverFromADestroyedRecord) {
    std::vector<std::string> seen;
    auto callback = [&](auto_ptr<error_info> e) {
        string text;
        e->to_text(text);
        seen.push_back(str(text) + " " + std::to_string(e->errors.size()));
    };
    message::source source;
    {
        destination_record r({"", "192.0.2.1", "5060"}, network::address::parse("192.0.2.1", 5060, true), "udp",
                             callback);
        r.info->errors.push(7, generic_error::domain(), location::current());
        r.post_error(source);
        EXPECT_FALSE(r.info);
        r.post_error(source);       // nothing left to post
        EXPECT_TRUE(seen.empty());  // posted, not called
    }
    {
        destination_record unposted({"", "192.0.2.2", "5060"}, network::address::parse("192.0.2.2", 5060, true), "udp",
                                    callback);
    }
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"192.0.2.1:5060 1"}));
}

TEST_F(SipDestinationRecord, JobQueuesInOrderWithoutDuplicatesAndDropsSilently) {
    bool reported = false;
    auto job = auto_ptr<resolution_job>(new resolution_job(
        auto_ptr<destination_record>(new destination_record({"", "h", ""}, network::address::parse("h", 5060, true),
                                                            "udp", [&](auto_ptr<error_info>) { reported = true; }))));
    auto make = [](const char* method) {
        auto t = xml::make_tree(stable_array<char>::intern("Request"));
        t->attributes.find_or_insert("method").value = stable_array<char>::intern(method);
        return t;
    };
    job->queue(make("INVITE"));
    job->queue(make("OPTIONS"));
    job->queue(make("INVITE"));
    ASSERT_EQ(job->queued.size(), 2);
    EXPECT_EQ(str(job->queued[0]->attributes.find("method")->value), "INVITE");
    EXPECT_EQ(str(job->queued[1]->attributes.find("method")->value), "OPTIONS");
    job.reset();
    pump();
    EXPECT_FALSE(reported);
}

}  // namespace
