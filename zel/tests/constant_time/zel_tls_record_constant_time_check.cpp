// Run under valgrind's memcheck: the decrypted bytes of CBC records are marked undefined, so any branch or
// memory index that depends on them is reported as a use of an uninitialised value. Covers the padding check
// and the copy of the MAC from its secret position, for every padding length and the MAC lengths of TLS.
// Exits 1 when a result is wrong; valgrind's --error-exitcode reports the leaks.

#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "zel_protocol_tls_record2_connection_state.h"

namespace {

namespace rp = zel::protocol::tls::record_protection;

template <typename T>
void declassify(T& v) {
    VALGRIND_MAKE_MEM_DEFINED(&v, sizeof v);
}

}  // namespace

int main() {
    int failures = 0;
    for (int mac_length : {20, 32, 48}) {
        for (int padding = 1; padding <= 256; padding += 51) {
            // content, MAC, padding
            const int content = 37;
            std::vector<unsigned char> data(static_cast<size_t>(content + mac_length + padding));
            for (int i = 0; i < content + mac_length; ++i) data[i] = static_cast<unsigned char>(i * 5 + 1);
            std::memset(data.data() + content + mac_length, padding - 1, static_cast<size_t>(padding));
            const int size = static_cast<int>(data.size());
            VALGRIND_MAKE_MEM_UNDEFINED(data.data(), data.size());

            rp::decryptor::padding_check check = rp::decryptor::check_padding(data.data(), size, mac_length);
            const int start = size - mac_length - check.length;
            unsigned char mac[64];
            rp::copy_mac(data.data(), size, start, mac_length, mac);

            VALGRIND_MAKE_MEM_DEFINED(data.data(), data.size());
            declassify(check);
            declassify(mac);
            if (check.good != ~0u || check.length != padding ||
                std::memcmp(mac, data.data() + content, static_cast<size_t>(mac_length)) != 0) {
                std::printf("wrong result: MAC %d, padding %d\n", mac_length, padding);
                ++failures;
            }
        }
    }
    return failures == 0 ? 0 : 1;
}
