#include "crypto_test_support.h"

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

std::string test_data_path(std::string_view name) {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    std::string path = std::string(root ? root : ".") + "/zel/tests/data/";
    path.append(name);
    return path;
}

}  // namespace zel_test
