// The socket hub, its TCP and UDP callback sockets and the buffered socket against peers on 127.0.0.1. The
// peers are plain kernel sockets of the test (they accept, read, stop reading, reset), which is all a
// scripted peer would do here. The loop's clock is the test's, so the 15 s connect time-out is injected.

#include "zel_net_communicator2.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "support/loopback_peer.h"
#include "support/zel_test_loop.h"
#include "zel_net_buffered_socket.h"
#include "zel_net_comm_observer.h"
#include "zel_net_communicator2_legacy_socket.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::network::socket_state;

using zel::test::accept_one;
using zel::test::bound;
using zel::test::bytes;
using zel::test::drain;
using zel::test::fd_guard;
using zel::test::loopback;
using zel::test::port_of;
using zel::test::reset;
using zel::test::tcp;
using zel::test::udp;
using Hub = zel::test::hub_test;

TEST_F(Hub, IdsCountUpNeverReuseAndRefusedCreatesTakeNone) {
    EXPECT_EQ(hub->create_socket(tcp()), 0);
    EXPECT_EQ(hub->create_socket(udp()), 1);
    EXPECT_TRUE(hub->close_socket(0));
    EXPECT_FALSE(hub->close_socket(0));
    auto sasl = tcp();
    sasl.protocol = zel::network::stream_socket_options::protocol_sasl;
    EXPECT_EQ(hub->create_socket(sasl), -1);
    auto icmp = udp();
    icmp.protocol = zel::network::datagram_socket_options::protocol_icmp;
    EXPECT_EQ(hub->create_socket(icmp), -1);
    EXPECT_EQ(hub->create_socket(tcp()), 2);  // slot 0 again, a new id
    EXPECT_EQ(hub->socket_state(0), socket_state::invalid);
    EXPECT_EQ(hub->socket_state(2), socket_state::not_connected);

    zel::error_stack errors;
    hub->socket_error(7, errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(std::string(errors[0].note.data(), static_cast<size_t>(errors[0].note.size())), "Bad socket id.");
    std::vector<unsigned char> buffer(4);
    EXPECT_EQ(hub->read(7, {buffer.data(), 4}), -1);
    EXPECT_EQ(hub->write(7, bytes("x")), -1);
    EXPECT_FALSE(hub->notify_can_read(7, [](int32_t) { ADD_FAILURE(); }));
    EXPECT_FALSE(hub->start_sasl_handshake(2, [](int32_t) { ADD_FAILURE(); }));
}

TEST_F(Hub, NetworkSettingsGetDefaultsAndReachTheLowLatencyCommunicator) {
    zel::array<address> servers;
    servers.push_back(address::parse("192.0.2.53", 0, true));
    servers.push_back(address::parse("192.0.2.54:5353", 0, true));
    hub->set_dns_servers(servers);
    ASSERT_EQ(hub->network_settings().dns_servers.size(), 2);
    EXPECT_EQ(hub->network_settings().dns_servers[0].port, 53);
    EXPECT_EQ(hub->active_dns_servers()[0].port, 53);
    EXPECT_EQ(hub->active_dns_servers()[1].port, 5353);
    const zel::network::low_latency::communicator_options::type_of_service_entry map[] = {{1, 0xB8}, {2, 0x28}};
    hub->set_type_of_service_map({map, 2});
    EXPECT_EQ(hub->low_latency()->type_of_service(1), 0xB8);
    EXPECT_EQ(hub->low_latency()->options().dns_servers[0].port, 53);
    EXPECT_FALSE(hub->verifier());
}

TEST_F(Hub, NotificationsAreOneShotAndOnlyForConnectedSockets) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = hub->create_socket(tcp());
    ASSERT_TRUE(hub->connect(id, loopback(port_of(listener.fd)), hear()));
    EXPECT_EQ(hub->socket_state(id), socket_state::connecting);
    EXPECT_FALSE(hub->notify_can_read(id, [](int32_t) { ADD_FAILURE() << "armed while connecting"; }));
    peer = accept_one(listener.fd);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], id);

    ASSERT_EQ(::write(peer.fd, "hello", 5), 5);
    ASSERT_TRUE(hub->notify_can_read(id, hear()));
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    std::vector<unsigned char> buffer(16);
    EXPECT_EQ(hub->read(id, {buffer.data(), 16}), 5);
    pump();
    EXPECT_EQ(heard.size(), 2u);  // delivered once

    // A second request before the first was answered fails the socket.
    EXPECT_EQ(hub->read(id, {buffer.data(), 16}), 0);  // would block: the next request waits
    ASSERT_TRUE(hub->notify_can_read(id, hear()));
    ASSERT_TRUE(hub->notify_can_read(id, hear()));
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::generic_error::precondition_violation);
}

TEST_F(Hub, AnErrorWithReadAndWriteArmedDeliversOnlyTheReadNotification) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer);
    // Fill the way to the peer until the socket would block.
    std::vector<unsigned char> chunk(65536, 'x');
    for (int i = 0; i < 10000 && hub->write(id, {chunk.data(), 65536}) > 0; ++i) {
    }
    std::vector<int32_t> reads, writes;
    ASSERT_TRUE(hub->notify_can_write(id, [&writes](int32_t i) { writes.push_back(i); }));
    ASSERT_TRUE(hub->notify_can_read(id, [&reads](int32_t i) { reads.push_back(i); }));
    reset(peer);
    ASSERT_TRUE(pump_until([&] { return hub->socket_state(id) == socket_state::error; }));
    pump();
    EXPECT_EQ(reads, std::vector<int32_t>{id});
    EXPECT_TRUE(writes.empty());
}

TEST_F(Hub, ClosingOrDestroyingDeliversNothingPostedBefore) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer);
    ASSERT_EQ(::write(peer.fd, "data", 4), 4);
    // Wait until the data is seen: a read notification armed now is posted at once.
    std::vector<unsigned char> buffer(1);
    ASSERT_TRUE(hub->notify_can_read(id, hear()));
    EXPECT_TRUE(hub->close_socket(id));
    pump_until([] { return true; });
    pump();
    EXPECT_TRUE(heard.empty());

    fd_guard peer2;
    const int32_t other = connected(listener, peer2);
    ASSERT_EQ(::write(peer2.fd, "data", 4), 4);
    ASSERT_TRUE(hub->notify_can_read(other, hear()));
    ASSERT_TRUE(hub->notify_can_write(other, hear()));
    hub.reset();
    pump();
    EXPECT_TRUE(heard.empty());
}

TEST_F(Hub, AConnectThatDoesNotCompleteTimesOutAfter15Seconds) {
    // A listener whose queue is full drops further connection attempts: they stay pending.
    fd_guard listener = bound(SOCK_STREAM, 0);
    const int32_t filler = hub->create_socket(tcp());
    ASSERT_TRUE(hub->connect(filler, loopback(port_of(listener.fd)), hear()));
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }));
    const int32_t id = hub->create_socket(tcp());
    ASSERT_TRUE(hub->connect(id, loopback(port_of(listener.fd)), hear()));
    pump_until([] { return true; });
    if (hub->socket_state(id) != socket_state::connecting) GTEST_SKIP() << "the listener's queue took the attempt";
    zel::test::fake_clock::advance_ms(14999);
    pump();
    EXPECT_EQ(hub->socket_state(id), socket_state::connecting);
    zel::test::fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(std::string(errors[0].note.data(), static_cast<size_t>(errors[0].note.size())), "Timed out.");
    EXPECT_EQ(heard, (std::vector<int32_t>{filler, id}));
}

TEST_F(Hub, AOneByteReadLeavesTheEntropyPoolAlone) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer);
    const int32_t pool = hub->entropy_pool_index();
    ASSERT_EQ(::write(peer.fd, "ab", 2), 2);
    std::vector<unsigned char> buffer(2);
    ASSERT_TRUE(pump_until([&] { return hub->read(id, {buffer.data(), 1}) == 1; }));
    EXPECT_EQ(hub->entropy_pool_index(), pool);
    EXPECT_EQ(hub->read(id, {buffer.data(), 2}), 1);
    EXPECT_EQ(hub->entropy_pool_index(), (pool + 1) % 32);
}

class recorder final : public zel::network::low_latency::sniffer {
public:
    void on_packet(record&& r) override { records.push_back(std::move(r)); }
    std::vector<record> records;
};

TEST_F(Hub, TheSnifferSeesTransfersWithBothEndpoints) {
    auto sniffer = zel::make_shared<recorder>();
    zel::network::low_latency::set_sniffer(*hub->low_latency(),
                                           zel::shared_ptr<zel::network::low_latency::sniffer>(sniffer));
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer, tcp(false, true));
    std::vector<unsigned char> buffer(16);
    EXPECT_EQ(hub->read(id, {buffer.data(), 16}), 0);  // would block
    EXPECT_TRUE(sniffer->records.empty());
    ASSERT_EQ(::write(peer.fd, "ping", 4), 4);
    ASSERT_TRUE(pump_until([&] { return hub->read(id, {buffer.data(), 16}) == 4; }));
    ASSERT_EQ(sniffer->records.size(), 1u);
    const auto& r = sniffer->records[0];
    EXPECT_EQ(r.protocol, 0);
    ASSERT_TRUE(r.source.has_value());
    ASSERT_TRUE(r.destination.has_value());
    EXPECT_EQ(r.source->port, port_of(listener.fd));
    EXPECT_NE(r.destination->port, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data()), 4), "ping");
    EXPECT_EQ(hub->write(id, bytes("pong")), 4);
    ASSERT_EQ(sniffer->records.size(), 2u);
    EXPECT_EQ(sniffer->records[1].destination->port, port_of(listener.fd));
    zel::network::low_latency::set_sniffer(*hub->low_latency(), {});
}

TEST_F(Hub, ObserversHearNetworkAndConstraintChangesUntilDestroyed) {
    auto observer = std::make_unique<zel::network::comm_observer>(*hub);
    zel::network::comm_observer second(*hub);
    observer->interface_change_holder.set(zel::test::make_note(j, "first"));
    second.interface_change_holder.set(zel::test::make_note(j, "second"));
    hub->set_interface_constraint({});
    observer.reset();  // its posted notification goes with it
    pump();
    EXPECT_EQ(j, (zel::test::journal{"del first", "run second", "del second"}));
    // The hub's own DNS client observes it first.
    ASSERT_EQ(hub->observers().size(), 2);
    EXPECT_EQ(hub->observers()[1], &second);
}

// ---- the callback sockets themselves ----

TEST_F(Hub, TwoQuickStateChangesGiveOneNotification) {
    fd_guard listener = bound(SOCK_STREAM);
    communicator2::tcp_socket s(hub->low_latency(), tcp(), hub->message_source(), {});
    ASSERT_EQ(s.open(hear(), 5), 0);
    s.connect(loopback(port_of(listener.fd)));       // Connecting, notification queued
    s.request_read([](int32_t) { ADD_FAILURE(); });  // not allowed while connecting: Error
    EXPECT_EQ(s.state(), socket_state::error);
    pump();
    EXPECT_EQ(heard, std::vector<int32_t>{5});
    EXPECT_EQ(s.open(hear(), 6), 2);
}

TEST_F(Hub, AUdpSocketDisconnectsWithoutTheNetwork) {
    fd_guard receiver = bound(SOCK_DGRAM);
    communicator2::udp_socket s(hub->low_latency(), udp(), hub->message_source(), {});
    ASSERT_EQ(s.open(hear(), 1), 0);
    address local;
    EXPECT_FALSE(s.local_endpoint(local));
    s.connect(loopback(port_of(receiver.fd)));
    ASSERT_TRUE(pump_until([&] { return s.state() == socket_state::connected; }));
    EXPECT_TRUE(s.local_endpoint(local));
    EXPECT_EQ(s.write(bytes("datagram")), 8);
    s.disconnect();
    EXPECT_EQ(s.state(), socket_state::disconnected);
    char got[16];
    EXPECT_EQ(::recv(receiver.fd, got, sizeof(got), MSG_DONTWAIT), 8);
}

// ---- the buffered socket ----

std::string pattern(size_t n, size_t offset = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + offset) * 7 % 251);
    return s;
}

TEST_F(Hub, BufferedSocketTakesEverythingAndSendsItInOrder) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer, tcp(true));
    // The peer does not read: the buffer takes what the way cannot.
    const std::string first = pattern(4 << 20), second = pattern(1000, 4 << 20);
    EXPECT_EQ(hub->write(id, bytes(first)), static_cast<int32_t>(first.size()));
    EXPECT_EQ(hub->write(id, bytes(second)), static_cast<int32_t>(second.size()));
    EXPECT_EQ(hub->write(id, bytes("")), 0);
    // The owner's own write requests never wait for the buffer.
    heard.clear();
    ASSERT_TRUE(hub->notify_can_write(id, hear()));
    pump();
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = drain(peer.fd, first.size() + second.size());
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    reader.join();
    EXPECT_TRUE(got == first + second);
}

TEST_F(Hub, BufferedSocketReleasesLargeStorageAndFailsAtItsBound) {
    fd_guard listener = bound(SOCK_STREAM);
    auto inner = zel::auto_ptr<zel::network::socket>(
        new communicator2::tcp_socket(hub->low_latency(), tcp(), hub->message_source(), {}));
    zel::network::buffered_socket s(std::move(inner));
    ASSERT_EQ(s.open(hear(), 3), 0);
    s.connect(loopback(port_of(listener.fd)));
    fd_guard peer = accept_one(listener.fd);
    ASSERT_TRUE(pump_until([&] { return s.state() == socket_state::connected; }));
    heard.clear();

    // Write until the way to the peer, which does not read yet, is full and the buffer holds the rest.
    std::string block;
    for (int i = 0; i < 64 && s.buffered_size() == 0; ++i) {
        const std::string piece = pattern(1 << 20, block.size());
        EXPECT_EQ(s.write(bytes(piece)), static_cast<int32_t>(piece.size()));
        block += piece;
    }
    EXPECT_GT(s.buffer_capacity(), zel::network::buffered_socket::kept_capacity);
    std::string got;
    std::thread reader([&] { got = drain(peer.fd, block.size()); });
    ASSERT_TRUE(pump_until([&] { return s.buffered_size() == 0; }));
    reader.join();
    EXPECT_TRUE(got == block);
    EXPECT_EQ(s.buffer_capacity(), 0);  // released after draining
    EXPECT_EQ(s.write(bytes("small")), 5);
    ASSERT_TRUE(pump_until([&] { return s.buffered_size() == 0; }));
    EXPECT_LE(s.buffer_capacity(), zel::network::buffered_socket::kept_capacity);
    EXPECT_EQ(drain(peer.fd, 5), "small");

    // A peer that stops reading: beyond the bound the socket takes nothing and fails.
    const std::string big = pattern(8 << 20);
    int32_t taken = 0;
    for (int i = 0; i < 3; ++i) taken += s.write(bytes(big));
    EXPECT_EQ(taken, 2 * static_cast<int32_t>(big.size()));
    EXPECT_EQ(s.state(), socket_state::error);
    EXPECT_EQ(s.write(bytes("x")), 0);
    pump();
    EXPECT_EQ(heard, std::vector<int32_t>{3});
    zel::error_stack errors;
    s.error(errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::generic_error::subcomponent_failure);
}

TEST_F(Hub, BufferedSocketDisconnectSendsWhatItTookFirst) {
    fd_guard listener = bound(SOCK_STREAM), peer;
    const int32_t id = connected(listener, peer, tcp(true));
    const std::string data = pattern(6 << 20);
    EXPECT_EQ(hub->write(id, bytes(data)), static_cast<int32_t>(data.size()));
    EXPECT_TRUE(hub->close_socket(id));
    EXPECT_EQ(hub->socket_state(id), socket_state::invalid);  // closed for the client
    std::string got;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        got = drain(peer.fd, data.size() + 1);
        done = true;
    });
    EXPECT_TRUE(pump_until([&] { return done.load(); }));
    reader.join();
    EXPECT_TRUE(got == data);  // everything, then the end of the stream
    heard.clear();
    pump();
    EXPECT_TRUE(heard.empty());
}

}  // namespace
