// The high-level stream socket connecting by name inside the test's own network namespace: the operating
// system's resolver reads a test /etc/hosts (two lines with one name give two A answers) and a resolver
// configuration naming 127.0.0.1, where nothing listens; peers are kernel listeners of the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "../support/dns_namespace_test.h"
#include "../support/incident_collector.h"
#include "../support/loopback_peer.h"
#include "../support/network_namespace.h"
#include "../support/self_signed_certificate.h"
#include "../support/tls_server_peer.h"
#include "zel_net_communicator2.h"
#include "zel_net_high_level_stream_socket.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::network::high_level::stream_socket;
using zel::test::fd_guard;
using zel::test::listening;
using zel::test::port_of;

// The socket's debug entries whose message holds the text.
int count_entries(const zel::test::incident_collector& log, const std::string& text) {
    int n = 0;
    for (const auto& e : log.received) {
        const std::string message(e->message.view().view());
        if (message.rfind("zel::network::high_level::stream_socket::", 0) == 0 &&
            message.find(text) != std::string::npos)
            ++n;
    }
    return n;
}

class HlStreamSocketNames : public zel::test::dns_namespace_test {
protected:
    void TearDown() override {
        socket.destroy();
        hub.reset();
        pump();
        dns_namespace_test::TearDown();
    }

    void make_hub(const std::string& hosts) {
        std::ofstream(folder / "hosts") << hosts;
        communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
    }

    void start(const char* name, uint16_t port, int32_t protocol = zel::network::stream_socket_options::protocol_tcp) {
        address a;
        a.host = zel::string(name);
        a.port = port;
        auto o = zel::test::tcp();
        o.protocol = protocol;
        socket = stream_socket::create(*hub, {}, a, o, zel::string(), "");
        socket.set_observer(observer);
    }
    bool settled() const { return (socket.flags() & (stream_socket::connected | stream_socket::error)) != 0; }

    std::optional<communicator2> hub;
    stream_socket::observer observer;
    stream_socket socket;
};

TEST_F(HlStreamSocketNames, RefusedIpv4AddressesAreTriedInAnswerOrderWithoutAskingForIpv6) {
    fd_guard listener = listening("127.0.0.3");
    system_files("127.0.0.1 two.test\n127.0.0.2 two.test\n127.0.0.3 two.test\n");
    make_hub("");
    zel::test::incident_collector log;
    start("two.test", port_of(listener.fd));
    ASSERT_TRUE(run(
        [&] {
            pollfd p{listener.fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        },
        1));
    fd_guard peer = zel::test::accept_one(listener.fd);
    ASSERT_TRUE(run([&] { return settled(); }, 1));
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connected));
    EXPECT_EQ(socket.endpoints().remote->ipv4.value, 0x7F000003u);
    EXPECT_EQ(count_entries(log, "Connecting..."), 3);
    EXPECT_EQ(count_entries(log, "Querying DNS AAAA record."), 0);
}

TEST_F(HlStreamSocketNames, UnreachableIpv4AddressesGoOnToTheAaaaAnswer) {
    fd_guard listener = listening("::1");
    make_hub("10.99.0.1 far.test\n::1 far.test\n");
    zel::test::incident_collector log;
    start("far.test", port_of(listener.fd));
    ASSERT_TRUE(run([&] { return settled(); }, 1));
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connected));
    EXPECT_EQ(count_entries(log, "Querying DNS AAAA record."), 1);
}

TEST_F(HlStreamSocketNames, ANameWithoutAddressesEndsWithAllAttemptsFailed) {
    system_files("");
    make_hub("");
    zel::test::incident_collector log;
    start("nowhere.test", 5060);
    ASSERT_TRUE(run([&] { return settled(); }, 1));
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connecting | stream_socket::error));
    zel::error_stack errors;
    socket.last_error(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(std::string(errors[0].note.view()), "All connection attempts failed.");
    EXPECT_EQ(count_entries(log, "Querying DNS AAAA record."), 1);
    EXPECT_EQ(count_entries(log, "Connecting..."), 0);
}

// Two servers of one name on one port: the first shows a certificate for another name, so the attempt
// fails with Bad Server Certificate and the second address is tried.
TEST_F(HlStreamSocketNames, AServerWhoseCertificateIsRefusedIsPassedOver) {
    std::string output;
    for (const char* name : {"other.test", "peer.test"}) {
        ASSERT_TRUE(zel::test::make_self_signed_certificate(name, folder / (std::string(name) + ".pem"),
                                                            folder / (std::string(name) + ".key"), &output))
            << output;
    }
    ASSERT_TRUE(zel::test::run_command("cat " + (folder / "other.test.pem") + " " + (folder / "peer.test.pem") + " > " +
                                       (folder / "bundle.pem")));
    const char* saved = std::getenv("SSL_CERT_FILE");
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("SSL_CERT_FILE", (folder / "bundle.pem").c_str(), 1);
    zel::test::tls_server_peer wrong("openssl s_server -www -accept 127.0.0.1:{port} -cert " +
                                         (folder / "other.test.pem") + " -key " + (folder / "other.test.key"),
                                     folder / "wrong.txt", "ACCEPT", false);
    ASSERT_TRUE(wrong.ready()) << wrong.failure();
    zel::test::tls_server_peer right("openssl s_server -www -accept 127.0.0.2:" + std::to_string(wrong.port()) +
                                         " -cert " + (folder / "peer.test.pem") + " -key " + (folder / "peer.test.key"),
                                     folder / "right.txt", "ACCEPT", false);
    ASSERT_TRUE(right.ready()) << right.failure();
    system_files("127.0.0.1 peer.test\n127.0.0.2 peer.test\n");
    make_hub("");
    zel::test::incident_collector log;
    start("peer.test", wrong.port(), zel::network::stream_socket_options::protocol_tls);
    const bool done = run([&] { return settled(); }, 1);
    if (saved != nullptr)
        ::setenv("SSL_CERT_FILE", before.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
    ASSERT_TRUE(done);
    EXPECT_EQ(socket.flags(), uint32_t(stream_socket::connected));
    EXPECT_EQ(socket.endpoints().remote->ipv4.value, 0x7F000002u);
    EXPECT_EQ(count_entries(log, "Connecting..."), 2);
}

}  // namespace
