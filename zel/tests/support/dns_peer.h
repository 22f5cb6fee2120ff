#pragma once
// DNS servers from Debian as test peers inside the test's own network namespace: started on a loopback
// address of their own, waited for with a real query, and always ended (by their process id) when the peer
// object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::test {

// Adds the address to `lo` (127.0.0.x/32) once; false when `ip` fails.
bool add_loopback_address(const std::string& address);

class dns_peer {
public:
    // Starts the program with the arguments; ready() once it answers an A query for `probe_name` on
    // address:53 over UDP (within 10 seconds).
    dns_peer(std::vector<std::string> arguments, const std::string& address, const std::string& probe_name);
    ~dns_peer();
    dns_peer(const dns_peer&) = delete;
    dns_peer& operator=(const dns_peer&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }

private:
    pid_t child_ = -1;
    bool ready_ = false;
    std::string failure_;
};

// Sends one query over UDP from an ephemeral port and returns the reply's bytes (empty after the timeout).
std::vector<unsigned char> udp_exchange(const std::string& address, int port, const std::vector<unsigned char>& query,
                                        int timeout_ms);

}  // namespace zel::test
