#pragma once
// Test support shared by the TLS client and server owners: the two inboxes the endpoint writes into, the
// collected plaintext and network output, and the pumping of the test's main loop and the kernel socket
// that carries the bytes both ways. Each owner adds how its socket comes about and how it answers the
// certificate question.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "zel_inbox.h"
#include "zel_msg_loop.h"

namespace zel::test {

template <class Endpoint>
class tls_owner_core {
public:
    tls_owner_core(const tls_owner_core&) = delete;
    tls_owner_core& operator=(const tls_owner_core&) = delete;

    void send_text(const std::string& text) {
        endpoint_->application_outgoing().push(byte_array(array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size()))));
        endpoint_->application_outgoing().notify();
    }
    void close_output() {
        endpoint_->application_outgoing().set_end_of_data(true);
        endpoint_->application_outgoing().notify();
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
        const int socket_fd = poll_fd();
        pollfd p[2] = {{message_loop::native_handle(), POLLIN, 0}, {socket_fd, POLLIN, 0}};
        ::poll(p, socket_fd >= 0 ? 2 : 1, wait_ms);
        if (socket_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) read_in();
        for (int k = 0; k < 100 && message_loop::run_slice(); ++k) {
        }
    }
    // Until Connected, or a state past it.
    bool handshake() {
        return pump_until([this] { return endpoint_->state() >= Endpoint::connected; }) &&
               endpoint_->state() == Endpoint::connected;
    }

    // Pushes bytes as if the network had delivered them.
    void deliver(array_const_ref<unsigned char> bytes) {
        endpoint_->network_incoming().push(byte_array(bytes));
        endpoint_->network_incoming().notify();
    }

    inbox<byte_array> received;  // application peer
    inbox<byte_array> to_send;   // network peer
    std::string plaintext;
    bool peer_closed = false;
    std::vector<std::string> sent;  // every item handed out for the network
    std::vector<int32_t> states;    // the state at each notification
    bool reject = false;

protected:
    // `fd` is a connected socket or -1 (bytes to send are then only collected).
    tls_owner_core(int32_t kind, int fd) : kind_(kind), fd_(fd) {}
    virtual ~tls_owner_core() = default;

    // Connects the endpoint (a member of the owner, built after this core) to the inboxes.
    void wire(Endpoint& endpoint) {
        endpoint_ = &endpoint;
        received.set_callback([this] { take_received(); });
        to_send.set_callback([this] { send_out(); });
        endpoint.set_application_peer_inbox(&received);
        endpoint.set_network_peer_inbox(&to_send);
    }

    bool datagram() const { return kind_ == Endpoint::dtls; }
    // The socket to wait on; -1 for none.
    virtual int poll_fd() const { return fd_; }
    // Called when the socket is readable.
    virtual void read_in() = 0;

    // The network input ended (TLS only; a datagram socket has no end).
    void end_input() {
        if (datagram() || input_ended_) return;
        input_ended_ = true;
        endpoint_->network_incoming().set_end_of_data(true);
        endpoint_->network_incoming().notify();
    }

    int32_t kind_;
    int fd_;

private:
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

    Endpoint* endpoint_ = nullptr;
    bool write_shut_ = false;
    bool input_ended_ = false;
};

}  // namespace zel::test
