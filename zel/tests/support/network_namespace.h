#pragma once
// Test support for failures that need a network of their own. The test executable runs every case in a
// fresh user and network namespace (ctest starts it through `unshare -rn`), where the test is root and
// may change interfaces, routes and neighbours without touching the machine's network. A peer namespace is
// held by a child process (as `unshare -n sleep` would); one end of a veth pair is moved there and configured with
// `nsenter`.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zel::test {

// Runs a program with arguments (no shell) and waits for it; true when it exited with 0. The output is
// kept for the failure message.
bool run_program(const std::vector<std::string>& arguments, std::string* output = nullptr);

// A program of the test that runs beside it (a peer server): started with arguments (no shell), its
// output discarded, ended with SIGTERM and waited for when the object goes.
class background_program {
public:
    explicit background_program(const std::vector<std::string>& arguments);
    background_program(const background_program&) = delete;
    background_program& operator=(const background_program&) = delete;
    ~background_program();

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Moves the calling thread, and the threads and processes it starts afterwards, into a fresh network
// namespace (inside a fresh user namespace when it lacks the right to make one), so that nothing a test
// changes reaches the machine's network; then brings up its `lo`. False when the system refuses; the test
// must then not touch interfaces or routes. Call it before the test starts any thread.
bool enter_own_network();

// A second network namespace held by a child, linked to this one by a veth pair:
// `v0` here with 10.9.0.1/24 and fd09::1/64, `v1` there with 10.9.0.2/24 and fd09::2/64. Both ends are up.
class peer_namespace {
public:
    peer_namespace();
    peer_namespace(const peer_namespace&) = delete;
    peer_namespace& operator=(const peer_namespace&) = delete;
    // Ends the child, which removes its namespace and the veth pair with it.
    ~peer_namespace();

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    // Runs `ip` with the arguments inside the peer namespace.
    bool ip_there(std::vector<std::string> arguments);

private:
    pid_t child_ = -1;
    bool ready_ = false;
    std::string failure_;
};

}  // namespace zel::test
