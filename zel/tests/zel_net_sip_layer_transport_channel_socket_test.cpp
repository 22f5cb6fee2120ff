#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "network_namespace.h"
#include "shared_test_data.h"
#include "sip_channel_test_support.h"
#include "temp_folder.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_transport_channel_stream.h"
#include "zel_net_sip_layer_transport_channel_udp.h"

// The UDP and stream channels over real sockets on 127.0.0.1, with plain kernel sockets of the test as the
// SIP and STUN peers.

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
using zel::test::fd_guard;
using zel::test::str;
namespace stun = zel::network::stun;
namespace msg = zel::network::sip::layer::message;

std::string options_request(const std::string& branch = "z9hG4bK-opt") {
    return "OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=" + branch +
           "\r\nTo: <sip:peer@127.0.0.1>\r\nFrom: <sip:me@127.0.0.1>;tag=1\r\nCall-ID: o1\r\nCSeq: 1 OPTIONS\r\n";
}

// The message the transaction layer would hand over: a tree with the destination in its root attributes.
auto_ptr<xml::tree> outgoing(const std::string& head, uint16_t port, const char* transport) {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    const std::string text = head + "\r\n";
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    auto_ptr<xml::tree> m = std::move(q.pop_front()->message);
    m->nodes.get_or_add("Headers").nodes.remove_named("Content-Length");
    m->attributes.find_or_insert("host").value = stable_array<char>::intern("127.0.0.1");
    m->attributes.find_or_insert("port").value = stable_array<char>::unpooled(std::to_string(port).c_str());
    m->attributes.find_or_insert("transport").value = stable_array<char>::intern(transport);
    return m;
}

std::string response_to(const std::string& request, const std::string& code = "200 OK",
                        const std::string& extra = "Content-Length: 0\r\n") {
    std::string via;
    const size_t at = request.find("\r\nVia: ");
    if (at != std::string::npos) via = request.substr(at + 2, request.find("\r\n", at + 2) - at - 2);
    return "SIP/2.0 " + code + "\r\n" + via +
           "\r\nTo: <sip:peer@127.0.0.1>;tag=9\r\nFrom: <sip:me@127.0.0.1>;tag=1\r\n" +
           "Call-ID: o1\r\nCSeq: 1 OPTIONS\r\n" + extra + "\r\n";
}

fd_guard udp_on(const char* ip) {
    fd_guard s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    return s;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

class SipSocketChannel : public zel::test::sip_channel_test {
protected:
    void SetUp() override {
        sip_channel_test::SetUp();
        install_default_channel_classes();
        make_transport();
    }

    // The next datagram of the peer, read while the loop runs; its sender in `from`.
    std::string next_datagram(int fd, sockaddr_in* from = nullptr) {
        EXPECT_TRUE(pump_until([&] { return readable(fd); }));
        char buffer[65536];
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        const ssize_t got = ::recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &n);
        if (from) *from = a;
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }
    static void send_to(int fd, const sockaddr_in& to, const std::string& bytes) {
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
    udp_channel2& udp() { return static_cast<udp_channel2&>(*transport->channels()[0]); }
};

// ---- UDP ----

TEST_F(SipSocketChannel, UdpRequestAndResponseTravelAsDatagrams) {
    fd_guard peer = udp_on("127.0.0.1");
    transport->send(outgoing(options_request(), zel::test::port_of(peer.fd), "udp"));
    sockaddr_in channel_at{};
    const std::string request = next_datagram(peer.fd, &channel_at);
    EXPECT_EQ(request.rfind("OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nVia: SIP/2.0/UDP 127.0.0.1:"), std::string::npos) << request;
    EXPECT_NE(request.find(";branch=z9hG4bK-opt;rport\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nMax-Forwards: 70\r\n"), std::string::npos);

    // An unknown sender is dropped; the peer's answer and its byte-identical repetition are delivered.
    fd_guard stranger = udp_on("127.0.0.2");
    send_to(stranger.fd, channel_at, response_to(request, "200 Stranger"));
    const std::string answer = response_to(request);
    send_to(peer.fd, channel_at, answer);
    send_to(peer.fd, channel_at, answer);
    ASSERT_TRUE(pump_until([&] { return responses.size() == 2; }));
    for (const auto& r : responses) {
        EXPECT_EQ(str(msg::attribute(*r, "phrase")), "OK");
        EXPECT_EQ(str(msg::attribute(*r, "host")), "127.0.0.1");
        EXPECT_EQ(str(msg::attribute(*r, "transport")), "udp");
    }
    EXPECT_EQ(logged("Ignoring message from an unknown address.").size(), 1u);

    // The server's address from another port is known: a request from it is annotated and handed up.
    fd_guard other_port = udp_on("127.0.0.1");
    send_to(other_port.fd, channel_at,
            "BYE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.5:5060;rport;branch=z9hG4bK-bye\r\n"
            "To: <sip:me@127.0.0.1>;tag=1\r\nFrom: <sip:peer@127.0.0.1>;tag=9\r\nCall-ID: o1\r\nCSeq: 2 BYE\r\n"
            "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(pump_until([&] { return requests.size() == 1; }));
    const xml::tree& params = msg::child(msg::top_via(*requests[0]), "Params");
    EXPECT_EQ(str(msg::attribute(params, "received")), "127.0.0.1");
    EXPECT_EQ(str(msg::attribute(params, "rport")), std::to_string(zel::test::port_of(other_port.fd)));
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipSocketChannel, UdpBusyLocalPortIsGivenUpForAnyPort) {
    fd_guard busy = udp_on("127.0.0.1");
    transport_layer_settings settings;
    settings.local_address = zel::test::loopback(zel::test::port_of(busy.fd));
    make_transport(std::move(settings));
    fd_guard peer = udp_on("127.0.0.1");
    transport->send(outgoing(options_request(), zel::test::port_of(peer.fd), "udp"));
    sockaddr_in channel_at{};
    EXPECT_EQ(next_datagram(peer.fd, &channel_at).rfind("OPTIONS ", 0), 0u);
    EXPECT_NE(ntohs(channel_at.sin_port), zel::test::port_of(busy.fd));
    EXPECT_EQ(udp().local_address().port, ntohs(channel_at.sin_port));
    EXPECT_EQ(logged("\nStarting socket.").size(), 2u) << "the bind on the busy port, then one on any port";
    EXPECT_TRUE(errors.empty());
}

TEST_F(SipSocketChannel, UdpReceiveBufferGrowsAfterFullReads) {
    fd_guard peer = udp_on("127.0.0.1");
    transport->send(outgoing(options_request(), zel::test::port_of(peer.fd), "udp"));
    sockaddr_in channel_at{};
    next_datagram(peer.fd, &channel_at);
    const int32_t expected[] = {3072, 4608, 6912, 8192, 8192};
    for (int32_t want : expected) {
        send_to(peer.fd, channel_at, std::string(static_cast<size_t>(udp().receive_capacity()), 'x'));
        ASSERT_TRUE(pump_until([&] { return udp().receive_capacity() == want; })) << want;
    }
}

// A Binding answer to the request in `bytes`, mapping to `mapped`; the FINGERPRINT spoiled when asked.
std::string binding_answer(const std::string& bytes, const char* mapped_ip, uint16_t mapped_port,
                           bool spoil_fingerprint = false, const network::address* changed = nullptr) {
    stun::message request;
    byte_array integrity;
    EXPECT_TRUE(stun::message::parse(request, integrity, reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size())));
    stun::message answer;
    answer.message_class = stun::message_class::success;
    answer.method = stun::method::binding;
    answer.transaction_id = request.transaction_id;
    network::address mapped = network::address::parse(mapped_ip, mapped_port, true);
    mapped.port = mapped_port;
    stun::xor_address(mapped, answer.cookie_and_id());
    stun::set_attribute(answer.attributes, stun::attribute_type::xor_mapped_address,
                        [&](stun::attribute_slot s) { stun::write_address_attribute(answer.attributes, s, mapped); });
    if (changed) {
        stun::set_attribute(answer.attributes, stun::attribute_type::changed_address, [&](stun::attribute_slot s) {
            stun::write_address_attribute(answer.attributes, s, *changed);
        });
    }
    byte_array out;
    stun::message::serialize_plain(answer, out, true);
    if (spoil_fingerprint) out[out.size() - 1] ^= 1;
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.size()));
}

TEST_F(SipSocketChannel, StunKeepAlivesLearnTheMappingAndRefuseStaleOrForgedAnswers) {
    std::vector<auto_ptr<abstract_transport::channel_addresses_info>> announced;
    transport->channel_addresses_callback = [&](auto_ptr<abstract_transport::channel_addresses_info> i) {
        announced.push_back(std::move(i));
    };
    fd_guard peer = udp_on("127.0.0.1");
    transport->send(outgoing(options_request(), zel::test::port_of(peer.fd), "udp"));
    sockaddr_in channel_at{};
    next_datagram(peer.fd, &channel_at);

    // Each keep-alive pass is one 28-byte Binding request with a transaction id of its own.
    std::vector<std::string> passes;
    for (int i = 0; i < 6; ++i) {
        udp().keep_alive_tick(1, 1);
        passes.push_back(next_datagram(peer.fd));
        ASSERT_EQ(passes.back().size(), 28u);
    }
    EXPECT_NE(passes[4].substr(8, 12), passes[5].substr(8, 12));

    const struct {
        const char* what;
        std::string answer;
        const char* public_ip;  // expected afterwards; null: still unset
    } cases[] = {
        {"an answer to a pass long gone", binding_answer(passes[0], "203.0.113.5", 40000), nullptr},
        {"a forged FINGERPRINT", binding_answer(passes[5], "203.0.113.5", 40000, true), nullptr},
        {"a fresh answer", binding_answer(passes[5], "203.0.113.5", 40000), "203.0.113.5"},
        {"the same mapping again", binding_answer(passes[4], "203.0.113.5", 40000), "203.0.113.5"},
    };
    for (const auto& c : cases) {
        send_to(peer.fd, channel_at, c.answer);
        // A SIP answer behind it shows that the datagram before it was read.
        const size_t before = responses.size();
        send_to(peer.fd, channel_at, response_to(options_request()));
        ASSERT_TRUE(pump_until([&] { return responses.size() == before + 1; })) << c.what;
        const network::address& pub = udp().public_address();
        if (c.public_ip) {
            EXPECT_EQ(str(pub.ipv4.to_text()), c.public_ip) << c.what;
            EXPECT_EQ(pub.port, 40000) << c.what;
        } else {
            EXPECT_EQ(pub.ipv4.value, 0u) << c.what;
        }
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(announced.empty());

    // A new mapping from the same source ends the channel.
    send_to(peer.fd, channel_at, binding_answer(passes[5], "203.0.113.5", 40001));
    ASSERT_TRUE(pump_until([&] { return errors.size() == 1; }));
    EXPECT_NE(errors[0].find("Transport Disconnected (Detected change in mapped address.)"), std::string::npos)
        << errors[0];
    EXPECT_TRUE(transport->channels().empty());
}

// With pings to all known addresses every keep-alive pass also sends a Binding request to each other
// address of the destination; without, only the current address is pinged.
TEST_F(SipSocketChannel, KeepAlivePassesPingTheOtherAddressesWhenAsked) {
    for (const bool all : {false, true}) {
        transport_layer_settings settings;
        settings.keep_alive_all_addresses = all;
        make_transport(std::move(settings));
        fd_guard current = udp_on("127.0.0.1");
        fd_guard other = udp_on("127.0.0.1");
        auto_ptr<destination_record> r(new destination_record(destination_name{"", "example.com", ""},
                                                              zel::test::loopback(zel::test::port_of(current.fd)),
                                                              "udp", nullptr));
        static_cast<network::address&>(r->addresses.emplace_back()) = zel::test::loopback(zel::test::port_of(other.fd));
        udp_channel2 c(*transport, *hub, std::move(r), network::address(), false);
        c.send(outgoing(options_request(), zel::test::port_of(current.fd), "udp"));
        EXPECT_EQ(next_datagram(current.fd).rfind("OPTIONS ", 0), 0u) << all;
        for (int pass = 0; pass < 2; ++pass) {
            c.keep_alive_tick(1, 1);
            EXPECT_EQ(next_datagram(current.fd).size(), 28u) << all;
            // The other address is written after the current one, so it has its ping by now.
            if (all) {
                const std::string ping = next_datagram(other.fd);
                stun::message m;
                byte_array integrity;
                ASSERT_TRUE(stun::message::parse(m, integrity, reinterpret_cast<const unsigned char*>(ping.data()),
                                                 static_cast<int32_t>(ping.size())));
                EXPECT_EQ(m.method, stun::method::binding);
                EXPECT_EQ(m.message_class, stun::message_class::request);
            }
            EXPECT_FALSE(readable(other.fd)) << all << " pass " << pass;
        }
        EXPECT_TRUE(errors.empty()) << all;
    }
}

TEST_F(SipSocketChannel, RegisteredUdpSocketOutlivesItsChannelInTheMortuary) {
    const struct {
        const char* expires;
        int64_t deadline;  // seconds of the loop clock; 0: none
    } cases[] = {{"3600", 1000 + 7200}, {"3600x", 0}, {"", 0}};
    for (const auto& c : cases) {
        transport_layer_settings settings;
        settings.keep_registered_udp_socket = true;
        make_transport(std::move(settings));
        fd_guard peer = udp_on("127.0.0.1");
        std::string text =
            "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-m\r\n"
            "To: <sip:me@127.0.0.1>\r\nFrom: <sip:me@127.0.0.1>;tag=1\r\nCall-ID: m1\r\n"
            "CSeq: 1 REGISTER\r\n";
        if (*c.expires) text += std::string("Expires: ") + c.expires + "\r\n";
        transport->send(outgoing(text, zel::test::port_of(peer.fd), "udp"));
        next_datagram(peer.fd);
        EXPECT_EQ(udp().mortuary_deadline(), c.deadline) << c.expires;
        transport->network_parameters_changed();
        EXPECT_EQ(shared.mortuary().waiting(), c.deadline ? 1 : 0) << c.expires;
        if (!c.deadline) continue;
        zel::test::fake_clock::advance_ms(7199 * 1000);
        shared.mortuary().tick();
        EXPECT_EQ(shared.mortuary().waiting(), 1) << "kept until the registration has run out twice";
        zel::test::fake_clock::advance_ms(2 * 1000);
        shared.mortuary().tick();
        EXPECT_EQ(shared.mortuary().waiting(), 0);
    }
}

// With a STUN server the channel first runs its start-up passes, 200 ms apart on the loop clock, and
// writes the first SIP message after them.
class SipStunStartUp : public SipSocketChannel {
protected:
    // Starts a channel to the SIP peer with the STUN server at `server`; returns once the first pass went out.
    void start(const network::address& server, bool ignore_symmetric_nat = false) {
        transport_layer_settings settings;
        settings.stun_server = server;
        settings.ignore_symmetric_nat = ignore_symmetric_nat;
        make_transport(std::move(settings));
        transport->channel_addresses_callback = [this](auto_ptr<abstract_transport::channel_addresses_info> i) {
            announced.push_back(std::move(i));
        };
        transport->send(outgoing(options_request(), zel::test::port_of(sip_peer.fd), "udp"));
        first_pass = next_datagram(sip_peer.fd, &channel_at);
    }
    // One more 200 ms on the loop clock.
    void tick() {
        zel::test::fake_clock::advance_ms(udp_channel2::start_pass_interval_ms);
        pump();
    }

    fd_guard sip_peer = udp_on("127.0.0.1");
    sockaddr_in channel_at{};
    std::string first_pass;
    std::vector<auto_ptr<abstract_transport::channel_addresses_info>> announced;
};

TEST_F(SipStunStartUp, CoturnGivesTheMappedAddressBeforeTheFirstMessage) {
    if (::access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is not installed";
    zel::test::temp_folder folder;
    uint16_t port;
    {
        fd_guard probe = udp_on("127.0.0.1");
        port = zel::test::port_of(probe.fd);
    }
    zel::test::background_program coturn({"/usr/bin/turnserver", "-n", "--stun-only", "--fingerprint", "--no-cli",
                                          "--no-tls", "--no-dtls", "-L", "127.0.0.1", "-p", std::to_string(port),
                                          "--pidfile", folder / "turn.pid"});
    ASSERT_TRUE(coturn.started());
    // Ready once it answers a Binding request of the test.
    bool up = false;
    {
        fd_guard probe = udp_on("127.0.0.1");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        const std::string request("\x00\x01\x00\x00\x21\x12\xA4\x42probe-id-012", 20);
        for (int i = 0; i < 100 && !up; ++i) {
            send_to(probe.fd, to, request);
            pollfd p{probe.fd, POLLIN, 0};
            up = ::poll(&p, 1, 50) == 1;
        }
    }
    ASSERT_TRUE(up) << "coturn did not answer";
    start(zel::test::loopback(port));
    EXPECT_EQ(first_pass.size(), 28u);
    ASSERT_TRUE(pump_until([&] { return udp().public_address().port != 0; }));
    EXPECT_EQ(str(udp().public_address().ipv4.to_text()), "127.0.0.1");
    EXPECT_EQ(udp().public_address().port, ntohs(channel_at.sin_port));
    EXPECT_FALSE(announced.empty());
    // The SIP peer does not answer STUN: the message waits for the end of the passes.
    for (int pass = 2; pass <= 4; ++pass) {
        tick();
        EXPECT_EQ(udp().stun_info().start_passes, pass);
        EXPECT_EQ(next_datagram(sip_peer.fd).size(), 28u) << pass;
    }
    tick();
    const std::string request = next_datagram(sip_peer.fd);
    EXPECT_EQ(request.rfind("OPTIONS ", 0), 0u) << request;
    EXPECT_EQ(udp().stun_info().start_passes, udp_channel2::start_passes_done);
}

TEST_F(SipStunStartUp, ChangedAddressTestFindsSymmetricNat) {
    const struct {
        const char* what;
        uint16_t second_mapped_port;  // 0: the changed address is the server's own
        bool symmetric;
    } cases[] = {
        {"same mapping from the changed address", 40000, false},
        {"another mapping from the changed address", 40002, true},
        {"changed address equal to the server", 0, false},
    };
    for (const auto& c : cases) {
        announced.clear();
        fd_guard server = udp_on("127.0.0.1");
        fd_guard changed = udp_on("127.0.0.2");
        start(zel::test::loopback(zel::test::port_of(server.fd)));
        pump();
        const size_t at_start = announced.size();  // the socket became ready
        network::address changed_at = zel::test::loopback(zel::test::port_of(server.fd));
        if (c.second_mapped_port) {
            changed_at = network::address::parse("127.0.0.2", 0, true);
            changed_at.port = zel::test::port_of(changed.fd);
        }
        sockaddr_in from{};
        const std::string asked = next_datagram(server.fd, &from);
        send_to(server.fd, from, binding_answer(asked, "203.0.113.5", 40000, false, &changed_at));
        ASSERT_TRUE(pump_until([&] { return udp().public_address().port != 0; })) << c.what;
        if (!c.second_mapped_port) {
            pump();
            EXPECT_EQ(announced.size(), at_start + 1) << c.what;
            continue;
        }
        EXPECT_EQ(announced.size(), at_start) << c.what;
        tick();
        const std::string again = next_datagram(changed.fd, &from);
        send_to(changed.fd, from, binding_answer(again, "203.0.113.5", c.second_mapped_port));
        ASSERT_TRUE(pump_until([&] { return udp().stun_info().changed_server.port == 0; })) << c.what;
        pump();
        EXPECT_EQ(udp().public_address().port == 0, c.symmetric) << c.what;
        EXPECT_EQ(udp().stun_info().server.port == 0, c.symmetric) << c.what;
        EXPECT_EQ(announced.size(), at_start + (c.symmetric ? 0 : 1)) << c.what;
    }
}

// ---- streams ----

// Run over the hub's connection (true) and over a high-level stream socket (false).
class SipStreamChannel : public SipSocketChannel, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SipSocketChannel::SetUp();
        transport_layer_settings settings;
        settings.stream_channel_over_connection = GetParam();
        make_transport(std::move(settings));
    }
    // Sends OPTIONS over TCP to the listener and returns the accepted connection with the request read.
    fd_guard connect_and_read(fd_guard& listener, std::string& request) {
        transport->send(outgoing(options_request(), zel::test::port_of(listener.fd), "tcp"));
        fd_guard conn;
        EXPECT_TRUE(pump_until([&] { return readable(listener.fd); }));
        conn = fd_guard(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        EXPECT_TRUE(pump_until([&] { return readable(conn.fd); }));
        char buffer[65536];
        const ssize_t n = ::recv(conn.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        request.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        return conn;
    }
    static void write_all(int fd, const std::string& bytes) {
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
};

TEST_P(SipStreamChannel, FramesMessagesAcrossAndWithinSegments) {
    fd_guard listener = zel::test::bound(SOCK_STREAM);
    std::string request;
    fd_guard conn = connect_and_read(listener, request);
    EXPECT_EQ(request.rfind("OPTIONS sip:peer@127.0.0.1 SIP/2.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nVia: SIP/2.0/TCP 127.0.0.1:"), std::string::npos) << request;
    EXPECT_NE(request.find(";branch=z9hG4bK-opt;rport;alias\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);

    const std::string one = response_to(request, "200 One");
    const std::string two = response_to(request, "200 Two", "Content-Length: 4\r\n") + "body";
    // A keep-alive, two messages in one segment with the second one split, then the rest.
    write_all(conn.fd, "\r\n\r\n" + one + two.substr(0, 20));
    ASSERT_TRUE(pump_until([&] { return responses.size() == 1; }));
    write_all(conn.fd, two.substr(20));
    ASSERT_TRUE(pump_until([&] { return responses.size() == 2; }));
    EXPECT_EQ(str(msg::attribute(*responses[0], "phrase")), "One");
    EXPECT_EQ(str(msg::attribute(*responses[1], "phrase")), "Two");
    EXPECT_EQ(str(msg::child(*responses[1], "Body").data), "body");
    EXPECT_EQ(str(msg::attribute(*responses[1], "transport")), "tcp");

    // The channel's own keep-alive is CR LF CR LF.
    transport->channels()[0]->keep_alive_tick(1, 1);
    ASSERT_TRUE(pump_until([&] { return readable(conn.fd); }));
    EXPECT_EQ(zel::test::drain(conn.fd, 4), "\r\n\r\n");
    EXPECT_TRUE(errors.empty());
}

TEST_P(SipStreamChannel, IllFormedStreamsEndTheChannelWithProtocolViolation) {
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"no Content-Length",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK-opt\r\nCSeq: 1 OPTIONS\r\n\r\n"},
        {"a Content-Length that is not a number",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK-opt\r\nContent-Length: 1x\r\n\r\n"},
        {"an oversized header block", "SIP/2.0 200 OK\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n"},
        {"a body over the cap, refused before it arrives",
         "SIP/2.0 200 OK\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK-opt\r\nContent-Length: " +
             std::to_string(msg::parser::default_max_body_size + 1) + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        errors.clear();
        responses.clear();
        fd_guard listener = zel::test::bound(SOCK_STREAM);
        std::string request;
        fd_guard conn = connect_and_read(listener, request);
        write_all(conn.fd, c.bytes);
        ASSERT_TRUE(pump_until([&] { return errors.size() == 1; })) << c.what;
        EXPECT_NE(errors[0].find("Protocol Violation"), std::string::npos) << c.what << ": " << errors[0];
        EXPECT_TRUE(responses.empty()) << c.what;
        EXPECT_TRUE(transport->channels().empty()) << c.what;
    }
    EXPECT_EQ(logged("Received ill-formed message; disconnecting.").size(), std::size(cases));
}

TEST_P(SipStreamChannel, PeerCloseBansTheAddressAndReportsDisconnected) {
    fd_guard listener = zel::test::bound(SOCK_STREAM);
    std::string request;
    fd_guard conn = connect_and_read(listener, request);
    conn = fd_guard();
    ASSERT_TRUE(pump_until([&] { return errors.size() == 1; }));
    EXPECT_NE(errors[0].find("Transport Disconnected"), std::string::npos) << errors[0];
    network::address target = zel::test::loopback(zel::test::port_of(listener.fd));
    EXPECT_TRUE(shared.recently_failed(target, zel::message_loop::now_us() / 1000));
}

TEST_P(SipStreamChannel, RefusedConnectReportsCannotConnect) {
    uint16_t closed_port;
    {
        fd_guard gone = zel::test::bound(SOCK_STREAM);
        closed_port = zel::test::port_of(gone.fd);
    }
    transport->send(outgoing(options_request(), closed_port, "tcp"));
    ASSERT_TRUE(pump_until([&] { return errors.size() == 1; }));
    EXPECT_NE(errors[0].find("Cannot Connect"), std::string::npos) << errors[0];
}

TEST_P(SipStreamChannel, RefusedConnectMovesOnToTheNextAddressSilently) {
    uint16_t closed_port;
    {
        fd_guard gone = zel::test::bound(SOCK_STREAM);
        closed_port = zel::test::port_of(gone.fd);
    }
    fd_guard listener = zel::test::bound(SOCK_STREAM);
    auto_ptr<destination_record> r(new destination_record(destination_name{"", "example.com", ""},
                                                          zel::test::loopback(closed_port), "tcp", nullptr));
    address_entry& second = r->addresses.emplace_back();
    static_cast<network::address&>(second) = zel::test::loopback(zel::test::port_of(listener.fd));
    auto_ptr<stream_channel_base> c;
    if (GetParam())
        c = auto_ptr<stream_channel_base>(
            new stream_channel1(*transport, *hub, std::move(r), 2, network::address(), false));
    else
        c = auto_ptr<stream_channel_base>(
            new stream_channel2(*transport, *hub, std::move(r), 2, network::address(), false));
    c->send(outgoing(options_request(), closed_port, "tcp"));
    ASSERT_TRUE(pump_until([&] { return readable(listener.fd); }));
    fd_guard conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(pump_until([&] { return readable(conn.fd); }));
    EXPECT_EQ(zel::test::drain(conn.fd, 10).rfind("OPTIONS ", 0), 0u);
    EXPECT_EQ(c->remote_address().port, zel::test::port_of(listener.fd));
    EXPECT_EQ(c->alternatives_left(), 0);
    EXPECT_TRUE(shared.recently_failed(zel::test::loopback(closed_port), zel::message_loop::now_us() / 1000));
    pump();
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Classes, SipStreamChannel, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "OverConnection" : "OverStreamSocket");
});

// ---- kamailio ----

// kamailio on its own loopback port, without authentication: it answers OPTIONS to itself with 200
// "Keepalive" and accepts REGISTER, both only after its sanity_check() accepted the message.
// With authentication (true) REGISTER is challenged; OPTIONS never is. With `with_tls` it also listens for
// TLS with a fresh self-signed certificate for localhost and 127.0.0.1, which the hub then trusts.
class SipKamailio : public SipSocketChannel, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        SipSocketChannel::SetUp();
        const std::string cfg = zel::test::shared_test_data_path("../peers/kamailio/kamailio.cfg");
        if (::access("/usr/sbin/kamailio", X_OK) != 0 || ::access(cfg.c_str(), R_OK) != 0)
            GTEST_SKIP() << "kamailio is not installed";
        port = free_port();
        std::vector<std::string> arguments{"/usr/sbin/kamailio",
                                           "-f",
                                           cfg,
                                           "-DD",
                                           "-E",
                                           "-n",
                                           "1",
                                           "-Y",
                                           folder.path(),
                                           "-A",
                                           "SIP_PORT=" + std::to_string(port)};
        if (GetParam()) arguments.insert(arguments.end(), {"-A", "WITH_AUTH"});
        if (with_tls) {
            if (::access("/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so", R_OK) != 0)
                GTEST_SKIP() << "kamailio-tls-modules is not installed";
            ASSERT_NO_FATAL_FAILURE(prepare_tls(arguments));
        }
        kamailio.emplace(arguments);
        ASSERT_TRUE(kamailio->started());
        // Ready once its stream listeners accept (the UDP socket is bound before them).
        ASSERT_TRUE(accepting(port)) << "kamailio did not start\n" << zel::test::read_file(folder / "kamailio.log");
        if (with_tls) {
            ASSERT_TRUE(accepting(tls_port)) << "kamailio did not start TLS\n"
                                             << zel::test::read_file(folder / "kamailio.log");
        }
    }
    void TearDown() override {
        kamailio.reset();
        SipSocketChannel::TearDown();
        if (saved_bundle)
            ::setenv("SSL_CERT_FILE", saved_bundle->c_str(), 1);
        else if (with_tls)
            ::unsetenv("SSL_CERT_FILE");
    }
    static uint16_t free_port() {
        fd_guard probe = zel::test::bound(SOCK_STREAM);
        return zel::test::port_of(probe.fd);
    }
    static bool accepting(uint16_t at) {
        for (int i = 0; i < 200; ++i) {
            fd_guard s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(at);
            if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0) return true;
            ::poll(nullptr, 0, 50);
        }
        return false;
    }
    // The certificate (it names 127.0.0.1 too: the channel reaches kamailio by that address), kamailio's TLS
    // configuration and its arguments; a new hub that trusts the certificate.
    void prepare_tls(std::vector<std::string>& arguments) {
        std::string output;
        ASSERT_TRUE(zel::test::run_program(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
             "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
             folder / "localhost.key", "-out", folder / "localhost.crt"},
            &output))
            << output;
        std::string tls_cfg = zel::test::read_file(zel::test::shared_test_data_path("../peers/kamailio/tls.cfg"));
        for (size_t at; (at = tls_cfg.find("@CERTS@")) != std::string::npos;) tls_cfg.replace(at, 7, folder.path());
        std::ofstream(folder / "tls.cfg") << tls_cfg;
        tls_port = free_port();
        arguments.insert(arguments.end(), {"-A", "WITH_TLS", "-A", "TLS_CFG=\"" + (folder / "tls.cfg") + "\"", "-A",
                                           "SIPS_PORT=" + std::to_string(tls_port)});
        if (const char* before = std::getenv("SSL_CERT_FILE")) saved_bundle = before;
        ::setenv("SSL_CERT_FILE", (folder / "localhost.crt").c_str(), 1);
        transport.reset();
        hub.reset();
        network::communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        hub.emplace(std::move(o));
        hub->set_network_change_watching(true);
        make_transport();
    }
    std::string request(const std::string& method, const std::string& ruri, const std::string& branch) {
        return method + " " + ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=" + branch +
               "\r\nTo: <sip:alice@127.0.0.1>\r\nFrom: <sip:alice@127.0.0.1>;tag=k1\r\nCall-ID: " + branch +
               "@127.0.0.1\r\nCSeq: 1 " + method + "\r\n" +
               (method == "REGISTER" ? "Contact: <sip:alice@127.0.0.1>\r\nExpires: 60\r\n" : "");
    }

    zel::test::temp_folder folder;
    uint16_t port = 0;
    uint16_t tls_port = 0;
    bool with_tls = false;
    std::optional<std::string> saved_bundle;
    std::optional<zel::test::background_program> kamailio;
};

TEST_P(SipKamailio, AnswersOptionsAndRegisterOverUdpAndTcp) {
    const char* registered = GetParam() ? "401 Unauthorized" : "200 OK";
    const struct {
        const char* transport;
        const char* method;
        const char* expected;
    } cases[] = {
        {"udp", "OPTIONS", "200 Keepalive"},
        {"tcp", "OPTIONS", "200 Keepalive"},
        {"udp", "REGISTER", registered},
        {"tcp", "REGISTER", registered},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string ruri = std::string("sip:127.0.0.1:") + std::to_string(port);
        const std::string branch = "z9hG4bK-kam" + std::to_string(++n);
        responses.clear();
        transport->send(outgoing(request(c.method, ruri, branch), port, c.transport));
        ASSERT_TRUE(pump_until([&] { return !responses.empty(); })) << c.transport << " " << c.method << "\n"
                                                                    << zel::test::read_file(folder / "kamailio.log");
        const xml::tree& r = *responses[0];
        EXPECT_EQ(str(msg::attribute(r, "code")) + " " + str(msg::attribute(r, "phrase")), c.expected)
            << c.transport << " " << c.method;
        EXPECT_EQ(str(msg::attribute(r, "transport")), c.transport);
    }
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Auth, SipKamailio, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "WithAuth" : "WithoutAuth");
});

class SipKamailioTls : public SipKamailio {
protected:
    SipKamailioTls() { with_tls = true; }
    // TLS options that offer no cipher suite: no handshake can succeed with them.
    static shared_ptr<const protocol::tls::options> no_suites() {
        shared_ptr<protocol::tls::options> o(new protocol::tls::options());
        for (auto& e : o->cipher_suites) e.enabled = 0;
        return o;
    }
};

// Both stream channel classes carry OPTIONS and REGISTER over TLS, and the transport's own TLS options
// take the place of the hub's.
TEST_P(SipKamailioTls, AnswersOverTlsWithTheTransportsOwnOptions) {
    const char* registered = GetParam() ? "401 Unauthorized" : "200 OK";
    hub->set_tls_options(*no_suites());
    int n = 0;
    for (const bool over_connection : {true, false}) {
        transport_layer_settings settings;
        settings.stream_channel_over_connection = over_connection;
        settings.tls = shared_ptr<const protocol::tls::options>(new protocol::tls::options());
        make_transport(std::move(settings));
        for (const char* method : {"OPTIONS", "REGISTER"}) {
            const std::string ruri = std::string("sips:127.0.0.1:") + std::to_string(tls_port);
            const std::string branch = "z9hG4bK-kamtls" + std::to_string(++n);
            responses.clear();
            transport->send(outgoing(request(method, ruri, branch), tls_port, "tls"));
            ASSERT_TRUE(pump_until([&] { return !responses.empty() || !errors.empty(); }))
                << over_connection << " " << method << "\n"
                << zel::test::read_file(folder / "kamailio.log");
            ASSERT_EQ(responses.size(), 1u) << over_connection << " " << method << ": " << errors[0];
            const xml::tree& r = *responses[0];
            EXPECT_EQ(str(msg::attribute(r, "code")) + " " + str(msg::attribute(r, "phrase")),
                      std::string(method) == "OPTIONS" ? "200 Keepalive" : registered)
                << over_connection << " " << method;
            EXPECT_EQ(str(msg::attribute(r, "transport")), "tls");
        }
    }
    EXPECT_TRUE(errors.empty());

    // Options that cannot agree on a suite make the connect fail although the hub's would work.
    hub->set_tls_options(protocol::tls::options());
    for (const bool over_connection : {true, false}) {
        errors.clear();
        responses.clear();
        transport_layer_settings settings;
        settings.stream_channel_over_connection = over_connection;
        settings.tls = no_suites();
        make_transport(std::move(settings));
        transport->send(outgoing(request("OPTIONS", "sips:127.0.0.1", "z9hG4bK-nosuite"), tls_port, "tls"));
        ASSERT_TRUE(pump_until([&] { return !errors.empty(); })) << over_connection;
        EXPECT_TRUE(responses.empty()) << over_connection;
    }
}

INSTANTIATE_TEST_SUITE_P(Auth, SipKamailioTls, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
    return std::string(i.param ? "WithAuth" : "WithoutAuth");
});

}  // namespace
