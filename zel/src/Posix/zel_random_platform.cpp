#include "zel_random_platform.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>

#include "zel_exception.h"

namespace zel::random {
namespace {

std::atomic<std::uint32_t> forks{0};

// Runs in the child, in the one thread that called fork().
void count_fork() noexcept { forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

void platform_seed(void* data, std::int32_t length, const zel::location& where) {
    auto* p = static_cast<unsigned char*>(data);
    std::int32_t left = length;
    while (left > 0) {
        const ssize_t n = ::getrandom(p, static_cast<std::size_t>(left), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            zel::throw_general_exception("getrandom()", where);
        }
        p += n;
        left -= static_cast<std::int32_t>(n);
    }
}

std::uint32_t fork_generation() {
    static const bool registered = [] {
        if (::pthread_atfork(nullptr, nullptr, &count_fork) != 0) zel::throw_general_exception("pthread_atfork()");
        return true;
    }();
    (void)registered;
    return forks.load(std::memory_order_relaxed);
}

}  // namespace zel::random
