// Names and character-strings at any position of any bytes: the readers never read outside the bytes, never
// give more than 253 characters, and a pointer loop ends the read. The first two input bytes choose the
// position. The NAPTR services rule runs on the rest as text.
#include <cstdint>
#include <cstdlib>

#include "zel_net_dns_message.h"

namespace dns = zel::network::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t position = (data[0] << 8) | data[1];
    const dns::byte_view bytes(data + 2, static_cast<int32_t>(size - 2));
    zel::string name;
    if (dns::read_name_at(bytes, position, name) && name.size() > 253) std::abort();
    name.clear();
    int32_t p = position;
    if (dns::read_name(bytes, p, name) && (name.size() > 253 || p <= position || p > bytes.size())) std::abort();
    zel::string text;
    p = position;
    if (dns::read_character_string(bytes, p, text) && p > bytes.size()) std::abort();
    zel::string service;
    zel::array<zel::string> protocols;
    if (dns::naptr::parse_services(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(bytes.size())), service,
            protocols)) {
        for (const auto& p2 : protocols) {
            if (p2.size() == 0) std::abort();
        }
    }
    return 0;
}
