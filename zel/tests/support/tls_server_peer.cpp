#include "tls_server_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "temp_folder.h"

namespace zel::test {

uint16_t free_loopback_port(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

bool run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

}  // namespace

tls_server_peer::tls_server_peer(const std::string& command, const std::string& output_file,
                                 const std::string& ready_text, bool datagram)
    : output_file_(output_file) {
    port_ = free_loopback_port(datagram ? SOCK_DGRAM : SOCK_STREAM);
    std::string line = replaced(replaced(command, "{port}", std::to_string(port_)), "{output}", output_file);
    line = "sleep 120 | exec " + line + " > " + output_file + " 2>&1";
    write_file(output_file, "");
    group_ = ::fork();
    if (group_ == 0) {
        ::setpgid(0, 0);
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (group_ < 0) {
        failure_ = "fork failed";
        return;
    }
    ::setpgid(group_, group_);
    ready_ = wait_for_output(ready_text);
    if (!ready_) failure_ = "no \"" + ready_text + "\" from: " + line + "\n" + output();
}

tls_server_peer::~tls_server_peer() {
    if (group_ <= 0) return;
    ::kill(-group_, SIGKILL);
    int status = 0;
    ::waitpid(group_, &status, 0);
}

std::string tls_server_peer::output() const { return read_file(output_file_); }

bool tls_server_peer::wait_for_output(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zel::test
