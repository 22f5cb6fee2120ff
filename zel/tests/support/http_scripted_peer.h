#pragma once
// Test support: a scripted HTTP/1.1 peer on 127.0.0.1. A thread of the test accepts connections, reads each
// request (head and the body its "Content-Length" announces), records it, and answers as the test's script
// says, closing the connection when told to. It answers "Expect: 100-continue" with an interim "100" unless
// the script sends its own early bytes or skips the body.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"

namespace zel::test {

inline std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One request as the peer saw it.
struct seen_request {
    int connection = 0;
    std::string method, target, head, body;
    std::string header(const std::string& name) const {
        const std::string h = lower(head);
        const size_t at = h.find("\r\n" + lower(name) + ": ");
        if (at == std::string::npos) return "<none>";
        const size_t start = at + 4 + name.size();
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// What the peer does with one request: bytes to send, then whether to close. `early` bytes go out right
// after the head, before the body is read (an interim or early final answer).
struct answer {
    explicit answer(std::string b, bool c = false, std::string e = {}, bool skip = false)
        : bytes(std::move(b)), close(c), early(std::move(e)), skip_body(skip) {}
    std::string bytes;
    bool close;
    std::string early;
    bool skip_body;  // the answer comes before the body, which is never read
};

class scripted_peer {
public:
    using script = std::function<answer(const seen_request&, int index)>;

    explicit scripted_peer(script s) : script_(std::move(s)), listener_(bound(SOCK_STREAM)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~scripted_peer() {
        stop_ = true;
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_of(listener_.fd)) + path;
    }
    uint16_t port() const { return port_of(listener_.fd); }
    std::vector<seen_request> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }
    int connections() const { return connections_; }
    size_t count() {
        std::lock_guard<std::mutex> g(lock_);
        return seen_.size();
    }

private:
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5) == 1) return true;
        }
        return false;
    }
    void serve() {
        while (wait_readable(listener_.fd)) {
            fd_guard conn(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
            const int number = ++connections_;
            std::string buffer;
            for (bool open = true; open;) {
                seen_request r;
                r.connection = number;
                size_t end;
                while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                    if (!fill(conn.fd, buffer)) {
                        open = false;
                        break;
                    }
                }
                if (!open) break;
                r.head = buffer.substr(0, end + 4);
                buffer.erase(0, end + 4);
                const size_t sp = r.head.find(' ');
                r.method = r.head.substr(0, sp);
                r.target = r.head.substr(sp + 1, r.head.find(' ', sp + 1) - sp - 1);
                int index;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    index = static_cast<int>(seen_.size());
                }
                answer a = script_(r, index);
                // A peer that reads the body answers an "Expect: 100-continue" as servers do.
                if (a.early.empty() && !a.skip_body && lower(r.header("Expect")) == "100-continue")
                    a.early = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!a.early.empty()) ::send(conn.fd, a.early.data(), a.early.size(), MSG_NOSIGNAL);
                const std::string length = r.header("Content-Length");
                const size_t want = length == "<none>" ? 0 : std::stoul(length);
                while (!a.skip_body && buffer.size() < want && fill(conn.fd, buffer)) {
                }
                if (!a.skip_body) {
                    r.body = buffer.substr(0, want);
                    buffer.erase(0, std::min(want, buffer.size()));
                }
                {
                    std::lock_guard<std::mutex> g(lock_);
                    seen_.push_back(r);
                }
                ::send(conn.fd, a.bytes.data(), a.bytes.size(), MSG_NOSIGNAL);
                if (a.close) break;
            }
        }
    }
    bool fill(int fd, std::string& buffer) {
        if (!wait_readable(fd)) return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    script script_;
    fd_guard listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<seen_request> seen_;
    std::thread thread_;
};

}  // namespace zel::test
