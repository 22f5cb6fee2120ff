// The stream connection over the socket hub against peers on 127.0.0.1 (kernel sockets of the test that
// accept, send, close or never listen): its states and reasons, its one-shot notifications and its
// failure entries.

#include "zel_net_connection2.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::connection2;
using zel::test::accept_one;
using zel::test::bound;
using zel::test::bytes;
using zel::test::drain;
using zel::test::fd_guard;
using zel::test::loopback;
using zel::test::port_of;
using zel::test::tcp;

std::string text(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

class Connection : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        connection.emplace(*hub, 42);
    }
    void TearDown() override {
        connection.reset();
        hub_test::TearDown();
    }

    // Notes "state/reason" at each state notification and installs the next one.
    void watch() {
        connection->set_state_observer([this](int32_t id) {
            EXPECT_EQ(id, 42);
            seen.push_back(text(connection2::state_name(connection->state())) + "/" +
                           text(connection2::reason_name(connection->reason())));
            watch();
        });
    }
    // A connected connection and the peer's end.
    void connect_to_peer() {
        connection->connect(address(), loopback(port_of(listener.fd)), tcp());
        peer = accept_one(listener.fd);
        ASSERT_TRUE(pump_until([&] { return connection->state() == connection2::connected; }));
    }
    std::vector<std::string> notes() {
        zel::error_stack e;
        connection->error(e);
        std::vector<std::string> out;
        for (int32_t i = 0; i < e.size(); ++i) out.push_back(std::to_string(e[i].code) + " " + text(e[i].note));
        return out;
    }

    fd_guard listener = bound(SOCK_STREAM);
    fd_guard peer;
    std::optional<connection2> connection;
    std::vector<std::string> seen;
};

TEST(ConnectionNames, StatesAndReasonsHaveTexts) {
    EXPECT_EQ(text(connection2::state_name(0)), "Not Connected");
    EXPECT_EQ(text(connection2::state_name(1)), "Connecting");
    EXPECT_EQ(text(connection2::state_name(2)), "Connected");
    EXPECT_EQ(text(connection2::state_name(3)), "Disconnecting");
    EXPECT_EQ(text(connection2::state_name(4)), "!!!");
    EXPECT_EQ(text(connection2::reason_name(0)), "Disconnected");
    EXPECT_EQ(text(connection2::reason_name(1)), "Disconnected by Peer");
    EXPECT_EQ(text(connection2::reason_name(2)), "Error");
    EXPECT_EQ(text(connection2::reason_name(-1)), "!!!");
}

TEST_F(Connection, ConnectsAndCarriesBytesWithOneShotNotifications) {
    watch();
    // Asked before the connection is up: the second request replaces the first and is sent on connect.
    int first = 0;
    std::vector<int32_t> reads;
    connection->request_read([&first](int32_t) { ++first; });
    connection->request_read([&reads](int32_t id) { reads.push_back(id); });
    connect_to_peer();
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"Connecting/Disconnected", "Connected/Disconnected"}));
    address local;
    EXPECT_TRUE(connection->local_endpoint(local));

    ASSERT_EQ(::write(peer.fd, "hello", 5), 5);
    ASSERT_TRUE(pump_until([&] { return !reads.empty(); }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(reads, std::vector<int32_t>{42});
    unsigned char buffer[16];
    EXPECT_EQ(connection->read({buffer, 16}), 5);
    // Nothing more to read is not an error.
    EXPECT_EQ(connection->read({buffer, 16}), 0);
    EXPECT_EQ(connection->state(), connection2::connected);
    EXPECT_TRUE(notes().empty());

    std::vector<int32_t> writes;
    connection->request_write([&writes](int32_t id) { writes.push_back(id); });
    ASSERT_TRUE(pump_until([&] { return !writes.empty(); }));
    EXPECT_EQ(connection->write(bytes("reply")), 5);
    EXPECT_EQ(drain(peer.fd, 5), "reply");
    pump();
    EXPECT_EQ(reads.size() + writes.size(), 2u);  // each delivered once
}

TEST_F(Connection, APeerThatClosesDropsToNotConnectedByPeer) {
    connect_to_peer();
    watch();
    // The end of the stream is read like data: the read that finds it drops the connection.
    int32_t got = -1;
    connection->request_read([&](int32_t) {
        unsigned char buffer[4];
        got = connection->read({buffer, 4});
    });
    peer = fd_guard();
    ASSERT_TRUE(pump_until([&] { return connection->state() == connection2::not_connected; }));
    pump();
    EXPECT_EQ(got, 0);
    EXPECT_EQ(connection->reason(), connection2::disconnected_by_peer);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ(seen, std::vector<std::string>{"Not Connected/Disconnected by Peer"});
    // Nothing more happens once dropped: reads give 0, a disconnect is no change.
    unsigned char buffer[4];
    EXPECT_EQ(connection->read({buffer, 4}), 0);
    connection->disconnect();
    pump();
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(connection->reason(), connection2::disconnected_by_peer);
}

TEST_F(Connection, ARefusedConnectFailsWithTheSocketsEntries) {
    const uint16_t closed_port = port_of(listener.fd);
    listener = fd_guard();
    watch();
    connection->connect(address(), loopback(closed_port), tcp());
    ASSERT_TRUE(pump_until([&] { return connection->state() == connection2::not_connected; }));
    pump();
    EXPECT_EQ(connection->reason(), connection2::error_reason);
    EXPECT_EQ(seen, (std::vector<std::string>{"Connecting/Disconnected", "Not Connected/Error"}));
    const auto n = notes();
    ASSERT_GE(n.size(), 2u);
    EXPECT_EQ(n[0], "3 ");  // the connection's entry, then the socket's own
    EXPECT_EQ(n[1], std::to_string(zel::network::socket_error::cannot_connect) + " ");
}

TEST_F(Connection, FailuresOfTheHubAreNamedInTheEntries) {
    // A protocol the hub has no socket for.
    auto sasl = tcp();
    sasl.protocol = zel::network::stream_socket_options::protocol_sasl;
    watch();
    connection->connect(address(), loopback(port_of(listener.fd)), sasl);
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"Not Connected/Error"}));
    EXPECT_EQ(notes(), std::vector<std::string>{"3 _comm.create_socket()"});
    EXPECT_EQ(connection->socket_id(), -1);

    // SASL is refused by the hub.
    seen.clear();
    connect_to_peer();
    connection->start_sasl_handshake();
    pump();
    EXPECT_EQ(connection->reason(), connection2::error_reason);
    EXPECT_EQ(notes().at(0), "3 _comm.start_sasl_handshake()");
    EXPECT_EQ(seen.back(), "Not Connected/Error");
}

TEST_F(Connection, ReconnectingClosesTheOldSocketAndNotifiesConnectingOnce) {
    connect_to_peer();
    watch();
    connection->disconnect();
    pump();
    EXPECT_EQ(seen, std::vector<std::string>{"Not Connected/Disconnected"});
    // The socket stays open after disconnect; the next connect closes it.
    const int32_t old_id = connection->socket_id();
    EXPECT_GE(old_id, 0);
    connection->connect(address(), loopback(port_of(listener.fd)), tcp());
    EXPECT_NE(connection->socket_id(), old_id);
    EXPECT_EQ(drain(peer.fd, 1), "");  // the old stream ended
    // A second connect while connecting notifies nothing new.
    connection->connect(address(), loopback(port_of(listener.fd)), tcp());
    fd_guard p1 = accept_one(listener.fd), p2 = accept_one(listener.fd);
    ASSERT_TRUE(pump_until([&] { return connection->state() == connection2::connected; }));
    pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"Not Connected/Disconnected", "Connecting/Disconnected",
                                              "Connected/Disconnected"}));
}

// A read request still outstanding when the socket is replaced ended with that socket: the next request
// on the new socket is asked of the hub again, so its notification arrives.
TEST_F(Connection, ARequestOutstandingAtReconnectDoesNotBlockTheNextOne) {
    connect_to_peer();
    connection->request_read([](int32_t) { ADD_FAILURE() << "the old socket's request"; });
    connection->disconnect();
    connect_to_peer();
    std::vector<int32_t> reads;
    connection->request_read([&reads](int32_t id) { reads.push_back(id); });
    ASSERT_EQ(::write(peer.fd, "x", 1), 1);
    EXPECT_TRUE(pump_until([&] { return !reads.empty(); }));
}

TEST_F(Connection, CloseAndDestructionDeliverNothing) {
    // Without a socket close only resets.
    watch();
    connection->close();
    pump();
    EXPECT_TRUE(seen.empty());

    connect_to_peer();
    watch();
    std::vector<int32_t> reads;
    connection->request_read([&reads](int32_t id) { reads.push_back(id); });
    ASSERT_EQ(::write(peer.fd, "x", 1), 1);
    connection->disconnect();  // posts the state notification
    connection->close();
    pump_until([] { return true; });
    pump();
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(connection->socket_id(), -1);
    EXPECT_EQ(drain(peer.fd, 1), "");

    connection->connect(address(), loopback(port_of(listener.fd)), tcp());
    fd_guard second = accept_one(listener.fd);
    connection.reset();
    pump_until([] { return true; });
    pump();
    EXPECT_TRUE(seen.empty());
}

TEST_F(Connection, TheTrafficObserverFollowsTheSocket) {
    int32_t written = 0, read = 0;
    connection->set_traffic_observer([&](int32_t w, int32_t r) {
        written += w;
        read += r;
    });
    connect_to_peer();
    EXPECT_EQ(connection->write(bytes("abc")), 3);
    EXPECT_EQ(written, 3);
    EXPECT_EQ(drain(peer.fd, 3), "abc");
    ASSERT_EQ(::write(peer.fd, "de", 2), 2);
    std::vector<int32_t> reads;
    connection->request_read([&reads](int32_t id) { reads.push_back(id); });
    ASSERT_TRUE(pump_until([&] { return !reads.empty(); }));
    unsigned char buffer[4];
    EXPECT_EQ(connection->read({buffer, 4}), 2);
    EXPECT_EQ(read, 2);
}

}  // namespace
