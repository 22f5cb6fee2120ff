#include "zel_net_sip_layer_transport_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_net_sip_layer_transport2.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;

std::string str(array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

network::address addr(const char* text) { return network::address::parse(text, 0, true); }

TEST(SipDnsRefreshInterval, SmallestTtlClampedToTenMinutesAndADay) {
    const struct {
        std::vector<uint32_t> ttls;
        uint32_t expected;
    } cases[] = {{{30}, 600},      {{100000}, 86400}, {{}, 86400}, {{3600, 30, 90000}, 600},
                 {{90000}, 86400}, {{700, 900}, 700}};
    for (const auto& c : cases) {
        destination_record r({"", "h", ""}, addr("h"), "udp", {});
        r.addresses.clear();
        for (uint32_t ttl : c.ttls) r.addresses.emplace_back().ttl = ttl;
        EXPECT_EQ(dns_refresh_interval(r), c.expected);
    }
}

TEST(SipKnownAddresses, ParseAndFormat) {
    const struct {
        const char* text;
        bool ok;
        const char* formatted;  // of the list after the parse (the previous list when it failed)
    } cases[] = {
        {"10.0.0.0/8, [2001:db8::1] ,2001:db8::1", true, "10.0.0.0/8,2001:DB8:0:0:0:0:0:1"},
        {"", true, ""},
        {"192.0.2.1,", true, "192.0.2.1"},  // one trailing comma is ignored
        {"0.0.0.0, ::", true, ""},          // zero addresses are accepted and skipped
        {"[192.0.2.0]/24", true, "192.0.2.0/24"},
        {"2001:db8::2, 2001:db8::1, 192.0.2.9/32", true, "192.0.2.9,2001:DB8:0:0:0:0:0:1,2001:DB8:0:0:0:0:0:2"},
        {"192.0.2.1,,192.0.2.2", false, "10.0.0.1"},
        {",192.0.2.1", false, "10.0.0.1"},
        {"proxy.example", false, "10.0.0.1"},
        {"10.0.0.0/33", false, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        known_addresses list;
        ASSERT_TRUE(parse_known_addresses("10.0.0.1", list));
        EXPECT_EQ(parse_known_addresses(c.text, list), c.ok) << c.text;
        string out;
        format_known_addresses(list, out);
        EXPECT_EQ(str(out), c.formatted) << c.text;
    }
}

TEST(SipKnownAddresses, MembershipByPrefixFromTheLastNetwork) {
    known_addresses list;
    ASSERT_TRUE(parse_known_addresses("10.0.0.0/8, 192.0.2.7, [2001:db8::1]", list));
    const struct {
        const char* address;
        bool in;
    } cases[] = {{"10.200.1.1", true}, {"11.0.0.1", false},   {"192.0.2.7", true},
                 {"192.0.2.8", false}, {"2001:db8::1", true}, {"2001:db8::2", false}};
    for (const auto& c : cases) EXPECT_EQ(list.contains(addr(c.address)), c.in) << c.address;
    ASSERT_TRUE(parse_known_addresses("192.0.2.0/0", list));
    EXPECT_TRUE(list.contains(addr("198.51.100.1")));
}

TEST(SipChannelLogDetails, StateAndResultNames) {
    const struct {
        int32_t value;
        const char* state;
        const char* result;
    } cases[] = {{0, "Stopped", "no_error"}, {1, "Starting", "general"}, {2, "Running", "!!!"},
                 {3, "Error", "!!!"},        {7, "!!!", "!!!"},          {-1, "!!!", "!!!"}};
    for (const auto& c : cases) {
        EXPECT_EQ(str(channel_state_name(c.value)), c.state);
        EXPECT_EQ(str(result_code_name(c.value)), c.result);
    }
    array<string> lines;
    lines.push_back(string("a"));
    lines.push_back(string(""));
    EXPECT_EQ(str(join_lines_crlf(lines)), "a\r\n\r\n");
}

TEST(SipReceivedAddresses, Nat64RewritingIsUndoneOnlyOnANat64Path) {
    const struct {
        const char* a;
        const char* local;
        const char* remote;
        uint32_t bits;
        const char* result;  // null: unchanged
    } cases[] = {
        {"64:ff9b::c633:6407", "192.0.0.2", "198.51.100.7", 32, "198.51.100.7"},
        {"64:ff9b::c633:6407", "192.0.0.7", "198.51.100.99", 24, "198.51.100.7"},   // the first 24 bits agree
        {"2001:db8:c633:6407::", "192.0.0.2", "198.51.100.7", 32, "198.51.100.7"},  // a /32 prefix
        {"64:ff9b::c633:6407", "10.0.0.2", "198.51.100.7", 32, nullptr},
        {"64:ff9b::c633:6407", "192.0.0.8", "198.51.100.7", 32, nullptr},
        {"64:ff9b::c633:6407", "192.0.0.2", "198.51.100.7", 0, nullptr},
        {"64:ff9b::c633:6407", "192.0.0.2", "198.51.100.7", 33, nullptr},
        {"64:ff9b::c633:6407", "192.0.0.2", "203.0.113.1", 32, nullptr},
        {"64:ff9b::c633:6407", "192.0.0.2", "2001:db8::1", 32, nullptr},
    };
    for (const auto& c : cases) {
        network::address a = addr(c.a);
        const network::address before = a;
        EXPECT_EQ(undo_address_rewriting(a, addr(c.local), addr(c.remote), c.bits, "test"), c.result != nullptr)
            << c.a << " " << c.local << " " << c.remote << " " << c.bits;
        if (c.result) {
            EXPECT_EQ(str(a.ipv4.to_text()), c.result);
            EXPECT_TRUE(a.ipv6.is_unspecified());
        } else {
            EXPECT_EQ(a, before);
        }
    }
}

TEST(SipReceivedAddresses, HostNameForAddressTakesTheFirstNamedMatch) {
    destination_record r({"", "example.com", ""}, addr("sip.example.com:5060"), "udp", {});
    r.addresses[0].ipv4 = addr("192.0.2.1").ipv4;
    address_entry& unnamed = r.addresses.emplace_back();
    network::ipv6_address::parse(unnamed.ipv6, "2001:db8::1");
    address_entry& named6 = r.addresses.emplace_back();
    named6.host = "six.example.com";
    network::ipv6_address::parse(named6.ipv6, "2001:db8::1");

    network::address a = addr("192.0.2.1");
    EXPECT_TRUE(host_name_for_address(r, a));
    EXPECT_EQ(str(a.host), "sip.example.com");
    network::address b = addr("2001:db8::1");
    EXPECT_TRUE(host_name_for_address(r, b));
    EXPECT_EQ(str(b.host), "six.example.com");
    network::address c = addr("192.0.2.2");
    EXPECT_FALSE(host_name_for_address(r, c));
    EXPECT_TRUE(c.host.empty());
}

TEST(SipReceivedAddresses, IdenticalDestinationsListEveryName) {
    destination_record r({"example.com", "192.0.2.1", "5060"}, addr("192.0.2.1:5060"), "udp", {});
    r.info->add({"", "192.0.2.1", ""});
    xml::tree message(stable_array<char>::intern("Request"));
    add_identical_destinations(r, message);
    add_identical_destinations(r, message);  // the element is reused
    ASSERT_EQ(message.nodes.size(), 1);
    const xml::tree& list = *message.nodes[0];
    EXPECT_EQ(str(list.name), "IdenticalDestinations");
    ASSERT_EQ(list.nodes.size(), 4);
    EXPECT_EQ(str(list.nodes[0]->attributes.find("host-name")->value), "example.com");
    EXPECT_EQ(str(list.nodes[1]->attributes.find("port")->value), "");
}

}  // namespace
