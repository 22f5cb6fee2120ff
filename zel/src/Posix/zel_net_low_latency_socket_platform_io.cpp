// The data path of platform sockets: non-blocking reads and writes, finishing the sending direction and the
// endpoint queries. No call waits; a call that would block marks its direction for the group thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "Posix/zel_net_address_platform.h"
#include "Posix/zel_net_low_latency_socket_platform_entry.h"
#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "Posix/zel_net_low_latency_socket_platform_objects.h"
#include "Posix/zel_net_platform.h"
#include "zel_incident.h"
#include "zel_platform_error.h"

namespace zel::network::low_latency::platform {

namespace {

using entry_t = socket_group_manager::socket_entry;
using dg = low_latency::datagram_socket;
using st = low_latency::stream_socket;

// A connected datagram socket learns of a closed port from an ICMP message; the error is consumed and the
// call tried again, so it never reaches the owner. Bounded, as each retry consumes one pending error.
constexpr int icmp_retries = 16;

void log_failure(const char* method, array_const_ref<char> sentence, int fd, int error_number,
                 const location& where = location::current()) {
    if (auto s = incident::debug_general(where)) {
        s.append_message("zel::network::low_latency::platform::");
        s.append_message(method);
        s.append_message("\n");
        s.append_message(sentence);
        s.set_detail_formatted("Socket", "%{}", static_cast<uint32_t>(fd));
        s.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
}

bool would_block(int error_number) { return error_number == EAGAIN || error_number == EWOULDBLOCK; }

// The local address, and the peer's when `ask_peer`; 0 or the error numbers through a and b.
bool query_endpoints(int fd, bool ask_peer, optional<address>& local, optional<address>& remote, int& a, int& b) {
    socket_address sa;
    socklen_t length = socket_address::buffer_size;
    a = ::getsockname(fd, sa.get(), &length) == 0 ? 0 : errno;
    if (a == 0) local = address::from_sockaddr(sa.get());
    b = 0;
    if (ask_peer) {
        socket_address pa;
        socklen_t plength = socket_address::buffer_size;
        b = ::getpeername(fd, pa.get(), &plength) == 0 ? 0 : errno;
        remote = address::from_sockaddr(pa.get());
    }
    return a == 0;
}

endpoints_result endpoints_of(detail::entry_object& object, const char* method, bool datagram) {
    entry_t& e = object.entry();
    const int fd = e.socket.get();
    optional<address> stored;
    {
        std::lock_guard<std::mutex> g(e.lock);
        stored = e.remote;
    }
    endpoints_result r;
    int a = 0, b = 0;
    const bool ask_peer = !stored;
    optional<address> local, peer;
    const bool named = query_endpoints(fd, ask_peer, local, peer, a, b);
    const bool peer_ok = !ask_peer || b == 0 || (datagram && b == ENOTCONN);
    if (named && peer_ok) {
        r.local = std::move(local);
        if (stored)
            r.remote = std::move(stored);
        else if (b == 0)
            r.remote = std::move(peer);
        else
            r.remote = address();
        return r;
    }
    if (a != 0) log_failure(method, "getsockname() failed.", fd, a);
    if (ask_peer && b != 0) log_failure(method, "getpeername() failed.", fd, b);
    r.error = endpoints_error::general;
    return r;
}

}  // namespace

// ---- datagram socket ------------------------------------------------------------------------------------

dg::read_result datagram_socket::read(array_ref<unsigned char> buffer, optional<address>* source) {
    entry_t& e = object_.entry();
    const int fd = e.socket.get();
    socket_address from;
    ssize_t n;
    int error_number = 0;
    for (int k = 0;; ++k) {
        socklen_t length = socket_address::buffer_size;
        n = ::recvfrom(fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_TRUNC, from.get(), &length);
        error_number = n < 0 ? errno : 0;
        if (!(n < 0 && error_number == ECONNREFUSED && k < icmp_retries)) break;
    }
    if (n > buffer.size()) {
        // The datagram did not fit; its data is gone, the socket stays usable.
        log_failure("datagram_socket::do_read", "recvfrom() failed.", fd, EMSGSIZE);
        return {0, dg::read_error::message_too_long};
    }
    if (n >= 0) {
        if (source != nullptr) {
            source->emplace();
            **source = address::from_sockaddr(from.get());
        }
        meters_.credit([n](traffic_meter& m) {
            ++m.datagrams_received;
            m.datagram_bytes_received += static_cast<uint64_t>(n);
        });
        return {static_cast<int32_t>(n), dg::read_error::no_error};
    }
    if (would_block(error_number)) {
        object_.mark_would_block(entry_t::read_would_block | entry_t::read_interest);
        return {0, dg::read_error::would_block};
    }
    log_failure("datagram_socket::do_read", "recvfrom() failed.", fd, error_number);
    if (error_number == EMSGSIZE) return {0, dg::read_error::message_too_long};
    if (e.fail_on_io_error) object_.record_failure(error_number, "recvfrom()");
    return {0, dg::read_error::general};
}

dg::write_result datagram_socket::write(array_const_ref<unsigned char> data, const optional<address>* destination) {
    entry_t& e = object_.entry();
    const int fd = e.socket.get();
    const char* step = destination == nullptr ? "send()" : "sendto()";
    int error_number = 0;
    ssize_t n = -1;
    if (destination != nullptr && !*destination) {
        error_number = EAFNOSUPPORT;
    } else if (destination != nullptr && (*destination)->ipv4.value == 0 && (*destination)->ipv6.is_unspecified()) {
        // A destination without an address would reach this host itself; it is not available, as elsewhere.
        error_number = EADDRNOTAVAIL;
    } else {
        socket_address to;
        if (destination != nullptr) {
            if (e.qos) {
                std::lock_guard<std::mutex> g(e.qos->lock);
                e.qos->manager.handle_remote_address(e, **destination);
            }
            e.make_sockaddr(**destination, to);
        }
        for (int k = 0;; ++k) {
            n = destination == nullptr
                    ? ::send(fd, data.data(), static_cast<size_t>(data.size()), MSG_NOSIGNAL)
                    : ::sendto(fd, data.data(), static_cast<size_t>(data.size()), MSG_NOSIGNAL, to.get(), to.length());
            error_number = n < 0 ? errno : 0;
            if (!(n < 0 && error_number == ECONNREFUSED && k < icmp_retries)) break;
        }
    }
    if (n >= 0) {
        meters_.credit([n](traffic_meter& m) {
            ++m.datagrams_sent;
            m.datagram_bytes_sent += static_cast<uint64_t>(n);
        });
        return {static_cast<int32_t>(n), dg::write_error::no_error};
    }
    if (would_block(error_number)) {
        object_.mark_would_block(entry_t::write_would_block | entry_t::write_interest);
        return {0, dg::write_error::would_block};
    }
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::network::low_latency::platform::datagram_socket::do_write\n");
        s.append_message_formatted("%{} failed.", array_const_ref<char>(step));
        s.set_detail_formatted("Socket", "%{}", static_cast<uint32_t>(fd));
        s.set_detail_error_code("Error Code", error_number, win::error::domain());
    }
    if (error_number == EMSGSIZE) return {0, dg::write_error::message_too_long};
    if (e.fail_on_io_error) object_.record_failure(error_number, step);
    if (error_number == ENETUNREACH) return {0, dg::write_error::network_unreachable};
    if (error_number == EHOSTUNREACH) return {0, dg::write_error::host_unreachable};
    return {0, dg::write_error::general};
}

endpoints_result datagram_socket::endpoints() { return endpoints_of(object_, "datagram_socket::do_endpoints", true); }

// ---- stream socket --------------------------------------------------------------------------------------

st::transfer_result stream_socket::read(array_ref<unsigned char> buffer) {
    entry_t& e = object_.entry();
    const int fd = e.socket.get();
    const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
    if (n > 0) {
        meters_.credit([n](traffic_meter& m) { m.stream_bytes_received += static_cast<uint64_t>(n); });
        return {static_cast<int32_t>(n), st::transfer_error::no_error};
    }
    if (n == 0 && buffer.size() > 0) {
        std::lock_guard<std::mutex> g(e.lock);
        e.flags |= entry_t::read_finished;
        return {0, st::transfer_error::finished};
    }
    if (n == 0) return {0, st::transfer_error::no_error};
    const int error_number = errno;
    if (would_block(error_number)) {
        object_.mark_would_block(entry_t::read_would_block | entry_t::read_interest);
        return {0, st::transfer_error::would_block};
    }
    log_failure("stream_socket::do_read", "recv() failed.", fd, error_number);
    object_.record_failure(error_number, "recv()");
    return {0, st::transfer_error::general};
}

st::transfer_result stream_socket::write(array_const_ref<unsigned char> data) {
    entry_t& e = object_.entry();
    const int fd = e.socket.get();
    const unsigned char* next = data.data();
    int32_t remaining = data.size();
    int32_t total = 0;
    for (;;) {
        const int32_t chunk = e.max_write_size < remaining ? e.max_write_size : remaining;
        const ssize_t n = ::send(fd, next, static_cast<size_t>(chunk), MSG_NOSIGNAL);
        if (n >= 0) {
            meters_.credit([n](traffic_meter& m) { m.stream_bytes_sent += static_cast<uint64_t>(n); });
            total += static_cast<int32_t>(n);
            if (n == remaining || n < chunk) return {total, st::transfer_error::no_error};
            remaining -= static_cast<int32_t>(n);
            next += n;
            continue;
        }
        const int error_number = errno;
        if (would_block(error_number)) {
            object_.mark_would_block(entry_t::write_would_block | entry_t::write_interest);
            if (total > 0) return {total, st::transfer_error::no_error};
            return {0, st::transfer_error::would_block};
        }
        log_failure("stream_socket::do_write", "send() failed.", fd, error_number);
        object_.record_failure(error_number, "send()");
        return {0, st::transfer_error::general};
    }
}

stream_socket_flags stream_socket::finish_write() {
    entry_t& e = object_.entry();
    const int fd = e.socket.get();
    if (::shutdown(fd, SHUT_WR) == 0) {
        std::lock_guard<std::mutex> g(e.lock);
        e.flags |= entry_t::write_finished;
        return static_cast<stream_socket_flags>(e.flags);
    }
    const int error_number = errno;
    log_failure("stream_socket::do_finish_write", "shutdown_write() failed.", fd, error_number);
    object_.record_failure(error_number, "shutdown_write()");
    return static_cast<stream_socket_flags>(object_.flag_word());
}

endpoints_result stream_socket::endpoints() { return endpoints_of(object_, "stream_socket::do_endpoints", false); }

endpoint_result stream_socket::listener::endpoint() {
    const int fd = object_.entry().socket.get();
    socket_address sa;
    socklen_t length = socket_address::buffer_size;
    if (::getsockname(fd, sa.get(), &length) != 0) {
        log_failure("stream_socket::listener::do_endpoint", "getsockname() failed.", fd, errno);
        return {optional<address>(), endpoints_error::general};
    }
    return {optional<address>(address::from_sockaddr(sa.get())), endpoints_error::no_error};
}

}  // namespace zel::network::low_latency::platform
