#include "Posix/zel_net_low_latency_socket_platform.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "Posix/zel_net_low_latency_socket_platform_objects.h"
#include "support/incident_collector.h"
#include "support/socket_group_test_support.h"
#include "support/zel_test_loop.h"
#include "zel_exception.h"
#include "zel_net_socket_error.h"
#include "zel_runtime_report.h"

namespace {

namespace ll = zel::network::low_latency;
using ll::datagram_socket;
using ll::datagram_socket_flags;
using ll::stream_socket;
using ll::stream_socket_flags;
using manager = ll::platform::socket_group_manager;
using zel::optional;
using zel::network::address;
using zel::test::endpoint;
constexpr auto tcp = zel::test::tcp_options;
zel::network::datagram_socket_options udp() { return zel::test::udp_options(); }
using zel::test::errors_of;
using zel::test::seen_error;

constexpr uint32_t read_would_block = 0x1, write_would_block = 0x2, read_finished = 0x4, write_finished = 0x8,
                   error_flag = 0x40;

template <class F>
uint32_t bits(F f) {
    return static_cast<uint32_t>(f);
}

zel::array_ref<unsigned char> view(std::vector<unsigned char>& b) { return {b.data(), static_cast<int32_t>(b.size())}; }
zel::array_const_ref<unsigned char> text(const char* s) {
    return {reinterpret_cast<const unsigned char*>(s), static_cast<int32_t>(std::strlen(s))};
}

uint16_t port_of(const ll::endpoints_result& r) { return r.local ? r.local->port : 0; }

// A group with its settings, and a watch for the callbacks that run on its thread.
class SocketGroup : public ::testing::Test {
protected:
    void SetUp() override {
        zel::hidden::set_runtime_report_observer(&zel::test::reports::observe);
        zel::test::reports::take();
    }
    void TearDown() override { zel::hidden::set_runtime_report_observer(nullptr); }

    datagram_socket udp_on(const char* local, const optional<address>& remote = {}) {
        const optional<address> l = endpoint(local);
        return remote ? manager::connect_datagram(group.group(), &l, &remote, udp(), settings)
                      : manager::listen_datagram(group.group(), &l, udp(), settings);
    }

    // Returns once a whole pass of the group thread ran after the call: hand-overs are taken early in a pass
    // and new entries later in it, so the second marker is taken only after the first marker's pass took over
    // every entry handed over before the call.
    void wait_for_pass() {
        struct marker final : ll::background_object::holder {
            zel::thread::semaphore reached{0};
            void construct(const zel::shared_ptr<zel::message::dispatcher>&) override { reached.release(); }
            void destroy() override {}
            void abandon() override { reached.release(); }
        };
        for (int i = 0; i < 2; ++i) {
            marker m;
            group.construct_object(m);
            m.reached.wait();
        }
    }

    // Declared first so that it outlives the group: a callback the group thread has already taken may still
    // run while a socket is being released.
    zel::test::flag_watch watch;
    manager group;
    manager::settings settings;
};

// ---- the dispatcher ---------------------------------------------------------------------------------------

struct dispatcher_clock {
    static inline std::int64_t now = 0;
    static std::int64_t read() noexcept { return now; }
};

class GroupDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher_clock::now = 5000;
        zel::hidden::set_runtime_report_observer(&zel::test::reports::observe);
        zel::test::reports::take();
    }
    void TearDown() override { zel::hidden::set_runtime_report_observer(nullptr); }

    zel::message_id post(const char* name, int32_t delay, int32_t mode, const void* target = nullptr,
                         const void* cookie = nullptr) {
        return d.post(zel::test::make_note(j, name), delay, mode, target, cookie);
    }

    zel::test::journal j;
    manager::shared::message_dispatcher d{&dispatcher_clock::read};
};

TEST_F(GroupDispatcher, RunsOneMessagePerStepAlternatingImmediateAndDueTimers) {
    post("t1", 0, 1);
    post("i1", 0, 0);
    post("i2", 0, 0);
    post("t2", 0, 1);
    // Waits 0 while an immediate message is queued.
    EXPECT_EQ(d.dispatch(), 0);
    EXPECT_EQ(d.dispatch(), 0);
    EXPECT_EQ(d.dispatch(), 0);  // t2 is due
    EXPECT_EQ(d.dispatch(), 1000);
    EXPECT_EQ(j, (zel::test::journal{"run i1", "del i1", "run t1", "del t1", "run i2", "del i2", "run t2", "del t2"}));
}

TEST_F(GroupDispatcher, TimersWithTheSameDueTimeRunInPostingOrderAndARepeatingOneKeepsItsId) {
    const zel::message_id r = post("r", 10, 2);
    post("a", 10, 1);
    post("b", 10, 1);
    EXPECT_EQ(d.dispatch(), 10);
    dispatcher_clock::now += 10;
    for (int k = 0; k < 3; ++k) d.dispatch();
    EXPECT_EQ(j, (zel::test::journal{"run r", "run a", "del a", "run b", "del b"}));
    dispatcher_clock::now += 10;
    d.dispatch();
    EXPECT_EQ(j.back(), "run r");
    EXPECT_EQ(d.cancel(r), 1);
    EXPECT_EQ(j.back(), "del r");
}

TEST_F(GroupDispatcher, CancelledTimersAndMessagesNeverRun) {
    int target = 0, cookie = 0;
    post("first", 5, 1);
    const zel::message_id second = post("second", 50, 1);
    post("by-target", 0, 0, &target);
    post("by-cookie", 7, 1, nullptr, &cookie);
    post("both", 0, 0, &target, &cookie);
    EXPECT_EQ(d.cancel(second), 1);
    EXPECT_EQ(d.cancel(second), 0);
    d.cancel_target(nullptr);
    d.cancel_cookie(nullptr);
    d.cancel_target_cookie(&target, &cookie);
    d.cancel_target(&target);
    d.cancel_cookie(&cookie);
    dispatcher_clock::now += 100;
    for (int k = 0; k < 4; ++k) d.dispatch();
    EXPECT_EQ(
        j, (zel::test::journal{"del second", "del both", "del by-target", "del by-cookie", "run first", "del first"}));
}

TEST_F(GroupDispatcher, AThrowingMessageIsReportedWithThePostersLocationAndTheStepGoesOn) {
    d.post(zel::test::make_call([] { zel::throw_general_exception("boom"); }), 0, 0, nullptr, nullptr);
    post("after", 0, 0);
    d.dispatch();
    d.dispatch();
    d.dispatch();
    EXPECT_EQ(j, (zel::test::journal{"run after", "del after"}));
    const auto seen = zel::test::reports::take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].what, zel::hidden::runtime_report::kind::bug);
    EXPECT_NE(seen[0].message.find("Ignoring unhandled exception."), std::string::npos);
}

TEST_F(GroupDispatcher, PostsFromOtherThreadsArriveInOrderAndBackgroundWorkCompletesHere) {
    auto context = d.get_multi_thread_context();
    std::thread t([&] {
        context->post(zel::test::make_note(j, "x"));
        context->post(zel::test::make_note(j, "y"));
    });
    t.join();
    d.take_posted();
    d.dispatch();
    d.dispatch();
    EXPECT_EQ(j, (zel::test::journal{"run x", "del x", "run y", "del y"}));

    std::atomic<std::thread::id> worked_on{};
    d.post_background_work(zel::test::make_call([&worked_on] { worked_on = std::this_thread::get_id(); }),
                           zel::test::make_note(j, "done"));
    // The completion comes back through the context, whose descriptor turns readable.
    pollfd p{d.wake_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    d.take_posted();
    d.dispatch();
    EXPECT_NE(worked_on.load(), std::this_thread::get_id());
    EXPECT_EQ(j.back(), "del done");
}

// ---- datagram sockets -------------------------------------------------------------------------------------

TEST_F(SocketGroup, DatagramsTravelBetweenTwoSocketsOfTheGroupAndNotifyTheReader) {
    datagram_socket server = udp_on("127.0.0.1");
    ASSERT_FALSE(server.is_null());
    const auto server_end = server.endpoints();
    ASSERT_EQ(server_end.error, ll::endpoints_error::no_error);
    ASSERT_TRUE(server_end.remote);  // not connected: present and empty
    EXPECT_EQ(server_end.remote->port, 0);
    datagram_socket client = udp_on("127.0.0.1", endpoint("127.0.0.1", port_of(server_end)));
    ASSERT_FALSE(client.is_null());

    int server_calls = 0, client_calls = 0;
    EXPECT_EQ(bits(server.set_flags_changed_callback(watch.counter(server_calls))) & 0x7F, read_would_block);
    client.set_flags_changed_callback(watch.counter(client_calls));
    auto meter = zel::make_shared<ll::traffic_meter>();
    server.add_traffic_meter(meter);

    std::vector<unsigned char> buffer(64);
    EXPECT_EQ(server.read(view(buffer)).error, datagram_socket::read_error::would_block);
    EXPECT_EQ(client.write(text("hello")).size, 5);
    ASSERT_TRUE(watch.wait([&] { return server_calls > 0; }));
    optional<address> source;
    const auto r = server.read(view(buffer), &source);
    ASSERT_EQ(r.error, datagram_socket::read_error::no_error);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + r.size), "hello");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->ipv4.value, 0x7F000001u);
    EXPECT_EQ(source->port, port_of(client.endpoints()));
    EXPECT_EQ(meter->datagrams_received, 1u);
    EXPECT_EQ(meter->datagram_bytes_received, 5u);

    // The reply goes to an explicit destination.
    EXPECT_EQ(server.write(text("back"), &source).size, 4);
    ASSERT_TRUE(watch.wait([&] { return client_calls > 0; }));
    EXPECT_EQ(client.read(view(buffer)).size, 4);
}

TEST_F(SocketGroup, AnOversizedDatagramIsTooLongAndTheSocketStaysUsable) {
    datagram_socket server = udp_on("127.0.0.1");
    datagram_socket client = udp_on("127.0.0.1", endpoint("127.0.0.1", port_of(server.endpoints())));
    int calls = 0;
    server.set_flags_changed_callback(watch.counter(calls));
    std::vector<unsigned char> small(4);
    EXPECT_EQ(server.read(view(small)).error, datagram_socket::read_error::would_block);
    client.write(text("much too long"));
    client.write(text("fit"));
    ASSERT_TRUE(watch.wait([&] { return calls > 0; }));
    const auto first = server.read(view(small));
    EXPECT_EQ(first.error, datagram_socket::read_error::message_too_long);
    EXPECT_EQ(first.size, 0);
    const auto second = server.read(view(small));
    EXPECT_EQ(second.error, datagram_socket::read_error::no_error);
    EXPECT_EQ(second.size, 3);
    EXPECT_EQ(bits(server.flags()) & error_flag, 0u);
}

TEST_F(SocketGroup, AClosedPortOnAConnectedDatagramSocketIsNoError) {
    // Find a port nobody listens on: bind, read the port, close.
    uint16_t closed_port;
    {
        datagram_socket probe = udp_on("127.0.0.1");
        closed_port = port_of(probe.endpoints());
    }
    zel::network::datagram_socket_options o = udp();
    o.fail_on_io_error = true;
    const optional<address> local = endpoint("127.0.0.1"), remote = endpoint("127.0.0.1", closed_port);
    datagram_socket s = manager::connect_datagram(group.group(), &local, &remote, o, settings);
    int calls = 0;
    s.set_flags_changed_callback(watch.counter(calls));
    std::vector<unsigned char> buffer(16);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.write(text("ping")).error, datagram_socket::write_error::no_error);
        const auto r = s.read(view(buffer));
        EXPECT_TRUE(r.error == datagram_socket::read_error::would_block) << static_cast<int>(r.error);
    }
    EXPECT_EQ(bits(s.flags()) & error_flag, 0u);
    EXPECT_TRUE(errors_of(s).empty());
}

TEST_F(SocketGroup, WritesToAnEmptyOrAddresslessDestinationFail) {
    zel::network::datagram_socket_options o = udp();
    o.fail_on_io_error = true;
    const optional<address> local = endpoint("127.0.0.1");
    datagram_socket s = manager::listen_datagram(group.group(), &local, o, settings);
    const optional<address> none;
    EXPECT_EQ(s.write(text("x"), &none).error, datagram_socket::write_error::general);
    EXPECT_EQ(errors_of(s), (std::vector<seen_error>{{"POSIX", EAFNOSUPPORT, "sendto()"}}));

    datagram_socket t = manager::listen_datagram(group.group(), &local, o, settings);
    const optional<address> zero = endpoint("0.0.0.0", 5060);
    EXPECT_EQ(t.write(text("x"), &zero).error, datagram_socket::write_error::general);
    EXPECT_EQ(errors_of(t),
              (std::vector<seen_error>{{"ZEL-SOCKET", 2, "sendto()"}, {"POSIX", EADDRNOTAVAIL, "sendto()"}}));
}

TEST_F(SocketGroup, TwoHundredSocketsInOneGroupAreAllServed) {
    constexpr int count = 200;
    std::vector<datagram_socket> sockets;
    std::vector<int> calls(count, 0);
    std::vector<uint16_t> ports;
    for (int k = 0; k < count; ++k) {
        sockets.push_back(udp_on("127.0.0.1"));
        ASSERT_FALSE(sockets.back().is_null());
        ports.push_back(port_of(sockets.back().endpoints()));
        sockets.back().set_flags_changed_callback(watch.counter(calls[k]));
    }
    datagram_socket sender = udp_on("127.0.0.1");
    for (int k = 0; k < count; ++k) {
        const optional<address> to = endpoint("127.0.0.1", ports[k]);
        ASSERT_EQ(sender.write(text("x"), &to).error, datagram_socket::write_error::no_error);
    }
    ASSERT_TRUE(watch.wait([&] {
        for (int c : calls)
            if (c == 0) return false;
        return true;
    }));
    std::vector<unsigned char> buffer(4);
    for (auto& s : sockets) EXPECT_EQ(s.read(view(buffer)).size, 1);
}

// ---- stream sockets ---------------------------------------------------------------------------------------

class StreamPair : public SocketGroup {
protected:
    void SetUp() override {
        SocketGroup::SetUp();
        const optional<address> local = endpoint("127.0.0.1");
        listener = manager::listen_stream(group.group(), &local, tcp(), settings, group.group());
        ASSERT_FALSE(listener.is_null());
        listener.set_flags_changed_callback(watch.counter(listener_calls));
        const optional<address> remote = endpoint("127.0.0.1", listener.endpoint().local->port);
        client = manager::connect_stream(group.group(), nullptr, &remote, tcp(), settings);
        ASSERT_FALSE(client.is_null());
        const uint32_t initial = bits(client.set_flags_changed_callback(watch.counter(client_calls)));
        EXPECT_EQ(initial & 0x7F, read_would_block | write_would_block);
        ASSERT_TRUE(watch.wait([&] { return (bits(client.flags()) & write_would_block) == 0; }));
        ASSERT_TRUE(watch.wait([&] {
            auto a = listener.accept();
            if (a.error == stream_socket::listener::accept_error::no_error) server = std::move(a.socket);
            return !server.is_null();
        }));
        server.set_flags_changed_callback(watch.counter(server_calls));
    }

    // Reads until would-block or the end; returns what came.
    std::string drain(stream_socket& s, stream_socket::transfer_error* last = nullptr) {
        std::string got;
        std::vector<unsigned char> buffer(4096);
        for (;;) {
            const auto r = s.read(view(buffer));
            if (r.error != stream_socket::transfer_error::no_error) {
                if (last) *last = r.error;
                return got;
            }
            got.append(buffer.begin(), buffer.begin() + r.size);
        }
    }

    stream_socket::listener listener;
    stream_socket client, server;
    int listener_calls = 0, client_calls = 0, server_calls = 0;
};

TEST_F(StreamPair, DataFlowsBothWaysAndTheEndpointsAreReported) {
    const auto ce = client.endpoints();
    ASSERT_EQ(ce.error, ll::endpoints_error::no_error);
    EXPECT_EQ(ce.remote->port, listener.endpoint().local->port);
    const auto se = server.endpoints();
    ASSERT_EQ(se.error, ll::endpoints_error::no_error);
    EXPECT_EQ(se.remote->port, ce.local->port);  // an accepted socket asks its peer
    EXPECT_NE(client.query_interface(ll::platform::stream_socket::interface_id), nullptr);

    EXPECT_EQ(drain(server), "");
    EXPECT_EQ(client.write(text("request")).size, 7);
    std::string got;
    ASSERT_TRUE(watch.wait([&] { return (got += drain(server)) == "request"; }));
    EXPECT_EQ(server.write(text("answer")).size, 6);
    got.clear();
    ASSERT_TRUE(watch.wait([&] { return (got += drain(client)) == "answer"; }));
}

TEST_F(StreamPair, FinishingTheWriteSideEndsThePeersReads) {
    drain(server);
    const uint32_t f = bits(client.finish_write());
    EXPECT_NE(f & write_finished, 0u);
    stream_socket::transfer_error last{};
    ASSERT_TRUE(watch.wait([&] {
        drain(server, &last);
        return last == stream_socket::transfer_error::finished;
    }));
    EXPECT_NE(bits(server.flags()) & read_finished, 0u);
    // The other direction still works.
    EXPECT_EQ(server.write(text("late")).size, 4);
    std::string got;
    ASSERT_TRUE(watch.wait([&] { return (got += drain(client)) == "late"; }));
}

TEST_F(StreamPair, AResetByThePeerIsConnectionResetAndLaterWritesRaiseNoSignal) {
    // The peer is a plain socket that closes with a reset.
    const linger reset{1, 0};
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener.endpoint().local->port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    stream_socket accepted;
    ASSERT_TRUE(watch.wait([&] {
        auto a = listener.accept();
        if (a.error == stream_socket::listener::accept_error::no_error) accepted = std::move(a.socket);
        return !accepted.is_null();
    }));
    int calls = 0;
    accepted.set_flags_changed_callback(watch.counter(calls));
    drain(accepted);
    ASSERT_EQ(::setsockopt(raw, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(raw);
    ASSERT_TRUE(watch.wait([&] { return (bits(accepted.flags()) & error_flag) != 0; }));
    const auto errors = errors_of(accepted);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], (seen_error{"ZEL-SOCKET", 5, ""}));
    EXPECT_EQ(errors[1], (seen_error{"POSIX", ECONNRESET, "events.iErrorCode[FD_CLOSE_BIT]"}));
    // Writing to the dead connection fails without SIGPIPE ending the test.
    for (int k = 0; k < 3; ++k) accepted.write(text("after reset"));
    EXPECT_NE(bits(accepted.flags()) & error_flag, 0u);
}

TEST_F(StreamPair, ALargeWriteGoesOutInChunksOfTheLargestWriteSize) {
    zel::network::stream_socket_options o = tcp();
    o.max_write_size = 4096;
    const optional<address> remote = endpoint("127.0.0.1", listener.endpoint().local->port);
    stream_socket small = manager::connect_stream(group.group(), nullptr, &remote, o, settings);
    int calls = 0;
    small.set_flags_changed_callback(watch.counter(calls));
    ASSERT_TRUE(watch.wait([&] { return (bits(small.flags()) & write_would_block) == 0; }));
    auto meter = zel::make_shared<ll::traffic_meter>();
    small.add_traffic_meter(meter);
    std::vector<unsigned char> data(10000, 'z');
    const auto r = small.write({data.data(), static_cast<int32_t>(data.size())});
    EXPECT_EQ(r.size, 10000);
    EXPECT_EQ(meter->stream_bytes_sent, 10000u);
    small.remove_traffic_meter(meter);
}

TEST_F(StreamPair, AWriterThatOutrunsAReaderIsToldWhenItMayWriteAgain) {
    std::vector<unsigned char> data(1 << 20, 'q');
    int32_t sent = 0;
    for (int k = 0; k < 64; ++k) {
        const auto r = client.write({data.data(), static_cast<int32_t>(data.size())});
        if (r.error == stream_socket::transfer_error::would_block) break;
        sent += r.size;
    }
    ASSERT_NE(bits(client.flags()) & write_would_block, 0u);
    const int before = client_calls;
    size_t got = 0;
    ASSERT_TRUE(watch.wait([&] {
        got += drain(server).size();
        return client_calls > before && (bits(client.flags()) & write_would_block) == 0;
    }));
    EXPECT_GT(sent, 0);
}

// ---- failures ---------------------------------------------------------------------------------------------

TEST_F(SocketGroup, AConnectionRefusedIsCannotConnectWithTheConnectNote) {
    uint16_t closed_port;
    {
        const optional<address> local = endpoint("127.0.0.1");
        auto l = manager::listen_stream(group.group(), &local, tcp(), settings, group.group());
        closed_port = l.endpoint().local->port;
    }
    const optional<address> remote = endpoint("127.0.0.1", closed_port);
    stream_socket s = manager::connect_stream(group.group(), nullptr, &remote, tcp(), settings);
    int calls = 0;
    s.set_flags_changed_callback(watch.counter(calls));
    ASSERT_TRUE(watch.wait([&] { return calls > 0; }));
    EXPECT_NE(bits(s.flags()) & error_flag, 0u);
    EXPECT_EQ(errors_of(s), (std::vector<seen_error>{{"ZEL-SOCKET", 4, ""},
                                                     {"POSIX", ECONNREFUSED, "events.iErrorCode[FD_CONNECT_BIT]"}}));
    std::lock_guard<std::mutex> g(watch.lock());
    EXPECT_EQ(calls, 1);
}

TEST_F(SocketGroup, SetupFailuresComeBackAsSocketsInTheErrorState) {
    datagram_socket taken = udp_on("127.0.0.1");
    const uint16_t port = port_of(taken.endpoints());
    struct row {
        const char* what;
        optional<address> local, remote;
        std::vector<seen_error> errors;
    };
    const std::vector<row> rows = {
        {"port in use",
         endpoint("127.0.0.1", port),
         {},
         {{"ZEL-SOCKET", 1, "bind()"}, {"POSIX", EADDRINUSE, "bind()"}}},
        {"foreign local address",
         endpoint("192.0.2.1", 0),
         endpoint("127.0.0.1", 9),
         {{"ZEL-SOCKET", 2, "bind()"}, {"POSIX", EADDRNOTAVAIL, "bind()"}}},
        {"remote 0.0.0.0",
         {},
         endpoint("0.0.0.0", 9),
         {{"ZEL-SOCKET", 2, "connect()"}, {"POSIX", EADDRNOTAVAIL, "connect()"}}},
        {"remote ::", {}, endpoint("::", 9), {{"ZEL-SOCKET", 2, "connect()"}, {"POSIX", EADDRNOTAVAIL, "connect()"}}},
        {"no remote", {}, {}, {{"POSIX", EAFNOSUPPORT, "connect()"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const optional<address>* local = r.local ? &r.local : nullptr;
        datagram_socket d = manager::connect_datagram(group.group(), local, &r.remote, udp(), settings);
        ASSERT_FALSE(d.is_null());
        EXPECT_NE(bits(d.flags()) & error_flag, 0u);
        EXPECT_EQ(errors_of(d), r.errors);
        if (!r.remote) continue;
        stream_socket s = manager::connect_stream(group.group(), local, &r.remote, tcp(), settings);
        ASSERT_FALSE(s.is_null());
        EXPECT_EQ(errors_of(s), r.errors);
    }
}

TEST_F(SocketGroup, UnsupportedProtocolsAndBufferedModeGiveNoSocket) {
    const optional<address> remote = endpoint("127.0.0.1", 9);
    zel::network::datagram_socket_options d;
    EXPECT_TRUE(manager::connect_datagram(group.group(), nullptr, &remote, d, settings).is_null());
    for (int32_t p : {0, 1, 3}) {
        zel::network::stream_socket_options s;
        s.protocol = p;
        EXPECT_TRUE(manager::connect_stream(group.group(), nullptr, &remote, s, settings).is_null());
    }
    zel::network::stream_socket_options b = tcp();
    b.buffered = true;
    EXPECT_TRUE(manager::connect_stream(group.group(), nullptr, &remote, b, settings).is_null());
}

TEST_F(SocketGroup, AThrowingCallbackFailsOnlyItsOwnSocket) {
    datagram_socket bad = udp_on("127.0.0.1");
    datagram_socket good = udp_on("127.0.0.1");
    datagram_socket sender = udp_on("127.0.0.1");
    std::atomic<int> thrown{0};
    bad.set_flags_changed_callback([&](const ll::flags_changed_parameters&) {
        ++thrown;
        watch.poke();
        zel::throw_general_exception("owner failed");
    });
    int good_calls = 0;
    good.set_flags_changed_callback(watch.counter(good_calls));
    const optional<address> to_bad = endpoint("127.0.0.1", port_of(bad.endpoints()));
    const optional<address> to_good = endpoint("127.0.0.1", port_of(good.endpoints()));
    sender.write(text("1"), &to_bad);
    ASSERT_TRUE(watch.wait([&] { return thrown.load() > 0; }));
    sender.write(text("2"), &to_good);
    ASSERT_TRUE(watch.wait([&] { return good_calls > 0; }));
    // The group thread failed the throwing socket before it served the next one.
    EXPECT_NE(bits(bad.flags()) & error_flag, 0u);
    EXPECT_EQ(bits(good.flags()) & error_flag, 0u);
    const auto seen = zel::test::reports::take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].what, zel::hidden::runtime_report::kind::bug);
}

// ---- the group's life -------------------------------------------------------------------------------------

TEST_F(SocketGroup, AReleasedSocketIsClosedByTheThread) {
    uint16_t port;
    {
        datagram_socket s = udp_on("127.0.0.1");
        port = port_of(s.endpoints());
        int calls = 0;
        s.set_flags_changed_callback(watch.counter(calls));
        // Let the thread take it over before it is released.
        s.post_flags_changed();
        ASSERT_TRUE(watch.wait([&] { return calls > 0; }));
    }
    // The first pass after the release marks the entry closing, the next one closes it. A pass takes its
    // hand-overs before it looks at the released entries, so the third hand-over returns after the closing
    // pass ended.
    for (int pass = 0; pass < 3; ++pass) wait_for_pass();
    const optional<address> again = endpoint("127.0.0.1", port);
    datagram_socket s = manager::listen_datagram(group.group(), &again, udp(), settings);
    EXPECT_EQ(bits(s.flags()) & error_flag, 0u) << "the port is still taken";
}

TEST_F(SocketGroup, ASocketReleasedBeforeItsCallbackIsClosedAtOnce) {
    uint16_t port;
    {
        datagram_socket s = udp_on("127.0.0.1");
        port = port_of(s.endpoints());
    }
    const optional<address> again = endpoint("127.0.0.1", port);
    datagram_socket s = manager::listen_datagram(group.group(), &again, udp(), settings);
    EXPECT_EQ(bits(s.flags()) & error_flag, 0u);
}

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

TEST_F(SocketGroup, LogsAFactoryFailureAndTheClosingOfReleasedSockets) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    datagram_socket taken = udp_on("127.0.0.1");
    const optional<address> in_use = endpoint("127.0.0.1", port_of(taken.endpoints()));
    const optional<address> remote = endpoint("127.0.0.1", 9);
    {
        datagram_socket fine = udp_on("127.0.0.1", remote);
        datagram_socket failed = manager::connect_datagram(group.group(), &in_use, &remote, udp(), settings);
        int calls = 0;
        fine.set_flags_changed_callback(watch.counter(calls));
        failed.set_flags_changed_callback(watch.counter(calls));
        wait_for_pass();
    }
    for (int pass = 0; pass < 3; ++pass) wait_for_pass();
    const std::string factory = "zel::network::low_latency::platform::socket_group_manager::connect_datagram\n";
    const std::string closing = "zel::network::low_latency::platform::socket_group_manager::shared::run\n";
    int factory_statements = 0, closed = 0;
    size_t seen = 0;
    // The log delivers in batches spaced in time: wait for what the group thread has committed by now.
    zel::message_loop::run_until(
        [&] {
            for (; seen < log.received.size(); ++seen) {
                const auto& e = log.received[seen];
                const std::string message = str(e->message);
                if (message == factory + "Cannot create datagram socket.") {
                    ++factory_statements;
                    EXPECT_EQ(str(e->details.find("Reason")->value), "bind() failed");
                    EXPECT_EQ(str(e->details.find("Local Address")->value),
                              "127.0.0.1:" + std::to_string(in_use->port));
                    EXPECT_NE(str(e->details.find("Error Code")->value).find("(98)"), std::string::npos);
                } else if (message == closing + "Closed some sockets.") {
                    closed += std::stoi(str(e->details.find("Closed Socket Count")->value));
                }
            }
            return closed >= 2;
        },
        10000);
    EXPECT_EQ(factory_statements, 1);  // the socket that came out fine wrote none
    EXPECT_EQ(closed, 2);
}

struct built {
    std::thread::id on = std::this_thread::get_id();
};
using built_owner = ll::background_object::owner<built>;

TEST_F(SocketGroup, BackgroundObjectsAreBuiltOnTheGroupThreadAndFreedOnceItDied) {
    built_owner::factory make = [](built_owner::storage_type& storage,
                                   const zel::shared_ptr<zel::message::dispatcher>& d) -> built* {
        return d ? new (storage.data()) built : nullptr;
    };
    stream_socket::listener l;
    {
        const optional<address> local = endpoint("127.0.0.1");
        l = manager::listen_stream(group.group(), &local, tcp(), settings, group.group());
    }
    std::thread::id group_thread;
    {
        const optional<address> remote = endpoint("127.0.0.1", l.endpoint().local->port);
        stream_socket c = manager::connect_stream(group.group(), nullptr, &remote, tcp(), settings);
        built_owner o(c, make);
        ASSERT_NE(o.object(), nullptr);
        group_thread = o.object()->on;
        EXPECT_NE(group_thread, std::this_thread::get_id());
    }
    group.group()->end_thread_for_testing();
    EXPECT_TRUE(group.group()->thread_ended());
    const optional<address> remote = endpoint("127.0.0.1", l.endpoint().local->port);
    stream_socket c = manager::connect_stream(group.group(), nullptr, &remote, tcp(), settings);
    built_owner late(c, make);  // completes at once without an object
    EXPECT_EQ(late.object(), nullptr);
}

TEST(SocketGroupLife, TheLastReferenceDroppedOnTheGroupThreadDoesNotJoinItself) {
    manager::settings settings;
    zel::test::flag_watch watch;
    std::atomic<bool> dropped{false};
    auto keeper = std::make_unique<manager>();
    const optional<address> local = endpoint("127.0.0.1");
    auto s = std::make_unique<datagram_socket>(manager::listen_datagram(keeper->group(), &local, udp(), settings));
    datagram_socket* raw = s.get();
    raw->set_flags_changed_callback([&](const ll::flags_changed_parameters&) {
        if (dropped.exchange(true)) return;
        // The socket and, through it, the group's last reference go on the group thread.
        s.reset();
        watch.poke();
    });
    keeper.reset();  // only the socket holds the group now
    raw->post_flags_changed();
    ASSERT_TRUE(watch.wait([&] { return dropped.load() && !s; }));
}

}  // namespace
