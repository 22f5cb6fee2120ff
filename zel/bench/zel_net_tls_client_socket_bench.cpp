// Download throughput of the TLS client stream socket on 127.0.0.1 beside `openssl s_client`: an
// `openssl s_server` (ECDHE-ECDSA P-256, AES-128-GCM, TLS 1.2) sends a run of zero bytes read from its
// standard input to one client, which reads until it has them all. The table gives MiB/s of each client and
// the ratio ours / s_client; the socket's plaintext buffers are 2048 bytes.
//
//     zel_net_tls_client_socket_bench [--mib=N] [--runs=N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "zel_net_address.h"
#include "zel_net_certificate_async_operation.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_tls_client_socket.h"

namespace {

namespace ll = zel::network::low_latency;
using clock_type = std::chrono::steady_clock;

const char* const suite = "ECDHE-ECDSA-AES128-GCM-SHA256";

uint16_t free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// One s_server for one client, sending `bytes` zero bytes; ready when this returns.
uint16_t start_server(const std::string& dir, long long bytes) {
    const uint16_t port = free_port();
    const std::string command = "head -c " + std::to_string(bytes) +
                                " /dev/zero | openssl s_server -quiet -naccept 1 " + "-tls1_2 -cipher " + suite +
                                " -accept 127.0.0.1:" + std::to_string(port) + " -cert " + dir + "/cert.pem -key " +
                                dir + "/key.pem > /dev/null 2>&1 &";
    if (std::system(command.c_str()) != 0) return 0;
    // A probe connection would be the server's one client: wait for the port instead.
    for (int i = 0; i < 500; ++i) {
        std::string check = "ss -Hltn 'sport = :" + std::to_string(port) + "' | grep -q LISTEN";
        if (std::system(check.c_str()) == 0) return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

double ours(const std::string& dir, long long bytes) {
    const uint16_t port = start_server(dir, bytes);
    if (port == 0) return 0;
    ll::platform::communicator comm;
    zel::network::stream_socket_options o;
    o.protocol = zel::network::stream_socket_options::protocol_tcp;
    zel::network::address remote = zel::network::address::parse("127.0.0.1", port, true);
    remote.port = port;
    remote.server_name = "localhost";
    const zel::optional<zel::network::address> to(remote);
    const auto start = clock_type::now();
    ll::stream_socket tcp = comm.connect_stream(nullptr, &to, o, zel::string("bench"));
    ll::tls::client_stream_socket::options socket_options;
    // The benchmark measures the data path: the test server's chain is taken as it is.
    socket_options.certificate_callback = [](zel::network::certificate_async_operation&& op) { op.complete(true, {}); };
    zel::protocol::tls::options record;
    ll::stream_socket tls = ll::tls::make_client_stream_socket(std::move(tcp), record, remote, socket_options);
    std::mutex lock;
    std::condition_variable changed;
    bool flagged = false;
    tls.set_flags_changed_callback([&](const ll::flags_changed_parameters&) {
        std::lock_guard<std::mutex> g(lock);
        flagged = true;
        changed.notify_one();
    });
    std::vector<unsigned char> buffer(65536);
    long long got = 0;
    while (got < bytes) {
        const auto r = tls.read({buffer.data(), static_cast<int32_t>(buffer.size())});
        if (r.error == ll::stream_socket::transfer_error::no_error) {
            got += r.size;
            continue;
        }
        if (r.error != ll::stream_socket::transfer_error::would_block) break;
        std::unique_lock<std::mutex> g(lock);
        changed.wait_for(g, std::chrono::milliseconds(100), [&] { return flagged; });
        flagged = false;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return got >= bytes ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

double s_client(const std::string& dir, long long bytes) {
    const uint16_t port = start_server(dir, bytes);
    if (port == 0) return 0;
    const std::string command = "openssl s_client -quiet -tls1_2 -cipher " + std::string(suite) +
                                " -connect 127.0.0.1:" + std::to_string(port) + " 2>/dev/null < /dev/zero | head -c " +
                                std::to_string(bytes) + " > /dev/null";
    const auto start = clock_type::now();
    if (std::system(command.c_str()) != 0) return 0;
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    long long mib = 256;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = std::atoll(argv[i] + 6);
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
    }
    char folder[] = "/tmp/zel-tls-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    const std::string dir = folder;
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "
        "/CN=localhost -keyout " +
        dir + "/key.pem -out " + dir + "/cert.pem > /dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return 1;
    const long long bytes = mib * 1024 * 1024;
    double best_ours = 0, best_s_client = 0;
    for (int r = 0; r < runs; ++r) {
        best_ours = std::max(best_ours, ours(dir, bytes));
        best_s_client = std::max(best_s_client, s_client(dir, bytes));
    }
    std::printf("%-28s %10s %10s %8s\n", "download, 127.0.0.1", "ours MiB/s", "s_client", "ratio");
    std::printf("%-28s %10.1f %10.1f %8.2f\n", suite, best_ours, best_s_client,
                best_s_client > 0 ? best_ours / best_s_client : 0.0);
    std::system(("rm -rf " + dir).c_str());
    return best_ours > 0 && best_s_client > 0 ? 0 : 1;
}
