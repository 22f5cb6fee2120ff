#pragma once
// Test support for the TLS server: an owner that drives one server on the test's main loop, as the
// DTLS-SRTP transport does. It may listen on a kernel TCP or UDP socket of 127.0.0.1 (the first peer is
// accepted, or for UDP the socket is connected to the first sender), forwards bytes both ways, collects the
// plaintext and judges the client's certificate in "Received Client Finished".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tls_owner_core.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_server2.h"
#include "zel_test_loop.h"

namespace zel::test {

class tls_server_owner : public tls_owner_core<protocol::tls::server2> {
public:
    // `listen`: open a socket on a free port of 127.0.0.1 (see port()); otherwise the bytes to send are only
    // collected in `sent`.
    tls_server_owner(int32_t kind, bool listen) : tls_owner_core(kind, -1), server(kind, {}) {
        wire(server);
        arm();
        if (!listen) return;
        listen_fd_ = ::socket(AF_INET, (datagram() ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0 ||
            (!datagram() && ::listen(listen_fd_, 1) != 0)) {
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~tls_server_owner() override {
        if (fd_ >= 0 && fd_ != listen_fd_) ::close(fd_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    uint16_t port() const { return port_; }

    protocol::tls::server2 server;
    std::vector<std::string> chain;       // the client's certificates, seen in Received Client Finished
    std::vector<uint16_t> srtp_profiles;  // the chosen use_srtp profile
    bool judge = true;                    // answer in Received Client Finished

private:
    int poll_fd() const override { return fd_ >= 0 ? fd_ : listen_fd_; }

    void arm() {
        server.state_notifier().set(make_call([this] {
            arm();
            const int32_t s = server.state();
            states.push_back(s);
            if (s != protocol::tls::server2::received_client_finished) return;
            if (const auto* c = server.client_certificate_chain()) {
                for (const byte_array& der : *c) {
                    chain.emplace_back(reinterpret_cast<const char*>(der.data()), static_cast<size_t>(der.size()));
                }
            }
            if (const protocol::tls::server_hello* hello = server.server_hello()) {
                for (const uint16_t profile : hello->extensions.use_srtp.profiles) srtp_profiles.push_back(profile);
            }
            if (!judge) return;
            if (reject) {
                server.abort_with_alert(protocol::tls::alert::fatal(protocol::tls::alert_description::bad_certificate),
                                        location::current(), string("rejected by the test"));
                return;
            }
            server.accept_client_certificate();
        }));
    }

    void read_in() override {
        if (fd_ < 0 && !datagram()) {
            fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            return;
        }
        unsigned char chunk[65536];
        sockaddr_in from{};
        socklen_t n = sizeof(from);
        const ssize_t got = ::recvfrom(datagram() ? listen_fd_ : fd_, chunk, sizeof(chunk), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &n);
        if (got > 0 && datagram() && fd_ < 0) {
            ::connect(listen_fd_, reinterpret_cast<sockaddr*>(&from), n);
            fd_ = listen_fd_;
        }
        if (got > 0) {
            deliver(array_const_ref<unsigned char>(chunk, static_cast<int32_t>(got)));
        } else if (got == 0) {
            end_input();
        }
    }

    int listen_fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace zel::test
