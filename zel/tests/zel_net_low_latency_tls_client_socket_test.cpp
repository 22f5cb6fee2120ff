// The TLS client stream socket over a platform TCP socket against `openssl s_server -www` on 127.0.0.1,
// driven from the test's thread as an owner on another thread would drive it: it waits for the socket's
// flags-changed callback, which runs on the socket group thread.

#include "zel_net_low_latency_tls_client_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/self_signed_certificate.h"
#include "support/temp_folder.h"
#include "support/tls_server_peer.h"
#include "support/zel_test_loop.h"
#include "zel_net_socket_error.h"

namespace {

namespace ll = zel::network::low_latency;
using ll::stream_socket_flags;
using zel::network::address;
using zel::network::certificate_async_operation;

// Counts the socket's flag changes; the test waits on them.
class watcher {
public:
    void attach(ll::stream_socket& s) {
        s.set_flags_changed_callback([this](const ll::flags_changed_parameters&) {
            std::lock_guard<std::mutex> g(lock_);
            ++changes_;
            changed_.notify_all();
        });
    }
    template <class Predicate>
    bool wait_for(Predicate done) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(10), [&] {
            g.unlock();
            const bool d = done();
            g.lock();
            return d;
        });
    }

    // Asks for a notification and waits for it: the socket group thread has come round its loop.
    bool nudge(ll::stream_socket& s) {
        int before;
        {
            std::lock_guard<std::mutex> g(lock_);
            before = changes_;
        }
        s.post_flags_changed();
        return wait_for([&] {
            std::lock_guard<std::mutex> g(lock_);
            return changes_ > before;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int changes_ = 0;
};

bool has(stream_socket_flags word, stream_socket_flags flag) { return ll::any(word, flag); }

class TlsClientSocket : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        ASSERT_TRUE(
            zel::test::make_self_signed_certificate("peer.test", folder / "cert.pem", folder / "key.pem", &output))
            << output;
        server =
            std::make_unique<zel::test::tls_server_peer>("openssl s_server -accept 127.0.0.1:{port} -www -cert " +
                                                             (folder / "cert.pem") + " -key " + (folder / "key.pem"),
                                                         folder / "server-output.txt", "ACCEPT", false);
        ASSERT_TRUE(server->ready()) << server->failure();
    }

    ll::stream_socket tcp_to(uint16_t port) {
        zel::network::stream_socket_options o;
        o.protocol = zel::network::stream_socket_options::protocol_tcp;
        const zel::optional<address> remote(zel::test::loopback(port));
        return comm.connect_stream(nullptr, &remote, o, zel::string("tls-test"));
    }
    ll::stream_socket tls_over(ll::stream_socket&& tcp, const ll::tls::client_stream_socket::options& o) {
        address server_address = zel::test::loopback(server->port());
        server_address.server_name = "peer.test";
        ll::stream_socket s =
            ll::tls::make_client_stream_socket(std::move(tcp), zel::protocol::tls::options(), server_address, o);
        events.attach(s);
        return s;
    }
    static ll::tls::client_stream_socket::options accepting_everything() {
        ll::tls::client_stream_socket::options o;
        o.certificate_callback = [](certificate_async_operation&& op) { op.complete(true, {}); };
        return o;
    }

    zel::test::temp_folder folder;
    std::unique_ptr<zel::test::tls_server_peer> server;
    ll::platform::communicator comm;
    watcher events;
};

TEST_F(TlsClientSocket, WritesWaitForTheHandshakeAndTakeAtMostOneBufferAtATime) {
    ll::stream_socket s = tls_over(tcp_to(server->port()), accepting_everything());
    ASSERT_FALSE(s.is_null());
    EXPECT_NE(s.query_interface(ll::tls::client_stream_socket::type_id()), nullptr);
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    const zel::array_const_ref<unsigned char> bytes = zel::test::bytes(request);
    // Before the handshake is done nothing is taken.
    if (has(s.flags(), stream_socket_flags::write_would_block)) {
        EXPECT_EQ(s.write(bytes).error, ll::stream_socket::transfer_error::would_block);
    }
    ASSERT_TRUE(events.wait_for([&] { return !has(s.flags(), stream_socket_flags::write_would_block); }));
    std::vector<unsigned char> big(5000, 'x');
    // More than the buffer holds: at most one buffer of 2048 bytes is taken per write.
    EXPECT_EQ(s.write(bytes).size, static_cast<int32_t>(request.size()));
    const auto more = s.write({big.data(), 5000});
    EXPECT_GT(more.size, 0);
    EXPECT_LE(more.size, 2048);

    std::string got;
    ASSERT_TRUE(events.wait_for([&] {
        unsigned char chunk[4096];
        for (;;) {
            const auto r = s.read({chunk, 4096});
            if (r.error != ll::stream_socket::transfer_error::no_error) break;
            got.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(r.size));
        }
        return got.find("</HTML>") != std::string::npos;
    })) << got;
    EXPECT_EQ(got.rfind("HTTP/1.0 200 ok", 0), 0u);

    // Finishing sends close_notify; the server answers with its own, which ends the stream.
    const stream_socket_flags finishing = s.finish_write();
    EXPECT_TRUE(has(finishing, stream_socket_flags::finishing_write) ||
                has(finishing, stream_socket_flags::write_finished));
    EXPECT_EQ(s.write(bytes).error, ll::stream_socket::transfer_error::finished);
    ASSERT_TRUE(events.wait_for([&] {
        unsigned char chunk[4096];
        while (s.read({chunk, 4096}).error == ll::stream_socket::transfer_error::no_error) {
        }
        return has(s.flags(), stream_socket_flags::read_finished) &&
               has(s.flags(), stream_socket_flags::write_finished);
    }));
    unsigned char one;
    EXPECT_EQ(s.read({&one, 1}).error, ll::stream_socket::transfer_error::finished);
    EXPECT_TRUE(has(s.flags(), stream_socket_flags::read_finished));
}

TEST_F(TlsClientSocket, WithoutCallbackOrStoreTheServerIsRejected) {
    ll::stream_socket s = tls_over(tcp_to(server->port()), ll::tls::client_stream_socket::options());
    ASSERT_TRUE(events.wait_for([&] { return has(s.flags(), stream_socket_flags::error); }));
    zel::error_stack errors;
    s.get_errors(errors);
    ASSERT_GE(errors.size(), 2);
    EXPECT_EQ(errors[0].domain, &zel::network::socket_error::domain());
    EXPECT_EQ(errors[0].code, zel::network::socket_error::bad_server_certificate);
    bool alert = false;
    for (const auto& e : errors) alert |= e.code == 42;
    EXPECT_TRUE(alert);
}

TEST_F(TlsClientSocket, AnInnerSocketInErrorNeverStartsTheEngine) {
    const uint16_t closed = zel::test::free_loopback_port(SOCK_STREAM);
    ll::stream_socket tcp = tcp_to(closed);
    watcher refused;
    refused.attach(tcp);
    ASSERT_TRUE(refused.wait_for([&] { return has(tcp.flags(), stream_socket_flags::error); }));
    ll::stream_socket s = tls_over(std::move(tcp), accepting_everything());
    EXPECT_TRUE(has(s.flags(), stream_socket_flags::error));
    zel::error_stack errors;
    s.get_errors(errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
}

TEST_F(TlsClientSocket, AVerificationCompletedAfterTheSocketIsGoneIsDropped) {
    std::mutex lock;
    std::condition_variable asked;
    std::optional<certificate_async_operation> held;
    ll::tls::client_stream_socket::options o;
    o.certificate_callback = [&](certificate_async_operation&& op) {
        std::lock_guard<std::mutex> g(lock);
        held.emplace(std::move(op));
        asked.notify_all();
    };
    {
        ll::stream_socket s = tls_over(tcp_to(server->port()), o);
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(asked.wait_for(g, std::chrono::seconds(10), [&] { return held.has_value(); }));
    }
    // The completion message reaches the socket group's loop, finds no socket and does nothing.
    std::lock_guard<std::mutex> g(lock);
    held->complete(true, {});
    EXPECT_TRUE(held->empty());
}

// A server that takes the connection and never answers the ClientHello: the handshake ends after fifteen
// seconds of the loop's clock, which the test moves, with no real waiting.
TEST(TlsClientSocketOnTheLoopClock, AServerThatNeverAnswersTimesOut) {
    struct clock_guard {
        clock_guard() {
            zel::test::fake_clock::now = 1000000000;
            zel::message_loop::set_clock(&zel::test::fake_clock::read);
        }
        ~clock_guard() { zel::message_loop::set_clock(nullptr); }
    } fake;
    zel::test::fd_guard listener = zel::test::bound(SOCK_STREAM);
    ll::platform::communicator comm;
    zel::network::stream_socket_options o;
    o.protocol = zel::network::stream_socket_options::protocol_tcp;
    const zel::optional<address> remote(zel::test::loopback(zel::test::port_of(listener.fd)));
    address server_address = *remote;
    server_address.server_name = "peer.test";
    ll::tls::client_stream_socket::options accepting;
    accepting.certificate_callback = [](certificate_async_operation&& op) { op.complete(true, {}); };
    ll::stream_socket s = ll::tls::make_client_stream_socket(comm.connect_stream(nullptr, &remote, o, "silent"),
                                                             zel::protocol::tls::options(), server_address, accepting);
    ASSERT_FALSE(s.is_null());
    watcher events;
    events.attach(s);
    zel::test::fd_guard peer = zel::test::accept_one(listener.fd);
    ASSERT_EQ(zel::test::drain(peer.fd, 1).substr(0, 1), "\x16") << "the ClientHello arrives";

    zel::test::fake_clock::advance_ms(14999);
    ASSERT_TRUE(events.nudge(s));
    ASSERT_TRUE(events.nudge(s));
    EXPECT_FALSE(has(s.flags(), stream_socket_flags::error));

    zel::test::fake_clock::advance_ms(1);
    ASSERT_TRUE(events.nudge(s));
    ASSERT_TRUE(events.wait_for([&] { return has(s.flags(), stream_socket_flags::error); }));
    zel::error_stack errors;
    s.get_errors(errors);
    zel::string text;
    errors.to_string(text);
    EXPECT_NE(std::string(text.view()).find("TLS handshake timed out."), std::string::npos) << std::string(text.view());
    // No alert goes out: the server sees the connection end and nothing else.
    s = ll::stream_socket();
    EXPECT_EQ(zel::test::drain(peer.fd, 1), "");
}

}  // namespace
