#include "crypto_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace zel_test {

namespace {
int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
}
}  // namespace

bytes from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("odd hexadecimal length");
    bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
    return out;
}

std::string to_hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

bytes from_text(std::string_view text) { return bytes(text.begin(), text.end()); }

bytes pattern(size_t n) {
    bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 31 + 7) % 251);
    return out;
}

bytes draw_in_child(const std::function<void(unsigned char* out, size_t size)>& draw, size_t size) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (child == 0) {
        ::close(fds[0]);
        bytes out(size);
        try {
            draw(out.data(), size);
        } catch (...) {
            ::_exit(1);
        }
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fds[1], out.data() + done, size - done);
            if (n <= 0 && errno != EINTR) ::_exit(1);
            if (n > 0) done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    bytes got;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got.insert(got.end(), buffer, buffer + n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.size() != size) return {};
    return got;
}

std::string test_data_path(std::string_view name) {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/zel/tests/data/";
    path.append(name);
    return path;
}

}  // namespace zel_test
