// The high-level stream socket over the socket hub against kernel sockets of the test on 127.0.0.1: a peer
// that accepts, reads, writes and closes, and a scripted SOCKS4 proxy that reads the request and answers
// as each case says. The loop's clock is the test's, so the 30 s proxy time-out is injected.

#include "zel_net_high_level_stream_socket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "zel_net_communicator2.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::network::stream_socket_options;
using zel::network::high_level::stream_socket;
using zel::test::accept_one;
using zel::test::bound;
using zel::test::drain;
using zel::test::fd_guard;
using zel::test::loopback;
using zel::test::port_of;
using zel::test::tcp;

std::string text(const zel::array<char, 0>& s) { return std::string(s.view()); }
std::string text(const zel::array<unsigned char>& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), static_cast<size_t>(s.size()));
}

std::vector<zel::error_stack::entry> errors_of(const stream_socket& s) {
    zel::error_stack e;
    s.last_error(e);
    return std::vector<zel::error_stack::entry>(e.begin(), e.end());
}

TEST(HlStreamSocketFlags, TextNamesEverySetFlagInItsOrder) {
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0x0, "0x00000000"},
        {0x242, "0x00000242:connected,writing,error"},
        {0x1, "0x00000001:connecting"},
        // writing comes before read_finished although its bit is higher
        {0x60, "0x00000060:writing,read_finished"},
        {0x3FF,
         "0x000003FF:connecting,connected,reading_at_least,reading_exact,reading_all,writing,read_finished,"
         "finishing_write,write_finished,error"},
        {0x80000400, "0x80000400"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(stream_socket::flags_to_string(c.flags)), c.text) << c.flags;
}

TEST(HlStreamSocketFlags, ANullHandleIsInErrorAndSaysSo) {
    stream_socket s;
    EXPECT_EQ(s.flags(), 0x200u);
    const auto e = errors_of(s);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::generic_error::precondition_violation);
    EXPECT_EQ(e[0].domain, &zel::generic_error::domain());
    EXPECT_EQ(text(e[0].note), "Accessing null zel::network::high_level::stream_socket object.");
    EXPECT_EQ(s.endpoints().error, zel::network::low_latency::endpoints_error::general);
    EXPECT_EQ(s.read_time(), 0);
    s.read_all();  // nothing happens
    s.set_notify_message(zel::test::make_call([] { ADD_FAILURE(); }));
}

class HlStreamSocket : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        // Names resolve through a hosts file of the test only.
        std::ofstream(folder / "hosts") << "127.0.0.1 peer.test\n";
        communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        hub.reset();
        hub.emplace(std::move(o));
    }
    void TearDown() override {
        socket.destroy();
        hub_test::TearDown();
    }

    void start(const zel::optional<address>& remote, const stream_socket_options& o = tcp()) {
        socket = stream_socket::create(*hub, {}, remote, o, zel::string(), "Test ");
        socket.set_observer(observer);
        observer.data_callback = [this] { ++data_calls; };
        arm();
    }
    // Hands over a new notification message each time the last one arrived.
    void arm() {
        socket.set_notify_message(zel::test::make_call([this] {
            ++notifications;
            arm();
        }));
    }
    bool has(uint32_t flag) const { return (socket.flags() & flag) != 0; }
    // Accepts the socket's connection on `on`, pumping the loop while the socket resolves and connects.
    fd_guard accept_pumping(const fd_guard& on) {
        EXPECT_TRUE(pump_until([&] {
            pollfd p{on.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }));
        return accept_one(on.fd);
    }
    // Pumps until the peer has something, then reads it.
    std::string arrived(size_t size) {
        EXPECT_TRUE(pump_until([&] {
            pollfd p{peer.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        }));
        return drain(peer.fd, size);
    }
    // Pumps until nothing waits to be written, then reads what the peer got.
    std::string written(size_t size) {
        EXPECT_TRUE(pump_until([&] { return !has(stream_socket::writing); }));
        return drain(peer.fd, size);
    }
    void connect_to_peer(const address& remote) {
        start(remote);
        peer = accept_pumping(listener);
        ASSERT_TRUE(pump_until([&] { return has(stream_socket::connected); }));
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(peer.fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    void write(const std::string& bytes) {
        observer.writer->buffer.append(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int32_t>(bytes.size()));
        observer.writer->flush();
    }

    zel::test::temp_folder folder;
    fd_guard listener = bound(SOCK_STREAM);
    fd_guard peer;
    stream_socket::observer observer;
    stream_socket socket;
    int notifications = 0;
    int data_calls = 0;
};

TEST_F(HlStreamSocket, ConstructionProblemsLeaveTheSocketFailedWithoutOpeningOne) {
    auto sasl = tcp();
    sasl.protocol = stream_socket_options::protocol_sasl;
    auto unspecified = tcp();
    unspecified.protocol = stream_socket_options::protocol_unspecified;
    const struct {
        stream_socket_options options;
        bool remote;
        const char* note;
    } cases[] = {
        {sasl, true, "Unsupported socket protocol: SASL."},
        {unspecified, true, "Unsupported socket protocol: Unspecified."},
        {tcp(), false, "Unsupported remote network address variant: nullptr."},
    };
    for (const auto& c : cases) {
        zel::optional<address> remote;
        if (c.remote) remote = loopback(port_of(listener.fd));
        start(remote, c.options);
        EXPECT_EQ(socket.flags(), uint32_t(stream_socket::error)) << c.note;
        const auto e = errors_of(socket);
        ASSERT_EQ(e.size(), 1u) << c.note;
        EXPECT_EQ(e[0].code, zel::network::socket_error::general);
        EXPECT_EQ(e[0].domain, &zel::network::socket_error::domain());
        EXPECT_EQ(text(e[0].note), c.note);
        pollfd p{listener.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was opened";
    }
}

TEST_F(HlStreamSocket, ReadsCallBackOnlyOnceTheWantedBytesCameAndWritesFinishTheStream) {
    connect_to_peer(loopback(port_of(listener.fd)));
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connected));
    EXPECT_EQ(socket.endpoints().remote->port, port_of(listener.fd));
    EXPECT_GE(notifications, 1);

    socket.read_at_least(0);
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connected));
    socket.read_at_least(10);
    EXPECT_TRUE(has(stream_socket::reading_at_least));
    send("0123");
    ASSERT_TRUE(pump_until([&] { return observer.received.size() == 4; }));
    EXPECT_EQ(data_calls, 0);
    EXPECT_TRUE(has(stream_socket::reading_at_least));
    send("456789");
    ASSERT_TRUE(pump_until([&] { return data_calls == 1; }));
    EXPECT_EQ(text(observer.received), "0123456789");
    EXPECT_FALSE(has(stream_socket::reading_at_least));

    write("hello");
    EXPECT_TRUE(has(stream_socket::writing));
    EXPECT_EQ(written(5), "hello");

    // Finishing with nothing left to write ends the write side at once.
    observer.writer->finish = true;
    observer.writer->flush();
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::write_finished); }));
    EXPECT_FALSE(has(stream_socket::finishing_write));
    char c;
    EXPECT_EQ(::recv(peer.fd, &c, 1, 0), 0) << "the peer sees the end of the stream";
    // A flush after the end of the write side takes nothing.
    const uint32_t before = socket.flags();
    write("late");
    EXPECT_EQ(socket.flags(), before);
    EXPECT_EQ(observer.writer->buffer.size(), 4);

    observer.received.clear();
    socket.read_all();
    send("tail");
    peer = fd_guard();
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::read_finished); }));
    EXPECT_EQ(text(observer.received), "tail");
    EXPECT_TRUE(observer.end_of_stream);
    EXPECT_FALSE(has(stream_socket::reading_all));
    EXPECT_GE(data_calls, 2);
    // After the end no read starts again.
    socket.read_at_least(1);
    EXPECT_FALSE(has(stream_socket::reading_at_least));
    socket.reset_read_time();
    EXPECT_EQ(socket.read_time(), 0);
}

TEST_F(HlStreamSocket, BytesWrittenBeforeTheConnectionWaitAndGoOutInOrder) {
    start(loopback(port_of(listener.fd)));
    write("one,");
    write("two,");
    write("three");
    EXPECT_TRUE(has(stream_socket::connecting));
    EXPECT_TRUE(has(stream_socket::writing));
    peer = accept_one(listener.fd);
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::connected) && !has(stream_socket::writing); }));
    EXPECT_EQ(drain(peer.fd, 13), "one,two,three");
}

TEST_F(HlStreamSocket, APeerThatResetsFailsTheSocketAndLaterFlushesDoNothing) {
    connect_to_peer(loopback(port_of(listener.fd)));
    socket.read_all();
    zel::test::reset(peer);
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::error); }));
    const auto e = errors_of(socket);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].code, zel::generic_error::subcomponent_failure);
    EXPECT_EQ(text(e[0].note), "");
    const uint32_t before = socket.flags();
    write("x");
    EXPECT_EQ(socket.flags(), before);
}

TEST_F(HlStreamSocket, ALiteralAddressThatRefusesEndsWithTheFirstAttemptsErrors) {
    const uint16_t closed = port_of(listener.fd);
    listener = fd_guard();
    start(loopback(closed));
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::error); }));
    EXPECT_FALSE(has(stream_socket::connected));
    const auto e = errors_of(socket);
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[0].code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(e[0].domain, &zel::network::socket_error::domain());
    EXPECT_EQ(text(e[0].note), "All connection attempts failed.");
    EXPECT_EQ(e[1].code, zel::network::socket_error::cannot_connect) << "the low-level socket's own entry";
}

TEST_F(HlStreamSocket, AHostNameIsResolvedThroughTheHub) {
    address by_name;
    by_name.host = "peer.test";
    by_name.port = port_of(listener.fd);
    connect_to_peer(by_name);
    EXPECT_EQ(socket.endpoints().remote->ipv4.value, 0x7F000001u);
}

TEST_F(HlStreamSocket, DestroyedWhileTheNameIsResolvedItHearsNothingMore) {
    address by_name;
    by_name.host = "peer.test";
    by_name.port = port_of(listener.fd);
    start(by_name);
    socket.destroy();
    pump();
    EXPECT_EQ(notifications, 0);
    pollfd p{listener.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was opened";
}

// Through a scripted SOCKS4 proxy: the test's listener plays the proxy.
class HlStreamSocketSocks4 : public HlStreamSocket {
protected:
    static address target() {
        address a;
        a.host = "sip.example.test";
        a.port = 5061;
        return a;
    }
    static std::string request() {
        return std::string("\x04\x01\x13\xC5\x00\x00\x00\x01u\x00sip.example.test\x00", 27);
    }
    static std::string granted() { return std::string("\x00\x5A\x13\xC5\x00\x00\x00\x00", 8); }

    void start_via_proxy(const address& remote) {
        hub->set_socks4_proxy(true, loopback(port_of(listener.fd)), "u");
        start(remote);
        peer = accept_pumping(listener);
    }
};

TEST_F(HlStreamSocketSocks4, TheProxyGetsTheTargetsNameAndAGrantCarriesTheStream) {
    start_via_proxy(target());
    EXPECT_EQ(arrived(27), request());
    send(granted().substr(0, 3));
    pump_until([] { return true; });
    EXPECT_TRUE(has(stream_socket::connecting));
    send(granted().substr(3));
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::connected); }));

    write("ping");
    EXPECT_EQ(written(4), "ping");
    socket.read_at_least(4);
    send("pong");
    ASSERT_TRUE(pump_until([&] { return data_calls == 1; }));
    EXPECT_EQ(text(observer.received), "pong");
}

TEST_F(HlStreamSocketSocks4, AFailedExchangeFailsTheAttemptWithItsReason) {
    const struct {
        const char* name;
        std::string reply;
        bool close;
        int64_t wait_ms;
        const char* note;
    } cases[] = {
        {"refused", std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8), false, 0,
         "SOCKS4: The proxy failed to connect to the remote host."},
        {"closed early", std::string("\x00\x5A\x00", 3), true, 0, "SOCKS4: Premature end of stream."},
        {"silent", "", false, 30000, "SOCKS4: The proxy didn't respond in a timely manner."},
    };
    for (const auto& c : cases) {
        start_via_proxy(target());
        EXPECT_EQ(arrived(27), request()) << c.name;
        if (!c.reply.empty()) send(c.reply);
        if (c.close) peer = fd_guard();
        if (c.wait_ms > 0) {
            // The time-out runs from the last request byte written.
            ASSERT_TRUE(pump_until([] { return true; }));
            zel::test::fake_clock::advance_ms(c.wait_ms - 1);
            pump();
            EXPECT_TRUE(has(stream_socket::connecting)) << c.name;
            zel::test::fake_clock::advance_ms(1);
        }
        ASSERT_TRUE(pump_until([&] { return has(stream_socket::error); })) << c.name;
        const auto e = errors_of(socket);
        ASSERT_EQ(e.size(), 2u) << c.name;
        EXPECT_EQ(text(e[0].note), "All connection attempts failed.");
        EXPECT_EQ(e[1].code, zel::network::socket_error::cannot_connect);
        EXPECT_EQ(e[1].domain, &zel::network::socket_error::domain());
        EXPECT_EQ(text(e[1].note), c.note) << c.name;
        socket.destroy();
        peer = fd_guard();
    }
}

TEST_F(HlStreamSocketSocks4, ABareIpv6TargetCannotGoThroughTheProxyAndAnIpv4TargetGoesAsAddress) {
    hub->set_socks4_proxy(true, loopback(port_of(listener.fd)), "u");
    start(address::parse("[::1]:5061", 0, true));
    ASSERT_TRUE(has(stream_socket::error));
    auto e = errors_of(socket);
    ASSERT_GE(e.size(), 1u);
    EXPECT_EQ(e[0].code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(text(e[0].note), "Cannot connect to IPv6 address via SOCKS4 proxy: 0:0:0:0:0:0:0:1.");

    start_via_proxy(address::parse("192.0.2.7:5061", 0, true));
    EXPECT_EQ(arrived(10), std::string("\x04\x01\x13\xC5\xC0\x00\x02\x07u\x00", 10));
}

TEST_F(HlStreamSocketSocks4, ASocketMarkedNoProxyConnectsDirectly) {
    fd_guard proxy = bound(SOCK_STREAM);
    hub->set_socks4_proxy(true, loopback(port_of(proxy.fd)), "u");
    auto o = tcp();
    o.no_proxy = true;
    start(loopback(port_of(listener.fd)), o);
    peer = accept_one(listener.fd);
    ASSERT_TRUE(pump_until([&] { return has(stream_socket::connected); }));
    pollfd p{proxy.fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

}  // namespace
