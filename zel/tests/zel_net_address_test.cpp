#include "zel_net_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Posix/zel_net_address_platform.h"
#include "support/incident_collector.h"
#include "zel_exception.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_optional.h"

namespace {

using zel::network::address;
using zel::network::ipv4_address;
using zel::network::ipv6_address;

#include "data/net_address_oracle.inc"

zel::array_const_ref<char> view(std::string_view s) {
    return zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size()));
}

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

// The text of a parsed IPv6 address, or "fail".
std::string v6_result(std::string_view text) {
    ipv6_address a;
    if (!ipv6_address::parse(a, view(text))) return "fail";
    return std::string(a.to_text().view().data(), static_cast<size_t>(a.to_text().size()));
}

// The dotted text of a parsed IPv4 address, or "fail".
std::string v4_result(std::string_view text, bool strict) {
    ipv4_address a;
    if (!ipv4_address::parse(a, view(text), strict)) return "fail";
    const auto t = a.to_text();
    return std::string(t.data(), static_cast<size_t>(t.size()));
}

std::string endpoint_text(const address& a) { return str(a.to_string()); }

}  // namespace

TEST(Ipv6Address, ParsesTheTextForms) {
    struct row {
        const char* text;
        const char* expected;  // printed in full, or "fail"
    };
    const row rows[] = {
        {"::", "0:0:0:0:0:0:0:0"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"2001:db8::1", "2001:DB8:0:0:0:0:0:1"},
        {"::ffff:192.0.2.1", "0:0:0:0:0:FFFF:C000:201"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
        {"1:2::7:1.2.3.4", "1:2:0:0:0:7:102:304"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        // A trailing single colon ends the last group.
        {"1:2:3:4:5:6:7:8:", "1:2:3:4:5:6:7:8"},
        // The number reader takes a leading '+' and any count of leading zeros.
        {"+1::", "1:0:0:0:0:0:0:0"},
        {"00001::", "1:0:0:0:0:0:0:0"},
        {":1::", "fail"},
        {"1:::2", "fail"},
        {"1::2::3", "fail"},
        {"1:2:3:4:5:6:7", "fail"},
        {"1:2:3:4:5:6:7:8:9", "fail"},
        {"1::2:3:4:5:6:7:8", "fail"},
        {"::1.2.3", "fail"},
        {"::1.2.3.256", "fail"},
        {"12345:1::", "fail"},
        {"1.2.3.4::", "fail"},
        {":1:2:3:4:5:6:7:8", "fail"},
        {":", "fail"},
        {"", "fail"},
        {"1:2:3:4:5:6:7:1.2.3.4", "fail"},
        // Eleven fields.
        {"1:2:3:4:5:6:1.2.3.4:", "fail"},
        {"1:2:3:4:5:6:7:8:9:10:11", "fail"},
    };
    for (const row& r : rows) EXPECT_EQ(v6_result(r.text), r.expected) << r.text;
}

TEST(Ipv6Address, FailedParseLeavesTheOutputUntouched) {
    ipv6_address a;
    a.words[3] = 7;
    EXPECT_FALSE(ipv6_address::parse(a, view("1::2::3")));
    EXPECT_EQ(a.words[3], 7);
    ipv4_address b{42};
    EXPECT_FALSE(ipv4_address::parse(b, view("1.2.3.4.5"), false));
    EXPECT_EQ(b.value, 42u);
}

TEST(Ipv4Address, ParsesDottedAndShortForms) {
    struct row {
        const char* text;
        const char* strict;
        const char* lax;
    };
    const row rows[] = {
        {"1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255"},
        {"256.0.0.1", "fail", "fail"},
        {"5060", "fail", "0.0.19.196"},
        {"0x7f.1", "fail", "127.0.0.1"},
        // The strict flag only forbids the short forms: a leading zero is octal either way.
        {"010.0.0.1", "8.0.0.1", "8.0.0.1"},
        {"08.0.0.1", "fail", "fail"},
        {"1.2.3.4.", "fail", "fail"},
        {"1.2.3.4.5", "fail", "fail"},
        {"1.2x", "fail", "fail"},
        {"1.2.", "fail", "1.0.0.2"},
        {"1.", "fail", "0.0.0.1"},
        {"1.2.65535", "fail", "1.2.255.255"},
        {"1.2.65536", "fail", "fail"},
        {"1.16777215", "fail", "1.255.255.255"},
        {"4294967295", "fail", "255.255.255.255"},
        {"4294967296", "fail", "fail"},
        {"1..2.3", "fail", "fail"},
        {".1.2.3", "fail", "fail"},
        {"", "fail", "fail"},
        {"+1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {"1.2.3.-0", "1.2.3.0", "1.2.3.0"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(v4_result(r.text, true), r.strict) << r.text;
        EXPECT_EQ(v4_result(r.text, false), r.lax) << r.text;
    }
}

// Python's ipaddress module (a committed table) and the C library agree with the parsers except where
// the address syntax of this library is deliberately wider; each such text is listed with its reason.
TEST(AddressOracle, AgreesWithPythonIpaddressAndInetPton) {
    struct difference {
        const char* text;
        const char* reason;
    };
    // Texts on which Python's ipaddress reads otherwise.
    const difference python_v6[] = {
        {"1:2:3:4:5:6:7:8:", "a trailing single colon ends the last group here"},
        {"+1::", "the group reader takes a leading '+'"},
        {"00001::", "groups may have more than four digits when their value fits"},
        {"::-0", "the group reader takes \"-0\" as 0"},
        {"-0::", "the group reader takes \"-0\" as 0"},
    };
    const difference python_v4[] = {
        {"010.0.0.1", "a leading 0 is octal (C notation); Python refuses leading zeros"},
        {"00.0.0.0", "a leading 0 is octal (C notation); Python refuses leading zeros"},
        {"1.2.3.04", "a leading 0 is octal (C notation); Python refuses leading zeros"},
        {"0x7f.0.0.1", "0x is hexadecimal (C notation)"},
        {"+1.2.3.4", "the number reader takes a leading '+'"},
        {"1.2.3.-0", "the number reader takes \"-0\" as 0"},
    };
    auto listed = [](const auto& table, std::string_view text) {
        for (const difference& d : table)
            if (text == d.text) return true;
        return false;
    };

    for (const address_oracle_case& c : address_oracle_cases) {
        const std::string ours6 = v6_result(c.text);
        const std::string python6 = *c.ipv6 ? c.ipv6 : "fail";
        if (listed(python_v6, c.text)) {
            EXPECT_NE(ours6, python6) << c.text;
        } else {
            EXPECT_EQ(ours6, python6) << c.text;
        }

        ipv4_address v4;
        const bool ours4 = ipv4_address::parse(v4, view(c.text), true);
        const int64_t ours4_value = ours4 ? int64_t{v4.value} : -1;
        if (listed(python_v4, c.text)) {
            EXPECT_NE(ours4_value, c.ipv4) << c.text;
        } else {
            EXPECT_EQ(ours4_value, c.ipv4) << c.text;
        }

        // inet_pton reads the strict forms: it has neither octal, hexadecimal nor sign; in IPv6 it takes
        // what Python takes.
        in6_addr pton6;
        const bool c6 = inet_pton(AF_INET6, c.text, &pton6) == 1;
        if (!listed(python_v6, c.text)) {
            EXPECT_EQ(c6, ours6 != "fail") << c.text;
        }
        if (c6 && ours6 != "fail") {
            ipv6_address a;
            ASSERT_TRUE(ipv6_address::parse(a, view(c.text)));
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(a.words[i], (pton6.s6_addr[2 * i] << 8) | pton6.s6_addr[2 * i + 1]) << c.text;
            // inet_ntop's (compressed, lower-case) text reads back to the same words.
            char text[INET6_ADDRSTRLEN];
            ASSERT_NE(inet_ntop(AF_INET6, &pton6, text, sizeof text), nullptr);
            EXPECT_EQ(v6_result(text), ours6) << text;
        }
        in_addr pton4;
        const bool c4 = inet_pton(AF_INET, c.text, &pton4) == 1;
        if (!listed(python_v4, c.text)) {
            EXPECT_EQ(c4, ours4) << c.text;
        }
        if (c4 && ours4) {
            EXPECT_EQ(ntohl(pton4.s_addr), v4.value) << c.text;
        }
    }
}

TEST(AddressOracle, ShortFormsMatchInetAton) {
    // inet_aton reads the classic C forms that the non-strict parser accepts; it also ignores what
    // follows a blank and accepts a trailing dot only after four parts, where the parser differs.
    const char* texts[] = {"5060",       "0x7f.1",     "1.2.65535", "1.16777215", "010.0.0.1", "0x7f.0.0.1",
                           "4294967295", "4294967296", "1.2.65536", "08.0.0.1",   "1.2.3.4",   "1.2x"};
    for (const char* t : texts) {
        in_addr aton;
        const bool c = inet_aton(t, &aton) != 0;
        ipv4_address ours;
        const bool o = ipv4_address::parse(ours, view(t), false);
        EXPECT_EQ(c, o) << t;
        if (c && o) {
            EXPECT_EQ(ntohl(aton.s_addr), ours.value) << t;
        }
    }
}

TEST(Ipv4Address, PrintsEveryByteBoundary) {
    const uint32_t values[] = {0, 1, 9, 10, 99, 100, 255, 0x01000000, 0x7F000001, 0xFFFFFFFF, 0xC0000207};
    for (uint32_t v : values) {
        in_addr a;
        a.s_addr = htonl(v);
        char text[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, &a, text, sizeof text), nullptr);
        EXPECT_EQ(v4_result(text, true), text);
        const auto ours = ipv4_address{v}.to_text();
        EXPECT_STREQ(ours.c_str(), text);
    }
}

TEST(AddressText, FixedTextsRefuseGrowthAndAreWipedOnDestruction) {
    zel::network::ipv4_text t;
    EXPECT_EQ(t.size(), 0);
    t.append("255.255.255.255");
    EXPECT_THROW(t.append('x'), zel::exception);

    // The characters are wiped when the text goes.
    alignas(zel::network::ipv6_text) unsigned char storage[sizeof(zel::network::ipv6_text)];
    auto* text = new (storage) zel::network::ipv6_text(ipv6_address{{0x2001, 0xDB8, 0, 0, 0, 0, 0, 1}}.to_text());
    EXPECT_STREQ(text->c_str(), "2001:DB8:0:0:0:0:0:1");
    const auto* chars = reinterpret_cast<const volatile unsigned char*>(text->data());
    std::destroy_at(text);
    for (int i = 0; i <= zel::network::ipv6_text::capacity; ++i) EXPECT_EQ(chars[i], 0) << i;
}

TEST(Address, ParsesEndpoints) {
    struct row {
        const char* text;
        bool strict;
        const char* expected;  // address::to_string of the result, default port 7
    };
    const row rows[] = {
        {"1.2.3.4:80", true, "1.2.3.4:80"},
        {"1.2.3.4:0", true, "1.2.3.4:7"},
        {"1.2.3.4:65536", true, "1.2.3.4:7"},
        {"1.2.3.4:", true, "1.2.3.4:7"},
        {"1.2.3.4:x", true, "1.2.3.4:7"},
        {"[::1]:5060", true, "[0:0:0:0:0:0:0:1]:5060"},
        {"::1", true, "[0:0:0:0:0:0:0:1]:7"},
        {"[::1]", true, "[0:0:0:0:0:0:0:1]:7"},
        {"[2001:db8::1]:5060", true, "[2001:DB8:0:0:0:0:0:1]:5060"},
        {"2001:db8::1", true, "[2001:DB8:0:0:0:0:0:1]:7"},
        {"a:b:c", true, "a:b:c:7"},
        {"[proxy.lan]", true, "proxy.lan:7"},
        {"[proxy.lan]:5070", true, "proxy.lan:5070"},
        {"proxy.lan:5061", true, "proxy.lan:5061"},
        {"proxy.lan:", true, "proxy.lan:7"},
        {":5060", true, ":5060:7"},
        {"[]", true, "(unspecified):7"},
        {"", true, "(unspecified):7"},
        {"5060", true, "5060:7"},
        {"5060", false, "0.0.19.196:7"},
        {"Proxy.LAN", true, "Proxy.LAN:7"},
        {"[1.2.3.4]:9", true, "1.2.3.4:9"},
    };
    for (const row& r : rows) EXPECT_EQ(endpoint_text(address::parse(view(r.text), 7, r.strict)), r.expected) << r.text;

    const address a = address::parse(view("5060"), 0, true);
    EXPECT_EQ(str(a.host), "5060");
    EXPECT_EQ(a.port, 0);
    const address empty = address::parse(view("[]"), 0, true);
    EXPECT_TRUE(empty.host.empty());
    EXPECT_EQ(empty.ipv4.value, 0u);
    EXPECT_TRUE(empty.ipv6.is_unspecified());
}

TEST(Address, ParsesWithOtherSeparatorsAndBrackets) {
    // Square brackets around the address are always removed; the given ones only around a host name.
    const address a = address::parse_with(view("<host>/99"), 1, '/', '<', '>', true);
    EXPECT_EQ(str(a.host), "host");
    EXPECT_EQ(a.port, 99);
    const address b = address::parse_with(view("[::2]/98"), 1, '/', '<', '>', true);
    EXPECT_EQ(endpoint_text(b), "[0:0:0:0:0:0:0:2]:98");
    const address c = address::parse_with(view("<1.2.3.4>"), 1, '/', '<', '>', true);
    EXPECT_EQ(str(c.host), "1.2.3.4");
}

TEST(Address, PrintsItsTexts) {
    address full;
    full.host.assign(view("h"));
    full.ipv4.value = 0xC0000201;
    full.ipv6 = ipv6_address{{0x2001, 0xDB8, 0, 0, 0, 0, 0, 1}};
    full.port = 5060;
    full.server_name.assign(view("never printed"));
    EXPECT_EQ(endpoint_text(full), "h/192.0.2.1/[2001:DB8:0:0:0:0:0:1]:5060");

    address none;
    EXPECT_EQ(endpoint_text(none), "(unspecified)");
    address port_only;
    port_only.port = 80;
    EXPECT_EQ(endpoint_text(port_only), "(unspecified):80");
    address v4_v6;
    v4_v6.ipv4.value = 1;
    v4_v6.ipv6.words[7] = 1;
    EXPECT_EQ(endpoint_text(v4_v6), "0.0.0.1/[0:0:0:0:0:0:0:1]");

    struct row {
        const address* a;
        const char* host_text;
        const char* with_port;
        const char* text;
        const char* text_2;
        const char* bracketed;
    };
    const row rows[] = {
        {&full, "h", "h:5060", "h", "2001:DB8:0:0:0:0:0:1", "[2001:DB8:0:0:0:0:0:1]"},
        {&none, "0.0.0.0", "0.0.0.0", "fb", "fb", "fb"},
        {&port_only, "0.0.0.0", "0.0.0.0:80", "fb", "fb", "fb"},
        {&v4_v6, "[0:0:0:0:0:0:0:1]", "[0:0:0:0:0:0:0:1]", "0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1", "[0:0:0:0:0:0:0:1]"},
    };
    address v4_only;
    v4_only.ipv4.value = 0x0A000001;
    v4_only.port = 1;
    for (const row& r : rows) {
        zel::string s;
        r.a->host_text(s);
        EXPECT_EQ(str(s), r.host_text);
        s.clear();
        r.a->to_string_with_port(s);
        EXPECT_EQ(str(s), r.with_port);
        EXPECT_EQ(str(r.a->address_text(view("fb"))), r.text);
        EXPECT_EQ(str(r.a->address_text_2(view("fb"))), r.text_2);
        EXPECT_EQ(str(r.a->bracketed_address_text(view("fb"))), r.bracketed);
    }
    EXPECT_EQ(str(v4_only.bracketed_address_text(view("fb"))), "10.0.0.1");
    EXPECT_EQ(str(v4_only.address_text(view("fb"))), "10.0.0.1");

    zel::string port;
    zel::network::append_port_text(port, 65535);
    EXPECT_EQ(str(port), "65535");
}

TEST(Address, ComparesAllFieldsOrOnlyTheAddress) {
    address a = address::parse(view("192.0.2.1:5060"), 0, true);
    address b = a;
    EXPECT_TRUE(a == b);
    b.server_name.assign(view("sip.example"));
    EXPECT_FALSE(a == b);
    b = a;
    b.port = 5061;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.same_address(b));

    address v6 = address::parse(view("[2001:db8::1]:1"), 0, true);
    address v6b = address::parse(view("[2001:db8::1]:2"), 0, true);
    EXPECT_TRUE(v6.same_address(v6b));
    EXPECT_FALSE(v6.same_address(a));
    // An empty record is the same as nothing, named hosts included.
    address h1 = address::parse(view("host"), 0, true);
    EXPECT_FALSE(h1.same_address(h1));

    a.swap(v6);
    EXPECT_EQ(endpoint_text(a), "[2001:DB8:0:0:0:0:0:1]:1");
    EXPECT_EQ(endpoint_text(v6), "192.0.2.1:5060");
}

TEST(Address, ConvertsFromAndToSocketAddresses) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(5060);
    mapped.sin6_scope_id = 3;
    inet_pton(AF_INET6, "::ffff:192.0.2.1", &mapped.sin6_addr);
    const address m = address::from_sockaddr(reinterpret_cast<const sockaddr*>(&mapped));
    EXPECT_EQ(m.ipv4.value, 0xC0000201u);
    EXPECT_TRUE(m.ipv6.is_unspecified());
    EXPECT_EQ(m.port, 5060);

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(443);
    inet_pton(AF_INET6, "2001:db8::1", &v6.sin6_addr);
    EXPECT_EQ(endpoint_text(address::from_sockaddr(reinterpret_cast<const sockaddr*>(&v6))),
              "[2001:DB8:0:0:0:0:0:1]:443");

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(80);
    v4.sin_addr.s_addr = htonl(0x7F000001);
    EXPECT_EQ(endpoint_text(address::from_sockaddr(reinterpret_cast<const sockaddr*>(&v4))), "127.0.0.1:80");

    sockaddr_storage other{};
    other.ss_family = AF_UNIX;
    EXPECT_TRUE(address::from_sockaddr(reinterpret_cast<const sockaddr*>(&other)) == address());

    // Back: IPv4 as AF_INET, and as the mapped AF_INET6 form for dual-stack sockets.
    zel::network::socket_address out;
    zel::win::make_sockaddr_in6(m, out);
    ASSERT_EQ(out.family(), AF_INET6);
    EXPECT_EQ(std::memcmp(&reinterpret_cast<const sockaddr_in6*>(out.get())->sin6_addr, &mapped.sin6_addr, 16), 0);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(out.get())->sin6_port, htons(5060));
    zel::win::make_sockaddr_in(m, out);
    ASSERT_EQ(out.family(), AF_INET);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in*>(out.get())->sin_addr.s_addr, htonl(0xC0000201));
}

TEST(Ipv6Address, ConvertsIpv4MappedForms) {
    const ipv6_address m = ipv6_address::from_ipv4_mapped(ipv4_address{0xC0000201});
    EXPECT_EQ(v6_result("::ffff:192.0.2.1"), std::string(m.to_text().c_str()));
    ipv4_address back;
    EXPECT_TRUE(m.to_ipv4_mapped(back));
    EXPECT_EQ(back.value, 0xC0000201u);
    ipv6_address not_mapped = m;
    not_mapped.words[4] = 1;
    back.value = 9;
    EXPECT_FALSE(not_mapped.to_ipv4_mapped(back));
    EXPECT_EQ(back.value, 9u);
}

TEST(PortText, ParsesWholeDecimalTexts) {
    struct row {
        const char* text;
        int port;     // -1: refused
        int nonzero;  // -1: refused
    };
    const row rows[] = {{"0", 0, -1},    {"1", 1, 1},     {"65535", 65535, 65535}, {"65536", -1, -1},  {"", -1, -1},
                        {"80x", -1, -1}, {"+80", 80, 80}, {"-0", 0, -1},           {"000080", 80, 80}, {" 80", -1, -1}};
    for (const row& r : rows) {
        uint16_t p = 12345;
        EXPECT_EQ(zel::network::parse_port(p, view(r.text)) ? p : -1, r.port) << r.text;
        p = 12345;
        EXPECT_EQ(zel::network::parse_nonzero_port(p, view(r.text)) ? p : -1, r.nonzero) << r.text;
    }
    uint32_t v = 0;
    EXPECT_TRUE(zel::parse_uint32_exact(v, view("4294967295")));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_FALSE(zel::parse_uint32_exact(v, view("4294967296")));
    EXPECT_FALSE(zel::parse_uint32_exact(v, view("1 ")));
}

TEST(AddressLogDetails, StoreEndpointTextsAndDiscardedStatementsStayUnwritten) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    const zel::optional<address> remote = address::parse(view("[2001:db8::1]:5060"), 0, true);
    const zel::optional<address> none;
    {
        auto s = zel::incident::debug_general();
        s.append_message(view("kept"));
        s.set_detail_address(view("Address"), address::parse(view("proxy.lan:5061"), 0, true));
        s.set_detail_host_port(view("Remote Address"), view("%{}"), remote);
        s.set_detail_host_port(view("Local Address"), view("at %{}"), none);
    }
    {
        auto s = zel::incident::debug_general();
        s.append_message(view("dropped"));
        s.discard();
    }
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(log.received.size(), 1u);
    const zel::incident::entry& e = *log.received[0];
    EXPECT_EQ(str(e.message), "kept");
    ASSERT_EQ(e.details.size(), 3);
    EXPECT_EQ(std::string(e.details[0].value), "proxy.lan:5061");
    EXPECT_EQ(std::string(e.details[1].value), "[2001:DB8:0:0:0:0:0:1]:5060");
    EXPECT_EQ(std::string(e.details[2].value), "at nullptr");
}

TEST(AddressLogDetails, SocketAddressesAndPrefixesReadAsEndpointTexts) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    auto v4 = [](const char* text, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    };
    auto v6 = [](const char* text, uint16_t port) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return a;
    };
    const sockaddr_in plain = v4("192.0.2.1", 0), dns = v4("192.0.2.53", 53), any4 = v4("0.0.0.0", 0);
    const sockaddr_in6 six = v6("2001:db8::1", 0), mapped = v6("::ffff:192.0.2.1", 0), any6 = v6("::", 0);
    sockaddr_storage other{};
    {
        auto s = zel::incident::debug_general();
        s.append_message(view("m"));
        s.set_detail_sockaddr(view("A"), reinterpret_cast<const sockaddr*>(&plain));
        s.set_detail_sockaddr(view("B"), reinterpret_cast<const sockaddr*>(&dns));
        s.set_detail_sockaddr(view("C"), reinterpret_cast<const sockaddr*>(&six));
        s.set_detail_sockaddr(view("D"), reinterpret_cast<const sockaddr*>(&mapped));
        s.set_detail_sockaddr(view("E"), reinterpret_cast<const sockaddr*>(&other));
        s.set_detail_address_prefix(view("F"), view("%{}"), reinterpret_cast<const sockaddr*>(&any4), 0);
        s.set_detail_address_prefix(view("G"), view("%{}"), reinterpret_cast<const sockaddr*>(&any6), 0);
        s.set_detail_address_prefix(view("H"), view("route <%{x}> here"), reinterpret_cast<const sockaddr*>(&plain),
                                    24);
        // A repeated key keeps its place and takes the last value.
        s.set_detail_sockaddr(view("A"), reinterpret_cast<const sockaddr*>(&dns));
    }
    while (zel::message_loop::run_slice()) {
    }
    ASSERT_EQ(log.received.size(), 1u);
    const zel::incident::entry& e = *log.received[0];
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", "192.0.2.53:53"},          {"B", "192.0.2.53:53"},
        {"C", "[2001:DB8:0:0:0:0:0:1]"}, {"D", "192.0.2.1"},
        {"E", "(unspecified)"},          {"F", "(unspecified)/0"},
        {"G", "(unspecified)/0"},        {"H", "route <192.0.2.1/24> here"},
    };
    ASSERT_EQ(e.details.size(), static_cast<int32_t>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::string(e.details[static_cast<int32_t>(i)].name), expected[i].first);
        EXPECT_EQ(std::string(e.details[static_cast<int32_t>(i)].value), expected[i].second);
    }
}
