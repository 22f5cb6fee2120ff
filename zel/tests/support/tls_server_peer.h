#pragma once
// TLS and DTLS servers from Debian (openssl s_server, gnutls-serv) as test peers on 127.0.0.1: started on a
// free port with their standard input held open by `sleep`, their output collected in a file, and always
// ended (by their process group id) when the peer object goes.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zel::test {

class tls_server_peer {
public:
    // Runs the shell command line with "{port}" replaced by a free port and "{output}" by the output file;
    // ready() once `ready_text` appears in its output (within 10 seconds).
    tls_server_peer(const std::string& command, const std::string& output_file, const std::string& ready_text,
                    bool datagram);
    ~tls_server_peer();
    tls_server_peer(const tls_server_peer&) = delete;
    tls_server_peer& operator=(const tls_server_peer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    uint16_t port() const { return port_; }
    // Everything the server wrote so far.
    std::string output() const;
    // Waits up to 10 s for the text to appear in the output.
    bool wait_for_output(const std::string& text) const;

private:
    pid_t group_ = -1;
    uint16_t port_ = 0;
    std::string output_file_;
    bool ready_ = false;
    std::string failure_;
};

// A free port of 127.0.0.1 for the socket type (SOCK_STREAM or SOCK_DGRAM), as the kernel hands one out.
uint16_t free_loopback_port(int type);

// Runs the shell command line and returns whether it exited with status 0.
bool run_command(const std::string& command);

}  // namespace zel::test
