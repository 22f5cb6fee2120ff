#include "zel_random_platform.h"

#include <sys/random.h>

#include <cerrno>

#include "zel_exception.h"

namespace zel::random {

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

}  // namespace zel::random
