#include "zel_random_token.h"

#include "zel_base_n.h"
#include "zel_random_fortuna.h"

namespace zel::random {

string token_string(int32_t length) {
    string token;
    if (length <= 0) return token;
    // Enough bytes that their Base64 text needs no padding and is at least `length` long.
    const int32_t k = 3 * ((length - 1) / 4 + 1);
    byte_array bytes;
    bytes.resize(k);
    fill_secure(array_ref<unsigned char>(bytes.data(), k));
    base64::append_encoded(token, bytes.view(), 0);
    const int32_t b = bytes[0] & 0x0F;
    for (char& c : token) {
        if (c == '+') c = static_cast<char>('A' + b);
        if (c == '/') c = static_cast<char>('z' - b);
    }
    token.resize(length);
    return token;
}

}  // namespace zel::random
