#pragma once
// Test support for platform sockets on socket groups: callbacks that run on the group thread and record
// what they saw, a wait for them that needs no sleep, and the error entries of a socket as plain values.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform.h"
#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_socket.h"

namespace zel::test {

// Counts flags-changed calls of any number of sockets and lets the test wait for a condition they make true.
class flag_watch {
public:
    // A callback that counts into `calls` (guarded by the watch) and wakes the waiting test.
    network::low_latency::flags_changed_callback counter(int& calls) {
        return [this, &calls](const network::low_latency::flags_changed_parameters&) {
            std::lock_guard<std::mutex> g(lock_);
            ++calls;
            changed_.notify_all();
        };
    }
    // Wakes the waiting test without counting (for conditions that do not follow a callback).
    void poke() {
        std::lock_guard<std::mutex> g(lock_);
        changed_.notify_all();
    }
    // Waits until `pred` (checked under the watch's lock) holds; false after 10 s.
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(10), pred);
    }
    std::mutex& lock() { return lock_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
};

struct seen_error {
    std::string domain;
    int32_t code;
    std::string note;
    friend bool operator==(const seen_error&, const seen_error&) = default;
};

inline std::ostream& operator<<(std::ostream& o, const seen_error& e) {
    return o << e.domain << "(" << e.code << ") \"" << e.note << "\"";
}

template <class Socket>
std::vector<seen_error> errors_of(const Socket& s) {
    error_stack st;
    s.get_errors(st);
    std::vector<seen_error> out;
    for (const auto& e : st)
        out.push_back({std::string(e.domain->name().data(), static_cast<size_t>(e.domain->name().size())), e.code,
                       std::string(e.note.data(), static_cast<size_t>(e.note.size()))});
    return out;
}

inline network::stream_socket_options tcp_options() {
    network::stream_socket_options o;
    o.protocol = network::stream_socket_options::protocol_tcp;
    return o;
}

inline network::datagram_socket_options udp_options(int32_t traffic_class = 0, bool fail_on_io_error = false) {
    network::datagram_socket_options o;
    o.protocol = network::datagram_socket_options::protocol_udp;
    o.traffic_class = traffic_class;
    o.fail_on_io_error = fail_on_io_error;
    return o;
}

inline optional<network::address> endpoint(const char* text, uint16_t port = 0) {
    network::address a = network::address::parse(text, port, true);
    return optional<network::address>(a);
}

}  // namespace zel::test
