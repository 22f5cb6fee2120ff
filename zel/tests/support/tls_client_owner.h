#pragma once
// Test support for the TLS client: an owner that drives one client over a kernel TCP or UDP socket of the
// test on 127.0.0.1, on the test's main loop, as the stream socket and the DTLS-SRTP transport do: it
// forwards bytes both ways, collects the plaintext, and answers the certificate question.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tls_owner_core.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_test_loop.h"

namespace zel::test {

class tls_client_owner : public tls_owner_core<protocol::tls::client2> {
public:
    // `fd` is a connected socket or -1 (bytes to send are then only collected).
    tls_client_owner(int32_t kind, int fd) : tls_owner_core(kind, fd), client(kind, {}) {
        wire(client);
        arm();
    }
    ~tls_client_owner() override {
        if (fd_ >= 0) ::close(fd_);
    }

    // A TCP or UDP socket connected to 127.0.0.1:port; -1 on failure.
    static int connect_to(uint16_t port, bool datagram) {
        const int fd = ::socket(AF_INET, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    protocol::tls::client2 client;
    int32_t chain_length = -1;            // certificates in the server's chain, seen in Received Server Hello Done
    std::string leaf;                     // the DER of its first certificate
    std::vector<uint16_t> srtp_profiles;  // the server's use_srtp choice
    bool extended_master_secret = false;  // the server echoed extended_master_secret
    bool defer_accept = false;            // the test calls accept_server_certificate itself
    bool requested = false;
    shared_ptr<protocol::tls::private_certificate> certificate;

private:
    void arm() {
        client.state_notifier().set(make_call([this] {
            arm();
            const int32_t s = client.state();
            states.push_back(s);
            if (s != protocol::tls::client2::received_server_hello_done) return;
            const auto* chain = client.server_certificate_chain();
            chain_length = chain != nullptr ? chain->size() : -1;
            if (chain != nullptr && !chain->empty()) {
                leaf.assign(reinterpret_cast<const char*>((*chain)[0].data()), static_cast<size_t>((*chain)[0].size()));
            }
            requested = client.certificate_requested();
            if (const protocol::tls::server_hello* hello = client.server_hello()) {
                for (const uint16_t profile : hello->extensions.use_srtp.profiles) srtp_profiles.push_back(profile);
                extended_master_secret = protocol::tls::extended_master_secret_presence(hello->extensions) ==
                                         protocol::tls::extension_presence::present;
            }
            if (reject) {
                client.abort_with_alert(protocol::tls::alert::fatal(protocol::tls::alert_description::bad_certificate),
                                        location::current(), string("rejected by the test"));
                return;
            }
            if (certificate && requested) client.set_client_certificate(certificate);
            if (!defer_accept) client.accept_server_certificate();
        }));
    }

    void read_in() override {
        unsigned char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            deliver(array_const_ref<unsigned char>(chunk, static_cast<int32_t>(n)));
        } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            end_input();
        }
    }
};

}  // namespace zel::test
