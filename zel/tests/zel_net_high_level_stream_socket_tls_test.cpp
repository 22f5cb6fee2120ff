// The high-level stream socket over TLS against `openssl s_server -www` on 127.0.0.1, directly and through a
// SOCKS4 proxy of the test that relays to the server. The server's certificate is self-signed for
// peer.test; the hub has no certificate store and no verifier, so the system's trust decides, which the
// test replaces through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/shared_test_data.h"
#include "support/temp_folder.h"
#include "support/tls_server_peer.h"
#include "zel_net_communicator2.h"
#include "zel_net_high_level_stream_socket.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::network::stream_socket_options;
using zel::network::high_level::stream_socket;
using zel::test::fd_guard;

std::string text(const zel::array<unsigned char>& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), static_cast<size_t>(s.size()));
}
std::string text(const zel::array<char, 0>& s) { return std::string(s.view()); }

// Waits up to 10 s until a TCP connection to the port on 127.0.0.1 is accepted.
bool accepting(uint16_t port) {
    for (int i = 0; i < 1000; ++i) {
        fd_guard probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(probe.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

stream_socket_options tls() {
    stream_socket_options o = zel::test::tcp();
    o.protocol = stream_socket_options::protocol_tls;
    return o;
}

// A SOCKS4 proxy on its own thread: it takes one connection, keeps the request, grants it, connects to the
// server and relays both ways until either side ends.
class relaying_proxy {
public:
    explicit relaying_proxy(uint16_t server_port) : server_port_(server_port) {
        worker_ = std::thread([this] { run(); });
    }
    ~relaying_proxy() {
        stop_ = true;
        worker_.join();
    }
    uint16_t port() const { return zel::test::port_of(listener_.fd); }
    std::string request() {
        std::lock_guard<std::mutex> g(lock_);
        return request_;
    }

private:
    void run() {
        pollfd p{listener_.fd, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 20) == 0) {
        }
        if (stop_) return;
        fd_guard client(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
        // The request ends with the second 0 byte (user id, then the name of the SOCKS4a form).
        std::string got;
        int zeros = 0;
        char c;
        while (zeros < 2 && ::recv(client.fd, &c, 1, 0) == 1) {
            got.push_back(c);
            if (got.size() > 8 && c == '\0') ++zeros;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            request_ = got;
        }
        fd_guard server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server_port_);
        if (::connect(server.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
        const char granted[8] = {0, 90, 0, 0, 0, 0, 0, 0};
        if (::send(client.fd, granted, 8, MSG_NOSIGNAL) != 8) return;
        pollfd both[2] = {{client.fd, POLLIN, 0}, {server.fd, POLLIN, 0}};
        char chunk[16384];
        while (!stop_) {
            if (::poll(both, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(both[i].fd, chunk, sizeof(chunk), 0);
                if (n <= 0) return;
                if (::send(both[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    uint16_t server_port_;
    fd_guard listener_ = zel::test::bound(SOCK_STREAM);
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::string request_;
    std::thread worker_;
};

class HlStreamSocketTls : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        std::string output;
        ASSERT_TRUE(zel::test::run_program(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
             "-subj", "/CN=peer.test", "-addext", "subjectAltName=DNS:peer.test", "-keyout", folder / "key.pem", "-out",
             folder / "cert.pem"},
            &output))
            << output;
        std::ofstream(folder / "empty.pem") << "";
        std::ofstream(folder / "hosts") << "127.0.0.1 peer.test\n127.0.0.1 localhost\n";
        const char* before = std::getenv("SSL_CERT_FILE");
        if (before != nullptr) saved_bundle = before;
        server =
            std::make_unique<zel::test::tls_server_peer>("openssl s_server -accept 127.0.0.1:{port} -www -cert " +
                                                             (folder / "cert.pem") + " -key " + (folder / "key.pem"),
                                                         folder / "server-output.txt", "ACCEPT", false);
        ASSERT_TRUE(server->ready()) << server->failure();
    }
    void TearDown() override {
        socket.destroy();
        server.reset();
        if (saved_bundle)
            ::setenv("SSL_CERT_FILE", saved_bundle->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        hub_test::TearDown();
    }

    // A fresh hub that trusts what the bundle file holds.
    void trusting(const char* bundle) {
        ::setenv("SSL_CERT_FILE", (folder / bundle).c_str(), 1);
        communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        socket.destroy();
        hub.reset();
        hub.emplace(std::move(o));
    }

    void start(uint16_t port) {
        address a;
        a.host = "peer.test";
        a.port = port;
        observer = stream_socket::observer();
        socket = stream_socket::create(*hub, {}, a, tls(), zel::string(), "");
        socket.set_observer(observer);
    }
    bool settled() const { return (socket.flags() & (stream_socket::connected | stream_socket::error)) != 0; }

    // Asks the server for its status page, then ends the session: the server answers our close_notify
    // with its own, which ends the stream.
    std::string fetch() {
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        observer.writer->buffer.append(reinterpret_cast<const unsigned char*>(request.data()),
                                       static_cast<int32_t>(request.size()));
        observer.writer->flush();
        socket.read_all();
        EXPECT_TRUE(pump_until([&] {
            return text(observer.received).find("</HTML>") != std::string::npos ||
                   (socket.flags() & stream_socket::error) != 0;
        }));
        observer.writer->finish = true;
        observer.writer->flush();
        EXPECT_TRUE(pump_until([&] {
            return (socket.flags() & (stream_socket::read_finished | stream_socket::error)) != 0 &&
                   (socket.flags() & stream_socket::write_finished) != 0;
        })) << text(stream_socket::flags_to_string(socket.flags()));
        return text(observer.received);
    }

    zel::test::temp_folder folder;
    std::unique_ptr<zel::test::tls_server_peer> server;
    std::optional<std::string> saved_bundle;
    stream_socket::observer observer;
    stream_socket socket;
};

TEST_F(HlStreamSocketTls, AHubWithoutStoreOrVerifierTrustsOnlyWhatTheSystemBundleHolds) {
    trusting("cert.pem");
    start(server->port());
    ASSERT_TRUE(pump_until([&] { return settled(); }));
    ASSERT_EQ(socket.flags() & stream_socket::error, 0u);
    EXPECT_NE(fetch().find("HTTP/1.0 200 ok"), std::string::npos);
    EXPECT_TRUE(observer.end_of_stream);

    trusting("empty.pem");
    start(server->port());
    ASSERT_TRUE(pump_until([&] { return settled(); }));
    EXPECT_NE(socket.flags() & stream_socket::error, 0u);
    zel::error_stack errors;
    socket.last_error(errors);
    bool bad_certificate_alert = false, bad_server_certificate = false;
    for (const auto& e : errors) {
        bad_certificate_alert |= e.code == 42;
        bad_server_certificate |= e.domain == &zel::network::socket_error::domain() &&
                                  e.code == zel::network::socket_error::bad_server_certificate;
    }
    EXPECT_TRUE(bad_certificate_alert) << "the handshake ends with the bad_certificate alert";
    EXPECT_TRUE(bad_server_certificate) << "the attempt says why, so that the next address is tried";
}

TEST_F(HlStreamSocketTls, ThroughAProxyTlsStartsOverTheGrantedStreamAndChecksTheTargetsName) {
    trusting("cert.pem");
    relaying_proxy proxy(server->port());
    hub->set_socks4_proxy(true, zel::test::loopback(proxy.port()), "u");
    start(5061);
    ASSERT_TRUE(pump_until([&] { return settled(); }));
    // The certificate names peer.test only: it is accepted although the stream reached the proxy's address.
    ASSERT_EQ(socket.flags() & stream_socket::error, 0u);
    EXPECT_EQ(proxy.request(), std::string("\x04\x01\x13\xC5\x00\x00\x00\x01u\x00peer.test\x00", 20));
    EXPECT_NE(fetch().find("HTTP/1.0 200 ok"), std::string::npos);
}

// kamailio's TLS port answers an OPTIONS request sent over the socket.
TEST_F(HlStreamSocketTls, KamailiosTlsPortAnswersOptions) {
    const std::string peer = zel::test::shared_test_data_path("../peers/kamailio");
    if (!zel::test::run_command(
            "test -x /usr/sbin/kamailio && test -f /usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so "
            "&& test -f " +
            peer + "/kamailio.cfg"))
        GTEST_SKIP() << "kamailio with TLS or its test configuration is not there";
    ASSERT_TRUE(zel::test::run_command("cp " + peer + "/kamailio.cfg " + peer + "/tls.cfg " + folder.path() +
                                       " && sed -i 's#@CERTS@#" + folder.path() + "#g; s#@DIR@#" + folder.path() +
                                       "#g' " + (folder / "tls.cfg") + " && cp " + (folder / "cert.pem") + " " +
                                       (folder / "localhost.crt") + " && cp " + (folder / "key.pem") + " " +
                                       (folder / "localhost.key")));
    const std::string sip_port = std::to_string(zel::test::free_loopback_port(SOCK_STREAM));
    zel::test::tls_server_peer kamailio("kamailio -f " + (folder / "kamailio.cfg") + " -DD -E -n 2 -Y " +
                                            folder.path() + " -P " + (folder / "kam.pid") + " -A SIP_PORT=" + sip_port +
                                            " -A SIPS_PORT={port} -A WITH_TLS -A 'TLS_CFG=\"" + (folder / "tls.cfg") +
                                            "\"'",
                                        folder / "kamailio-output.txt", "Listening on", false);
    ASSERT_TRUE(kamailio.ready()) << kamailio.failure();
    // Its worker processes take the TLS port over a moment after the line.
    ASSERT_TRUE(accepting(kamailio.port()));
    trusting("cert.pem");
    address a;
    a.host = "localhost";
    a.port = kamailio.port();
    socket = stream_socket::create(*hub, {}, a, tls(), zel::string(), "");
    socket.set_observer(observer);
    // The certificate names peer.test; the server name carried with the address decides the check.
    ASSERT_TRUE(pump_until([&] { return settled(); }));
    ASSERT_NE(socket.flags() & stream_socket::error, 0u) << "a certificate for peer.test does not fit localhost";

    a.server_name = "peer.test";
    socket = stream_socket::create(*hub, {}, a, tls(), zel::string(), "");
    socket.set_observer(observer);
    ASSERT_TRUE(pump_until([&] { return settled(); }));
    ASSERT_EQ(socket.flags() & stream_socket::error, 0u);
    // The request is for the proxy itself (its alias is address and plain SIP port).
    const std::string options = "OPTIONS sip:127.0.0.1:" + sip_port +
                                " SIP/2.0\r\nVia: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-n-sock-1\r\n"
                                "Max-Forwards: 70\r\nFrom: <sip:alice@localhost>;tag=1\r\nTo: <sip:localhost>\r\n"
                                "Call-ID: n-sock-1@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    observer.writer->buffer.append(reinterpret_cast<const unsigned char*>(options.data()),
                                   static_cast<int32_t>(options.size()));
    observer.writer->flush();
    socket.read_all();
    ASSERT_TRUE(pump_until([&] { return text(observer.received).find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(text(observer.received).rfind("SIP/2.0 200", 0), 0u) << text(observer.received);
}

// The hub's own TLS socket: TLS over its TCP stream, judged for the name it was asked to connect to.
TEST_F(HlStreamSocketTls, TheHubsTlsSocketCarriesTheStreamOnlyForATrustedServer) {
    for (const char* bundle : {"cert.pem", "empty.pem"}) {
        SCOPED_TRACE(bundle);
        trusting(bundle);
        heard.clear();
        const int32_t id = hub->create_socket(tls());
        ASSERT_GE(id, 0);
        address by_name;
        by_name.host = "peer.test";
        by_name.port = server->port();
        ASSERT_TRUE(hub->connect(id, by_name, hear()));
        ASSERT_TRUE(pump_until([&] { return !heard.empty(); }));
        if (bundle == std::string("empty.pem")) {
            // The handshake fails after the TCP connection: the socket ends in error.
            ASSERT_TRUE(pump_until([&] { return hub->socket_state(id) == zel::network::socket_state::error; }));
            continue;
        }
        ASSERT_EQ(hub->socket_state(id), zel::network::socket_state::connected);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        std::string got;
        size_t sent = 0;
        ASSERT_TRUE(pump_until([&] {
            if (sent < request.size()) {
                const int32_t n = hub->write(id, zel::test::bytes(request.substr(sent)));
                if (n > 0) sent += static_cast<size_t>(n);
            }
            unsigned char chunk[4096];
            const int32_t n = hub->read(id, {chunk, 4096});
            if (n > 0) got.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(n));
            return got.find("HTTP/1.0 200 ok") != std::string::npos;
        }));
        EXPECT_TRUE(hub->close_socket(id));
    }
}

}  // namespace
