#pragma once
// Test support for the TLS server: an owner that drives one server on the test's main loop, as the
// DTLS-SRTP transport does. It may listen on a kernel TCP or UDP socket of 127.0.0.1 (the first peer is
// accepted, or for UDP the socket is connected to the first sender), forwards bytes both ways, collects the
// plaintext and judges the client's certificate in "Received Client Finished".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zel_msg_loop.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_server2.h"
#include "zel_test_loop.h"

namespace zel::test {

class tls_server_owner {
public:
    // `listen`: open a socket on a free port of 127.0.0.1 (see port()); otherwise the bytes to send are only
    // collected in `sent`.
    tls_server_owner(int32_t kind, bool listen) : server(kind, {}), kind_(kind) {
        received.set_callback([this] { take_received(); });
        to_send.set_callback([this] { send_out(); });
        server.set_application_peer_inbox(&received);
        server.set_network_peer_inbox(&to_send);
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
    ~tls_server_owner() {
        if (fd_ >= 0 && fd_ != listen_fd_) ::close(fd_);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }
    tls_server_owner(const tls_server_owner&) = delete;
    tls_server_owner& operator=(const tls_server_owner&) = delete;

    uint16_t port() const { return port_; }

    void send_text(const std::string& text) {
        server.application_outgoing().push(byte_array(array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()))));
        server.application_outgoing().notify();
    }
    void close_output() {
        server.application_outgoing().set_end_of_data(true);
        server.application_outgoing().notify();
    }

    // Pumps the loop and the socket until `done` holds; false after 10 s of real time.
    template <class Pred>
    bool pump_until(Pred done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pump_once(5);
        }
        return true;
    }
    void pump_once(int wait_ms) {
        const int socket_fd = fd_ >= 0 ? fd_ : listen_fd_;
        pollfd p[2] = {{message_loop::native_handle(), POLLIN, 0}, {socket_fd, POLLIN, 0}};
        ::poll(p, socket_fd >= 0 ? 2 : 1, wait_ms);
        if (socket_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_in();
        for (int k = 0; k < 100 && message_loop::run_slice(); ++k) {
        }
    }
    // Until Connected, or a state past it.
    bool handshake() {
        return pump_until([this] { return server.state() >= protocol::tls::server2::connected; }) &&
               server.state() == protocol::tls::server2::connected;
    }

    // Pushes bytes as if the network had delivered them.
    void deliver(array_const_ref<unsigned char> bytes) {
        server.network_incoming().push(byte_array(bytes));
        server.network_incoming().notify();
    }

    protocol::tls::server2 server;
    inbox<byte_array> received;  // application peer
    inbox<byte_array> to_send;   // network peer
    std::string plaintext;
    bool peer_closed = false;
    std::vector<std::string> sent;        // every item handed out for the network
    std::vector<int32_t> states;          // the state at each notification
    std::vector<std::string> chain;       // the client's certificates, seen in Received Client Finished
    std::vector<uint16_t> srtp_profiles;  // the chosen use_srtp profile
    bool judge = true;                    // answer in Received Client Finished
    bool reject = false;

private:
    bool datagram() const { return kind_ == protocol::tls::server2::dtls; }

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
        if (to_send.end_of_data() && !write_shut_ && fd_ >= 0 && !datagram()) {
            write_shut_ = true;
            ::shutdown(fd_, SHUT_WR);
        }
    }

    void read_in() {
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
        } else if (got == 0 && !datagram() && !input_ended_) {
            input_ended_ = true;
            server.network_incoming().set_end_of_data(true);
            server.network_incoming().notify();
        }
    }

    int32_t kind_;
    int listen_fd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    bool write_shut_ = false;
    bool input_ended_ = false;
};

}  // namespace zel::test
