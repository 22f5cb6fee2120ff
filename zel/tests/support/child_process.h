#pragma once
// Test support: a child process of the test, stopped by its id when the object goes. The scripted HTTP
// server prints its port on its standard output and serves until its standard input closes; a daemon in the
// foreground runs with its standard streams on /dev/null until it accepts on its port.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zel::test {

class child_process {
public:
    // Runs argv with standard input from a pipe the object holds; the first number the child prints on its
    // standard output is read as `port` when `read_port` is set.
    explicit child_process(std::vector<std::string> argv, bool read_port = true) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        FILE* f = ::fdopen(out[0], "r");
        if (f != nullptr && read_port && std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
        if (f != nullptr) std::fclose(f);
    }
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }

    // Runs a server in the foreground with its standard streams on /dev/null; ready() once 127.0.0.1:port
    // accepts a TCP connection (tried for up to 5 s).
    static child_process daemon(std::vector<std::string> argv, uint16_t port) {
        return child_process(argv, port, daemon_tag{});
    }
    bool ready() const { return ready_; }

private:
    struct daemon_tag {};
    child_process(std::vector<std::string>& argv, uint16_t port, daemon_tag) {
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !accepts(port); ++i) ::usleep(10000);
        ready_ = accepts(port);
    }

    static bool accepts(uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        ::close(fd);
        return ok;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    uint16_t port_ = 0;
    bool ready_ = false;
};

}  // namespace zel::test
