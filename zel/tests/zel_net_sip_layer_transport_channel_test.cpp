#include "zel_net_sip_layer_transport_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sip_channel_test_support.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_message_parser.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using zel::test::str;
namespace msg = zel::network::sip::layer::message;

// A channel whose socket work the test does: it writes into `written` while `writable`.
class test_channel final : public channel_base {
public:
    test_channel(transport2& t, auto_ptr<destination_record> r) : channel_base(t, std::move(r)) {
        remote_address_ = current_address();
    }
    void set_local(const char* ip, uint16_t port) { local_address_ = network::address::parse(ip, port, true); }
    void set_public(const char* ip, uint16_t port) { public_address_ = network::address::parse(ip, port, true); }

    bool writable = true;
    std::vector<std::string> written;
    int32_t keep_alives = 0;

protected:
    bool do_send(xml::tree& m) override {
        if (!writable) return false;
        string out;
        prepare_and_serialize(out, auto_ptr<xml::tree>(new xml::tree(m)), local_address());
        written.push_back(str(out));
        return true;
    }
    void send_keep_alive() override { ++keep_alives; }
};

// The first message of the SIP text, with the destination attributes the transport reads.
auto_ptr<xml::tree> sip(const std::string& text, const char* host = "192.0.2.10", const char* port = "5060",
                        const char* transport = "udp") {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    EXPECT_FALSE(q.empty()) << text;
    if (q.empty()) return {};
    auto_ptr<xml::tree> m = std::move(q.pop_front()->message);
    EXPECT_TRUE(m) << text;
    if (!m) return {};
    m->attributes.find_or_insert("host").value = stable_array<char>::intern(host);
    m->attributes.find_or_insert("port").value = stable_array<char>::intern(port);
    m->attributes.find_or_insert("transport").value = stable_array<char>::intern(transport);
    return m;
}

// Adds to the message's Contact-List a Contact whose URI has only the given scheme (none when null) and user.
auto_ptr<xml::tree> with_contact(auto_ptr<xml::tree> m, const char* scheme, const char* user) {
    xml::tree& list = m->nodes.get_or_add("Headers").nodes.get_or_add("Contact-List");
    xml::tree& uri = list.nodes.add(stable_array<char>::intern("Contact")).nodes.add(stable_array<char>::intern("Uri"));
    if (scheme) uri.attributes.find_or_insert("scheme").value = stable_array<char>::intern(scheme);
    uri.attributes.find_or_insert("user").value = stable_array<char>::intern(user);
    return m;
}

std::string request_text(const std::string& method, const std::string& extra_headers = "",
                         const std::string& branch = "z9hG4bK-1") {
    return method + " sip:bob@example.com SIP/2.0\r\n" + "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=" + branch + "\r\n" +
           extra_headers + "To: <sip:bob@example.com>\r\nFrom: <sip:alice@example.com>;tag=1\r\n" +
           "Call-ID: c1\r\nCSeq: 1 " + method + "\r\n\r\n";
}

std::string response_text(const std::string& code, const std::string& method, const std::string& branch,
                          const std::string& extra_headers = "") {
    return "SIP/2.0 " + code + " Reason\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;branch=" + branch + "\r\n" + extra_headers +
           "To: <sip:bob@example.com>;tag=2\r\nFrom: <sip:alice@example.com>;tag=1\r\n" + "Call-ID: c1\r\nCSeq: 1 " +
           method + "\r\n\r\n";
}

bool has_line(const std::string& text, const std::string& line) {
    return text.find("\r\n" + line + "\r\n") != std::string::npos || text.rfind(line + "\r\n", 0) == 0;
}

std::string attr(const xml::tree& t, const char* name) { return str(msg::attribute(t, name)); }

class SipChannel : public zel::test::sip_channel_test {
protected:
    void SetUp() override {
        sip_channel_test::SetUp();
        make_transport();
    }
    void make_transport(transport_layer_settings settings = {}) {
        sip_channel_test::make_transport(
            std::move(settings), [](transport2& t, auto_ptr<destination_record> r, const transport2::channel_request&) {
                return auto_ptr<transport2::channel>(new test_channel(t, std::move(r)));
            });
    }
    // The channel the transport made for the first message sent to a literal address.
    test_channel& channel(int32_t i = 0) { return static_cast<test_channel&>(*transport->channels()[i]); }
    test_channel& open(const char* transport_name = "udp", const char* local = "192.0.2.1") {
        transport->send(sip(request_text("OPTIONS"), "192.0.2.10", "5060", transport_name));
        test_channel& c = channel();
        c.set_local(local, 5070);
        c.written.clear();
        return c;
    }
    // A record of the addresses (all with port 5060) for a channel made by the test.
    auto_ptr<destination_record> record(std::vector<const char*> ips) {
        auto_ptr<destination_record> r(new destination_record(
            destination_name{"", "example.com", ""}, network::address::parse(ips[0], 5060, true), "udp", nullptr));
        for (size_t i = 1; i < ips.size(); ++i) {
            address_entry& e = r->addresses.emplace_back();
            static_cast<network::address&>(e) = network::address::parse(ips[i], 5060, true);
        }
        return r;
    }
};

// ---- sending ----

TEST_F(SipChannel, QueueKeepsOrderDropsEqualMessagesAndPutsRoutingHeadersFirst) {
    test_channel& c = open();
    c.writable = false;
    c.send(sip(request_text("INVITE", "", "z9hG4bK-a")));
    c.send(sip(request_text("INVITE", "", "z9hG4bK-a")));
    c.send(
        sip("MESSAGE sip:b@example.com SIP/2.0\r\nFrom: <sip:a@example.com>;tag=1\r\n"
            "Contact: <sip:a@10.0.0.5>\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-b\r\nTo: <sip:b@example.com>\r\n"
            "Call-ID: c2\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(c.queue_size(), 2);
    c.writable = true;
    c.try_send();
    ASSERT_EQ(c.written.size(), 2u);
    EXPECT_EQ(c.written[0].rfind("INVITE ", 0), 0u);
    const std::string& m = c.written[1];
    const size_t via = m.find("\r\nVia:"), contact = m.find("\r\nContact:"), from = m.find("\r\nFrom:"),
                 to = m.find("\r\nTo:");
    EXPECT_LT(via, contact);
    EXPECT_LT(contact, from);
    EXPECT_LT(from, to);
    EXPECT_EQ(c.queue_size(), 0);
}

TEST_F(SipChannel, OutgoingMessagesAreCompletedForTheirTransport) {
    const struct {
        const char* transport;
        std::string message;
        const char* contact_scheme;  // a Contact with this scheme (none when null) and no host is added
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } cases[] = {
        {"udp",
         "INVITE sip:b@example.com SIP/2.0\r\nVia: SIP/2.0/UDP\r\nMax-Forwards: 10\r\nCall-ID: c\r\n"
         "CSeq: 1 INVITE\r\n\r\n",
         "sip",
         {"Max-Forwards: 70", "Contact: <sip:alice@192.0.2.1:5070>"},
         {"transport=", "alias"}},
        {"tcp",
         "OPTIONS sip:b@example.com SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n",
         nullptr,
         {"Max-Forwards: 70", "Contact: <sip:alice@192.0.2.1:5070;transport=tcp>"},
         {}},
        {"tls",
         "OPTIONS sip:b@example.com SIP/2.0\r\nContact: <sip:alice@example.com>\r\nCall-ID: c\r\n"
         "CSeq: 1 OPTIONS\r\nUser-Agent: \r\n\r\n",
         nullptr,
         {"Contact: <sip:alice@example.com:5070;transport=tcp>", "Contact: <sips:alice@192.0.2.1:5070;transport=tcp>",
          "User-Agent: TestAgent/1"},
         {}},
        {"tls+sip:",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/TLS 10.0.0.5;branch=z9hG4bK-r\r\nCall-ID: c\r\n"
         "CSeq: 1 INVITE\r\nUser-Agent: Kept\r\n\r\n",
         "sip",
         {"Contact: <sip:alice@192.0.2.1:5070;transport=tls>", "User-Agent: Kept",
          "Via: SIP/2.0/TLS 10.0.0.5;branch=z9hG4bK-r"},
         {"Max-Forwards"}},
        {"udp",
         "SIP/2.0 302 Moved\r\nVia: SIP/2.0/UDP 10.0.0.5;branch=z9hG4bK-r\r\nContact: <sip:alice@pbx>\r\n"
         "Call-ID: c\r\nCSeq: 1 INVITE\r\n\r\n",
         nullptr,
         {"Contact: <sip:alice@pbx>"},
         {"5070"}},
    };
    for (const auto& c : cases) {
        make_transport();
        transport->user_agent = "TestAgent/1";
        test_channel& ch = open(c.transport);
        auto_ptr<xml::tree> m = sip(c.message, "192.0.2.10", "5060", c.transport);
        if (c.contact_scheme || c.message.find("OPTIONS") == 0)
            m = with_contact(std::move(m), c.contact_scheme, "alice");
        ch.send(std::move(m));
        ASSERT_EQ(ch.written.size(), 1u) << c.transport;
        for (const std::string& l : c.lines) EXPECT_TRUE(has_line(ch.written[0], l)) << l << "\n" << ch.written[0];
        for (const std::string& a : c.absent)
            EXPECT_EQ(ch.written[0].find(a), std::string::npos) << a << "\n" << ch.written[0];
    }
}

TEST_F(SipChannel, TopViaOfRequestsGetsTransportLocalEndpointAndRport) {
    const struct {
        const char* transport;
        const char* via_in;
        const char* via_out;
    } cases[] = {
        {"udp", "Via: SIP/2.0/UDP\r\n", "Via: SIP/2.0/UDP 192.0.2.1:5070;rport"},
        {"tcp", "Via: SIP/2.0/UDP\r\n", "Via: SIP/2.0/TCP 192.0.2.1:5070;rport;alias"},
        {"udp", "Via: SIP/2.0/UDP pbx.example.com;branch=z9hG4bK-x\r\n",
         "Via: SIP/2.0/UDP pbx.example.com:5070;branch=z9hG4bK-x;rport"},
        {"udp", "Via: SIP/2.0/UDP 10.9.9.9:5999;rport=7\r\n", "Via: SIP/2.0/UDP 10.9.9.9:5999;rport"},
    };
    for (const auto& c : cases) {
        make_transport();
        test_channel& ch = open(c.transport);
        ch.send(sip(std::string("OPTIONS sip:b@example.com SIP/2.0\r\n") + c.via_in +
                        "Call-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
                    "192.0.2.10", "5060", c.transport));
        ASSERT_EQ(ch.written.size(), 1u);
        EXPECT_TRUE(has_line(ch.written[0], c.via_out)) << ch.written[0];
    }
}

TEST_F(SipChannel, AdvertisedAddressReplacesOnlyTheSameFamily) {
    transport->advertised_address_text = "203.0.113.9";
    test_channel& c = open();
    c.send(with_contact(
        sip("OPTIONS sip:b@example.com SIP/2.0\r\nVia: SIP/2.0/UDP\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n\r\n"), "sip",
        "a"));
    ASSERT_EQ(c.written.size(), 1u);
    EXPECT_TRUE(has_line(c.written[0], "Via: SIP/2.0/UDP 203.0.113.9:5070;rport")) << c.written[0];
    EXPECT_TRUE(has_line(c.written[0], "Contact: <sip:a@203.0.113.9:5070>")) << c.written[0];
}

// ---- receiving ----

TEST_F(SipChannel, ReceivedRequestsAreAnnotatedWithTheirSource) {
    const struct {
        const char* source;
        uint16_t port;
        const char* via;
        const char* received;  // null: no received parameter
        const char* rport;
        const char* origin;
    } cases[] = {
        {"192.0.2.7", 5062, "Via: SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-1", "192.0.2.7", "5062",
         "192.0.2.7:5062"},
        {"192.0.2.7", 5062, "Via: SIP/2.0/UDP 192.0.2.7:5062;branch=z9hG4bK-1", nullptr, nullptr, "192.0.2.7:5062"},
        {"192.0.2.7", 5060, "Via: SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-1", "192.0.2.7", nullptr, "192.0.2.7:5060"},
        {"2001:db8::1", 5060, "Via: SIP/2.0/UDP 10.0.0.5;rport;branch=z9hG4bK-1", "2001:DB8:0:0:0:0:0:1", "5060",
         "[2001:DB8:0:0:0:0:0:1]:5060"},
    };
    for (const auto& c : cases) {
        requests.clear();
        test_channel& ch = open();
        std::string text = std::string("BYE sip:a@192.0.2.1 SIP/2.0\r\n") + c.via +
                           "\r\nX-Origin-Address: 6.6.6.6:6\r\nCall-ID: c\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n";
        ch.receive(nullptr, ch.local_address(), network::address::parse(c.source, c.port, true),
                   sip(text, "1.1.1.1", "1", "tcp"));
        pump();
        ASSERT_EQ(requests.size(), 1u) << c.source;
        const xml::tree& m = *requests[0];
        EXPECT_EQ(attr(m, "port"), std::to_string(c.port));
        EXPECT_EQ(attr(m, "transport"), "udp");
        EXPECT_EQ(attr(m, "localhost"), "192.0.2.1");
        EXPECT_EQ(attr(m, "localport"), "5070");
        EXPECT_EQ(str(msg::child(msg::headers_of(m), "X-Origin-Address").data), c.origin);
        const xml::tree& params = msg::child(msg::top_via(m), "Params");
        EXPECT_EQ(msg::has_attribute(params, "received"), c.received != nullptr) << c.via;
        if (c.received) {
            EXPECT_EQ(attr(params, "received"), c.received);
        }
        if (c.rport) {
            EXPECT_EQ(attr(params, "rport"), c.rport);
        }
        EXPECT_EQ(m.nodes.find_next("IdenticalDestinations") >= 0, true);
    }
}

TEST_F(SipChannel, ResponsesGetThePublicAddressUnlessTheViaHasOne) {
    const struct {
        const char* via_params;
        const char* received;
        const char* rport;
    } cases[] = {
        {"", "198.51.100.4", "40000"},
        {";received=10.1.1.1", "198.51.100.4", "40000"},
        {";received=10.1.1.1;rport=1234", "10.1.1.1", "1234"},
    };
    for (const auto& c : cases) {
        responses.clear();
        test_channel& ch = open();
        ch.set_public("198.51.100.4", 40000);
        const network::address pub = ch.public_address();
        ch.receive(&pub, ch.local_address(), ch.remote_address(),
                   sip(response_text("200", "REGISTER", std::string("z9hG4bK-9") + c.via_params)));
        pump();
        ASSERT_EQ(responses.size(), 1u);
        const xml::tree& params = msg::child(msg::top_via(*responses[0]), "Params");
        EXPECT_EQ(attr(params, "received"), c.received);
        EXPECT_EQ(attr(params, "rport"), c.rport);
    }
}

TEST_F(SipChannel, FailureAnswersEndTheChannelOnlyForItsOwnRegister) {
    const struct {
        const char* code;
        const char* method;
        bool own_branch;
        bool handed_up;
        bool channel_ends;
    } cases[] = {
        {"503", "REGISTER", true, false, true},  {"408", "REGISTER", true, false, true},
        {"503", "REGISTER", false, true, false}, {"408", "REGISTER", false, false, false},
        {"503", "INVITE", true, true, false},    {"408", "INVITE", false, false, false},
        {"200", "REGISTER", true, true, false},
    };
    for (const auto& c : cases) {
        make_transport();
        responses.clear();
        errors.clear();
        test_channel& ch = open();
        ch.send(sip(request_text("REGISTER", "", "z9hG4bK-reg")));
        ch.receive(nullptr, ch.local_address(), ch.remote_address(),
                   sip(response_text(c.code, c.method, c.own_branch ? "z9hG4bK-reg" : "z9hG4bK-forged")));
        pump();
        EXPECT_EQ(responses.size(), c.handed_up ? 1u : 0u) << c.code << " " << c.method << " " << c.own_branch;
        EXPECT_EQ(transport->channels().empty(), c.channel_ends) << c.code << " " << c.method;
        if (c.channel_ends) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find("Transport Disconnected"), std::string::npos) << errors[0];
            EXPECT_TRUE(shared.recently_failed(network::address::parse("192.0.2.10", 5060, true), 1000000));
        }
    }
}

// ---- liveness and addresses ----

TEST_F(SipChannel, DeadChannelNeedsTwoUnansweredRequestsFor41Seconds) {
    test_channel& c = open();
    // The OPTIONS that opened the channel is outstanding since 0 s.
    zel::test::fake_clock::advance_ms(60000);
    c.keep_alive_tick(1, 100);
    pump();
    EXPECT_TRUE(errors.empty()) << "one request never makes the channel dead";
    c.send(sip(request_text("ACK", "", "z9hG4bK-ack")));
    pump();
    EXPECT_TRUE(errors.empty()) << "ACK is not counted";
    EXPECT_EQ(c.outstanding_requests(), 1u);
    c.send(sip(request_text("INFO", "", "z9hG4bK-2")));
    pump();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Transport Dead Channel"), std::string::npos) << errors[0];
}

TEST_F(SipChannel, KeepAliveFollowsOnlyAnIdlePeriod) {
    const struct {
        int32_t per;
        int32_t ticks;
        int32_t expected;
    } cases[] = {{10, 9, 0}, {10, 10, 1}, {1, 3, 3}};
    for (const auto& k : cases) {
        make_transport();
        test_channel& c = open();
        for (int32_t i = 0; i < k.ticks; ++i) c.keep_alive_tick(1, k.per);
        EXPECT_EQ(c.keep_alives, k.expected) << k.per << " " << k.ticks;
    }
}

TEST_F(SipChannel, FailuresRotateThroughTheAddressesAndBanThem) {
    test_channel c(*transport, record({"192.0.2.1", "192.0.2.2", "192.0.2.3"}));
    EXPECT_EQ(c.alternatives_left(), 2);
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
        const bool switched = c.fail_current_and_select_alternative_address();
        order.push_back(str(c.current_address().ipv4.to_text()) + (switched ? "" : " (none)"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"192.0.2.2", "192.0.2.3", "192.0.2.3 (none)"}));
    EXPECT_FALSE(c.has_ipv6_alternative());

    // A channel built later starts with the address that is not banned, then the banned ones, oldest first.
    const int64_t now = zel::message_loop::now_us() / 1000;
    shared.record_failed_address(network::address::parse("198.51.100.1", 5060, true), now - 1000);
    shared.record_failed_address(network::address::parse("198.51.100.2", 5060, true), now - 5000);
    test_channel later(*transport, record({"198.51.100.1", "198.51.100.2", "198.51.100.3"}));
    std::vector<std::string> ordered;
    for (const address_entry& e : later.record_addresses()) ordered.push_back(str(e.ipv4.to_text()));
    EXPECT_EQ(ordered, (std::vector<std::string>{"198.51.100.3", "198.51.100.2", "198.51.100.1"}));

    shared.record_failed_address(network::address::parse("198.51.100.3", 5060, true), now);
    test_channel all_banned(*transport, record({"198.51.100.1", "198.51.100.2", "198.51.100.3"}));
    EXPECT_EQ(str(all_banned.current_address().ipv4.to_text()), "198.51.100.2");
}

TEST_F(SipChannel, DesiredLocalAddressKeepsTheRemoteFamily) {
    test_channel c(*transport, record({"192.0.2.1"}));
    network::address both = network::address::parse("192.0.2.99", 5070, true);
    network::ipv6_address::parse(both.ipv6, "2001:db8::99");
    const network::address adjusted = c.adjust_desired_local_ip_address_if_necessary(both);
    EXPECT_EQ(str(adjusted.ipv4.to_text()), "192.0.2.99");
    EXPECT_TRUE(adjusted.ipv6.is_unspecified());
    EXPECT_EQ(adjusted.port, 5070);
}

TEST_F(SipChannel, DestroyingTheChannelDropsItsQueuedReports) {
    test_channel& c = open();
    error_stack e;
    e.push(1, network::sip::error::domain(), location::current());
    c.post_error(std::move(e));
    transport.reset();
    pump();
    EXPECT_TRUE(errors.empty());
}

}  // namespace
