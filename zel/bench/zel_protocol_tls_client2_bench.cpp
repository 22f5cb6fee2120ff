// Client CPU per full TLS 1.2 handshake against one `openssl s_server` on 127.0.0.1, ECDHE-ECDSA on P-256 and
// ECDHE-RSA with a 2048-bit key, beside OpenSSL's own client (libssl, linked into this benchmark only). The
// time counted is this process's CPU time (loop thread and thread pool); the server runs in its own process.
// Goal: the client within 1.5 times libssl's.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "comparing_reporter.h"
#include "zel_inbox.h"
#include "zel_msg_loop.h"
#include "zel_protocol_tls_client2.h"

namespace {

namespace ztls = zel::protocol::tls;

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(a);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

int connect_to(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// One s_server for the whole run, with an RSA-2048 and an ECDSA P-256 certificate in a temporary folder.
class server {
public:
    server() {
        char pattern[] = "/tmp/zel-tls-bench-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string make =
            "cd " + dir_ +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.pem -days 2 -subj /CN=bench"
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.pem"
            "    -days 2 -subj /CN=bench";
        if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) return;
        port_ = free_port();
        const std::string line =
            "sleep 3600 | exec openssl s_server -quiet -naccept 1000000 -tls1_2 -accept 127.0.0.1:" +
            std::to_string(port_) + " -cert " + dir_ + "/rsa.pem -key " + dir_ + "/rsa.key -dcert " + dir_ +
            "/ec.pem -dkey " + dir_ + "/ec.key -no_ticket > /dev/null 2>&1";
        group_ = ::fork();
        if (group_ == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(group_, group_);
        for (int i = 0; i < 500; ++i) {
            const int fd = connect_to(port_);
            if (fd >= 0) {
                ::close(fd);
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~server() {
        if (group_ > 0) {
            ::kill(-group_, SIGKILL);
            int status = 0;
            ::waitpid(group_, &status, 0);
        }
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }

private:
    std::string dir_;
    uint16_t port_ = 0;
    pid_t group_ = -1;
    bool ready_ = false;
};

server& the_server() {
    static server s;
    return s;
}

// One handshake of our client over a kernel socket, driven on the main loop; true when Connected.
bool zel_handshake(uint16_t port, uint16_t suite) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    ztls::client2 client(ztls::client2::tls, {});
    zel::inbox<zel::byte_array> received;
    zel::inbox<zel::byte_array> to_send;
    to_send.set_callback([&] {
        while (!to_send.empty()) {
            const zel::byte_array b = to_send.take();
            ::send(fd, b.data(), static_cast<size_t>(b.size()), MSG_NOSIGNAL);
        }
    });
    client.set_application_peer_inbox(&received);
    client.set_network_peer_inbox(&to_send);
    bool answered = false;
    ztls::client2::options o;
    o.min_version = {3, 3};
    o.max_version = {3, 3};
    o.cipher_suites.push_back(suite);
    o.elliptic_curves.push_back(23);
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    client.start(o);
    unsigned char chunk[65536];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client.state() < ztls::client2::connected && std::chrono::steady_clock::now() < end) {
        if (!answered && client.state() == ztls::client2::received_server_hello_done) {
            answered = true;
            client.accept_server_certificate();
        }
        pollfd p[2] = {{zel::message_loop::native_handle(), POLLIN, 0}, {fd, POLLIN, 0}};
        ::poll(p, 2, 5);
        if ((p[1].revents & POLLIN) != 0) {
            const ssize_t n = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (n > 0) {
                client.network_incoming().push(zel::byte_array(chunk, static_cast<int32_t>(n)));
                client.network_incoming().notify();
            }
        }
        while (zel::message_loop::run_slice()) {
        }
    }
    const bool ok = client.state() == ztls::client2::connected;
    ::close(fd);
    return ok;
}

bool openssl_handshake(SSL_CTX* ctx, uint16_t port) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool ok = SSL_connect(ssl) == 1;
    SSL_free(ssl);
    ::close(fd);
    return ok;
}

// Per iteration: the CPU seconds this process spent on one handshake.
void run_zel(benchmark::State& state, uint16_t suite) {
    if (!the_server().ready()) {
        state.SkipWithError("s_server did not start");
        return;
    }
    zel::message_loop::instance loop;
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        if (!zel_handshake(the_server().port(), suite)) {
            state.SkipWithError("handshake failed");
            return;
        }
        state.SetIterationTime(process_cpu_seconds() - before);
    }
}

void run_openssl(benchmark::State& state, const char* cipher) {
    if (!the_server().ready()) {
        state.SkipWithError("s_server did not start");
        return;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, cipher);
    SSL_CTX_set1_groups_list(ctx, "P-256");
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    for (auto _ : state) {
        const double before = process_cpu_seconds();
        if (!openssl_handshake(ctx, the_server().port())) {
            state.SkipWithError("handshake failed");
            break;
        }
        state.SetIterationTime(process_cpu_seconds() - before);
    }
    SSL_CTX_free(ctx);
}

void handshake_ecdhe_ecdsa_p256_zel(benchmark::State& state) { run_zel(state, 0xC02B); }
void handshake_ecdhe_ecdsa_p256_openssl(benchmark::State& state) {
    run_openssl(state, "ECDHE-ECDSA-AES128-GCM-SHA256");
}
void handshake_ecdhe_rsa2048_zel(benchmark::State& state) { run_zel(state, 0xC02F); }
void handshake_ecdhe_rsa2048_openssl(benchmark::State& state) { run_openssl(state, "ECDHE-RSA-AES128-GCM-SHA256"); }

BENCHMARK(handshake_ecdhe_ecdsa_p256_zel)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(handshake_ecdhe_ecdsa_p256_openssl)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(handshake_ecdhe_rsa2048_zel)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(handshake_ecdhe_rsa2048_openssl)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\nclient CPU per handshake, zel / libssl (goal <= 1.5):\n");
    for (const char* pair : {"handshake_ecdhe_ecdsa_p256", "handshake_ecdhe_rsa2048"}) {
        const auto ours = reporter.nanoseconds.find(std::string(pair) + "_zel/manual_time");
        const auto theirs = reporter.nanoseconds.find(std::string(pair) + "_openssl/manual_time");
        if (ours == reporter.nanoseconds.end() || theirs == reporter.nanoseconds.end() || theirs->second <= 0) continue;
        std::printf("  %-28s %8.1f us  %8.1f us  ratio %.2f\n", pair, ours->second / 1000, theirs->second / 1000,
                    ours->second / theirs->second);
    }
    return 0;
}
