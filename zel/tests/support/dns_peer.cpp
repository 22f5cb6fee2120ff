#include "dns_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "network_namespace.h"

namespace zel::test {

bool add_loopback_address(const std::string& address) {
    std::string shown;
    if (run_program({"ip", "-o", "addr", "show", "dev", "lo"}, &shown) &&
        shown.find(" " + address + "/32") != std::string::npos) {
        return true;
    }
    return run_program({"ip", "addr", "add", address + "/32", "dev", "lo"});
}

std::vector<unsigned char> udp_exchange(const std::string& address, int port, const std::vector<unsigned char>& query,
                                        int timeout_ms) {
    std::vector<unsigned char> reply;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return reply;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(query.size())) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) == 1) {
            reply.resize(65535);
            const ssize_t n = ::recv(fd, reply.data(), reply.size(), 0);
            reply.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        }
    }
    ::close(fd);
    return reply;
}

namespace {
std::vector<unsigned char> a_query(const std::string& name) {
    std::vector<unsigned char> q = {0x51, 0x7e, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(static_cast<unsigned char>(dot - start));
        q.insert(q.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                 name.begin() + static_cast<std::ptrdiff_t>(dot));
        start = dot + 1;
    }
    q.insert(q.end(), {0, 0, 1, 0, 1});
    return q;
}
}  // namespace

dns_peer::dns_peer(std::vector<std::string> arguments, const std::string& address, const std::string& probe_name) {
    if (!add_loopback_address(address)) {
        failure_ = "cannot add " + address + " to lo";
        return;
    }
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child_ < 0) {
        failure_ = "fork failed";
        return;
    }
    const auto query = a_query(probe_name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) {
            child_ = -1;
            failure_ = arguments[0] + " ended with status " + std::to_string(status);
            return;
        }
        const auto reply = udp_exchange(address, 53, query, 100);
        if (reply.size() >= 12 && reply[0] == 0x51 && reply[1] == 0x7e) {
            ready_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    failure_ = arguments[0] + " did not answer within 10 s";
}

dns_peer::~dns_peer() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status = 0;
    ::waitpid(child_, &status, 0);
}

}  // namespace zel::test
