#include "network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zel::test {

background_program::background_program(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

background_program::~background_program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool run_program(const std::vector<std::string>& arguments, std::string* output) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

bool write_file(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool enter_own_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return run_program({"ip", "link", "set", "lo", "up"});
}

peer_namespace::peer_namespace() {
    // The child enters a namespace of its own (as `unshare -n` would), says so, and sleeps until it is ended.
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    child_ = ::fork();
    if (child_ < 0) {
        failure_ = "fork failed";
        return;
    }
    if (child_ == 0) {
        const char ok = ::unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        (void)!::write(told[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(told[1]);
    char ok = '0';
    while (::read(told[0], &ok, 1) < 0 && errno == EINTR) {
    }
    ::close(told[0]);
    if (ok != '1') {
        failure_ = "the peer namespace could not be made";
        return;
    }
    const std::string pid = std::to_string(child_);
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
        {"ip", "link", "set", "v1", "netns", pid},
        {"ip", "addr", "add", "10.9.0.1/24", "dev", "v0"},
        {"ip", "addr", "add", "fd09::1/64", "dev", "v0", "nodad"},
        {"ip", "link", "set", "v0", "up"},
        {"nsenter", "-t", pid, "-n", "ip", "addr", "add", "10.9.0.2/24", "dev", "v1"},
        {"nsenter", "-t", pid, "-n", "ip", "addr", "add", "fd09::2/64", "dev", "v1", "nodad"},
        {"nsenter", "-t", pid, "-n", "ip", "link", "set", "v1", "up"},
        {"nsenter", "-t", pid, "-n", "ip", "link", "set", "lo", "up"},
    };
    for (const auto& step : steps) {
        std::string out;
        if (!run_program(step, &out)) {
            failure_ = step[0] + " " + step[1] + " " + step[2] + " failed: " + out;
            return;
        }
    }
    ready_ = true;
}

peer_namespace::~peer_namespace() {
    if (child_ <= 0) return;
    ::kill(child_, SIGKILL);
    int status;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool peer_namespace::ip_there(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"nsenter", "-t", std::to_string(child_), "-n", "ip"});
    return run_program(arguments);
}

}  // namespace zel::test
