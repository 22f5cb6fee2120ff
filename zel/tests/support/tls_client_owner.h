#pragma once
// Test support for the TLS client: an owner that drives one client over a kernel TCP or UDP socket of the
// test on 127.0.0.1, on the test's main loop, as the stream socket and the DTLS-SRTP transport do: it
// forwards bytes both ways, collects the plaintext, and answers the certificate question.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zel_msg_loop.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_test_loop.h"

namespace zel::test {

class tls_client_owner {
public:
    // `fd` is a connected socket or -1 (bytes to send are then only collected).
    tls_client_owner(int32_t kind, int fd) : client(kind, {}), kind_(kind), fd_(fd) {
        received.set_callback([this] { take_received(); });
        to_send.set_callback([this] { send_out(); });
        client.set_application_peer_inbox(&received);
        client.set_network_peer_inbox(&to_send);
        arm();
    }
    ~tls_client_owner() {
        if (fd_ >= 0) ::close(fd_);
    }
    tls_client_owner(const tls_client_owner&) = delete;
    tls_client_owner& operator=(const tls_client_owner&) = delete;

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

    void send_text(const std::string& text) {
        client.application_outgoing().push(byte_array(array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()))));
        client.application_outgoing().notify();
    }
    void close_output() {
        client.application_outgoing().set_end_of_data(true);
        client.application_outgoing().notify();
    }

    // Pumps the loop and the socket until `done` holds; false after `timeout_ms` of real time.
    template <class Pred>
    bool pump_until(Pred done, int timeout_ms = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_once(5);
        }
        return true;
    }
    void pump_once(int wait_ms) {
        pollfd p[2] = {{message_loop::native_handle(), POLLIN, 0}, {fd_, POLLIN, 0}};
        ::poll(p, fd_ >= 0 ? 2 : 1, wait_ms);
        if (fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_in();
        for (int k = 0; k < 100 && message_loop::run_slice(); ++k) {
        }
    }
    bool handshake() {
        return pump_until([this] { return client.state() >= protocol::tls::client2::connected; }) &&
               client.state() == protocol::tls::client2::connected;
    }

    // Pushes bytes as if the network had delivered them.
    void deliver(array_const_ref<unsigned char> bytes) {
        client.network_incoming().push(byte_array(bytes));
        client.network_incoming().notify();
    }

    protocol::tls::client2 client;
    inbox<byte_array> received;  // application peer
    inbox<byte_array> to_send;   // network peer
    std::string plaintext;
    bool peer_closed = false;
    std::vector<std::string> sent;        // every item handed out for the network
    std::vector<int32_t> states;          // the state at each notification
    int32_t chain_length = -1;            // certificates in the server's chain, seen in Received Server Hello Done
    std::string leaf;                     // the DER of its first certificate
    std::vector<uint16_t> srtp_profiles;  // the server's use_srtp choice
    bool extended_master_secret = false;  // the server echoed extended_master_secret
    bool reject = false;
    bool defer_accept = false;  // the test calls accept_server_certificate itself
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

    void take_received() {
        while (!received.empty()) {
            const byte_array b = received.take();
            plaintext.append(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
        }
        if (received.end_of_data()) peer_closed = true;
    }

    void send_out() {
        while (!to_send.empty()) {
            const byte_array b = to_send.take();
            sent.emplace_back(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
            if (fd_ < 0) continue;
            for (int32_t at = 0; at < b.size();) {
                const ssize_t n = ::send(fd_, b.data() + at, static_cast<size_t>(b.size() - at), MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<int32_t>(n);
            }
        }
        if (to_send.end_of_data() && !write_shut_ && fd_ >= 0 && kind_ == protocol::tls::client2::tls) {
            write_shut_ = true;
            ::shutdown(fd_, SHUT_WR);
        }
    }

    void read_in() {
        unsigned char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n > 0) {
            deliver(array_const_ref<unsigned char>(chunk, static_cast<int32_t>(n)));
        } else if ((n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) &&
                   kind_ == protocol::tls::client2::tls && !input_ended_) {
            input_ended_ = true;
            client.network_incoming().set_end_of_data(true);
            client.network_incoming().notify();
        }
    }

    int32_t kind_;
    int fd_;
    bool write_shut_ = false;
    bool input_ended_ = false;
};

}  // namespace zel::test
