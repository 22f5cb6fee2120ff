// The SOCKS4 socket against a scripted proxy: a kernel socket of the test on 127.0.0.1 that reads the
// request and answers as each case says (granted, refused, garbled, split, silent). The loop's clock is
// the test's, so the 30 s reply time-out is injected.

#include "zel_net_socks4_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "zel_net_communicator2_legacy_socket.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::socket_state;
using zel::network::socks4_socket;
using zel::test::accept_one;
using zel::test::bound;
using zel::test::bytes;
using zel::test::drain;
using zel::test::fd_guard;
using zel::test::loopback;
using zel::test::port_of;
using zel::test::tcp;

std::string text(const zel::array<char, 0>& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string request_of(const address& target, const char* user_id) {
    zel::array<unsigned char> out;
    socks4_socket::build_request(out, target, user_id);
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(out.size()));
}

TEST(Socks4Request, IsTheConnectRequestOrItsNameFormWithTheUserId) {
    address by_name;
    by_name.host = "sip.example.com";
    by_name.port = 5061;
    EXPECT_EQ(request_of(by_name, "u"), std::string("\x04\x01\x13\xC5\x00\x00\x00\x01u\x00sip.example.com\x00", 26));
    address by_address = address::parse("192.0.2.7", 5061, true);
    by_address.port = 5061;
    EXPECT_EQ(request_of(by_address, ""), std::string("\x04\x01\x13\xC5\xC0\x00\x02\x07\x00", 9));
    // An address wins over a name: the proxy gets the plain SOCKS4 form.
    by_address.host = "ignored.example";
    EXPECT_EQ(request_of(by_address, "alice"), std::string("\x04\x01\x13\xC5\xC0\x00\x02\x07"
                                                           "alice\x00",
                                                           14));
}

class Socks4 : public zel::test::hub_test {
protected:
    // A hub socket that goes through the proxy to `target`; the proxy's end of the stream in `proxy`.
    int32_t start(const address& target, const char* user_id = "alice") {
        hub->set_socks4_proxy(true, loopback(port_of(listener.fd)), user_id);
        const int32_t id = hub->create_socket(tcp());
        EXPECT_GE(id, 0);
        EXPECT_TRUE(hub->connect(id, target, hear()));
        proxy = accept_one(listener.fd);
        return id;
    }
    // Pumps until the request came, which the socket writes once the stream to the proxy is up.
    std::string request(size_t size) {
        EXPECT_TRUE(pump_until([&] {
            pollfd p{proxy.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }));
        return drain(proxy.fd, size);
    }
    void answer(const std::string& reply) {
        ASSERT_EQ(::write(proxy.fd, reply.data(), reply.size()), ssize_t(reply.size()));
    }
    zel::error_stack::entry first_error(int32_t id) {
        zel::error_stack errors;
        hub->socket_error(id, errors);
        EXPECT_GE(errors.size(), 1);
        return errors.size() > 0 ? errors[0] : zel::error_stack::entry();
    }

    static address target() {
        address a;
        a.host = "sip.example.com";
        a.port = 5061;
        return a;
    }
    static std::string granted() { return std::string("\x00\x5A\x13\xC5\x00\x00\x00\x00", 8); }

    fd_guard listener = bound(SOCK_STREAM);
    fd_guard proxy;
};

TEST_F(Socks4, AGrantedConnectionCarriesTheStreamAndTheReplyMayComeInParts) {
    const int32_t id = start(target());
    EXPECT_EQ(hub->socket_state(id), socket_state::connecting);
    EXPECT_EQ(request(26), request_of(target(), "alice"));
    // Three bytes first: the socket waits for the rest.
    answer(granted().substr(0, 3));
    pump_until([] { return true; });
    EXPECT_EQ(hub->socket_state(id), socket_state::connecting);
    answer(granted().substr(3));
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    EXPECT_EQ(hub->socket_state(id), socket_state::connected);
    address local;
    EXPECT_TRUE(hub->local_endpoint(id, local));

    EXPECT_EQ(hub->write(id, bytes("ping")), 4);
    EXPECT_EQ(drain(proxy.fd, 4), "ping");
    answer("pong");
    ASSERT_TRUE(hub->notify_can_read(id, hear()));
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    unsigned char buffer[8];
    EXPECT_EQ(hub->read(id, {buffer, 8}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "pong");
}

TEST_F(Socks4, AReplyThatDoesNotGrantFailsWithCannotConnect) {
    const std::string refusals[] = {
        std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8),  // 91 rejected or failed
        std::string("\x00\x5C\x00\x00\x00\x00\x00\x00", 8),  // 92 no identd
        std::string("\x00\x5D\x00\x00\x00\x00\x00\x00", 8),  // 93 user id mismatch
        std::string("\x04\x5A\x00\x00\x00\x00\x00\x00", 8),  // garbled: a version byte where 0 belongs
        std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8),  // a SOCKS5 proxy's answer
    };
    for (const std::string& reply : refusals) {
        heard.clear();
        const int32_t id = start(target());
        request(26);
        answer(reply);
        ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
        EXPECT_EQ(hub->socket_state(id), socket_state::error);
        const auto e = first_error(id);
        EXPECT_EQ(e.code, zel::network::socket_error::cannot_connect);
        EXPECT_EQ(e.domain, &zel::network::socket_error::domain());
        EXPECT_EQ(text(e.note), "");
        EXPECT_TRUE(hub->close_socket(id));
    }
}

TEST_F(Socks4, AProxyThatClosesBeforeEightBytesFailsWithCannotConnect) {
    const int32_t id = start(target());
    request(26);
    answer(std::string("\x00\x5A\x00", 3));
    proxy = fd_guard();
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    EXPECT_EQ(first_error(id).code, zel::network::socket_error::cannot_connect);
}

TEST_F(Socks4, ASilentProxyFailsThirtySecondsAfterTheRequest) {
    const int32_t id = start(target());
    request(26);
    zel::test::fake_clock::advance_ms(socks4_socket::reply_timeout_ms - 1);
    pump();
    EXPECT_EQ(hub->socket_state(id), socket_state::connecting);
    zel::test::fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    const auto e = first_error(id);
    EXPECT_EQ(e.code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(text(e.note), "SOCKS4: The proxy didn't respond in a timely manner.");
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    // A late grant changes nothing: the error is final.
    answer(granted());
    pump_until([] { return true; });
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
}

TEST_F(Socks4, ASocketMarkedNoProxyConnectsDirectly) {
    hub->set_socks4_proxy(true, loopback(port_of(listener.fd)), "alice");
    fd_guard direct = bound(SOCK_STREAM), peer;
    auto o = tcp();
    o.no_proxy = true;
    const int32_t id = hub->create_socket(o);
    ASSERT_TRUE(hub->connect(id, loopback(port_of(direct.fd)), hear()));
    peer = accept_one(direct.fd);
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
    EXPECT_EQ(hub->socket_state(id), socket_state::connected);
}

// The socket on its own, over a TCP socket of the hub, with the states its owner sees.
class Socks4Socket : public Socks4 {
protected:
    socks4_socket& make(const address& proxy_address, socks4_socket::name_query query = {}) {
        zel::auto_ptr<zel::network::socket> inner(new zel::network::communicator2::tcp_socket(
            hub->low_latency(), tcp(), hub->message_source(), hub->dispatcher()));
        socket.reset(new socks4_socket(std::move(inner), proxy_address, "u", std::move(query)));
        EXPECT_EQ(socket->open([this](int32_t) { states.push_back(socket->state()); }, 7), 0);
        return *socket;
    }
    std::vector<zel::error_stack::entry> errors() {
        zel::error_stack e;
        socket->error(e);
        std::vector<zel::error_stack::entry> out;
        for (int32_t i = 0; i < e.size(); ++i) out.push_back(e[i]);
        return out;
    }
    void TearDown() override {
        socket.reset();
        Socks4::TearDown();
    }

    zel::auto_ptr<socks4_socket> socket;
    std::vector<socket_state> states;
};

TEST_F(Socks4Socket, ATargetWithoutIpv4AddressOrNameIsRefused) {
    socks4_socket& s = make(loopback(port_of(listener.fd)));
    EXPECT_TRUE(errors().empty());  // a fresh socket has only the inner socket's entries: none
    s.connect(address::parse("[2001:db8::1]:5061", 0, true));
    EXPECT_EQ(s.state(), socket_state::error);
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::network::socket_error::general);
    EXPECT_EQ(text(e[0].note), "Unspecified IPv4 address");
}

TEST_F(Socks4Socket, ReadingBeforeConnectedIsABadStateOnce) {
    socks4_socket& s = make(loopback(port_of(listener.fd)));
    unsigned char buffer[4];
    EXPECT_EQ(s.read({buffer, 4}), 0);
    EXPECT_EQ(s.state(), socket_state::error);
    EXPECT_EQ(s.read({buffer, 4}), 0);
    EXPECT_EQ(s.write(bytes("x")), 0);
    const auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::generic_error::precondition_violation);
    EXPECT_EQ(text(e[0].note), "Bad state");
    address local;
    EXPECT_FALSE(s.local_endpoint(local));
}

TEST_F(Socks4Socket, AProxyKnownByNameIsResolvedFirst) {
    address by_name;
    by_name.host = "proxy.test";
    by_name.port = port_of(listener.fd);
    std::string asked;
    socks4_socket::name_answer pending;
    socks4_socket& s = make(by_name, [&](zel::array_const_ref<char> name, socks4_socket::name_answer&& done) {
        asked.assign(name.data(), static_cast<size_t>(name.size()));
        pending = std::move(done);
        return zel::handle2::from_callback([] {});
    });
    s.connect(target());
    EXPECT_EQ(asked, "proxy.test");
    EXPECT_EQ(s.state(), socket_state::looking_up);
    zel::array<zel::network::ipv4_address> answer;
    answer.push_back(loopback(0).ipv4);
    pending(&answer);
    EXPECT_EQ(s.state(), socket_state::connecting);
    proxy = accept_one(listener.fd);
    EXPECT_EQ(request(26), request_of(target(), "u"));
    this->answer(granted());
    ASSERT_TRUE(pump_until([&] { return s.state() == socket_state::connected; }));
    pump();
    EXPECT_EQ(states.back(), socket_state::connected);
}

TEST_F(Socks4Socket, AProxyNameThatCannotBeResolvedEndsInError) {
    address by_name;
    by_name.host = "proxy.test";
    by_name.port = 1080;
    // No answer: the name was not found.
    socks4_socket::name_answer pending;
    socks4_socket& s = make(by_name, [&](zel::array_const_ref<char>, socks4_socket::name_answer&& done) {
        pending = std::move(done);
        return zel::handle2::from_callback([] {});
    });
    s.connect(target());
    pending(nullptr);
    EXPECT_EQ(s.state(), socket_state::error);
    auto e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::network::socket_error::host_name_not_found);
    EXPECT_EQ(text(e[0].note), "proxy.test");

    // No way to resolve the name at all.
    socks4_socket& t = make(by_name);
    t.connect(target());
    EXPECT_EQ(t.state(), socket_state::error);
    e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::generic_error::subcomponent_failure);
    EXPECT_EQ(text(e[0].note), "_comm.dns_query_a()");
}

}  // namespace
