#include "zel_net_ipv4_prefix.h"

#include "zel_net_address.h"
#include "zel_number.h"

namespace zel::network {

string& ipv4_prefix::to_text(const ipv4_prefix& prefix, string& out) {
    out.append(ipv4_address{prefix.address}.to_text().view());
    if (prefix.prefix_length != 32) {
        fixed_string length;
        length.append_int(prefix.prefix_length);
        out.push_back('/');
        out.append(length.view());
    }
    return out;
}

bool ipv4_prefix::parse(ipv4_prefix& out, array_const_ref<char> text) {
    ipv4_prefix result;
    int32_t slash = 0;
    while (slash < text.size() && text[slash] != '/') ++slash;
    array_const_ref<char> address_part(text.data(), slash);
    if (address_part.size() >= 2 && address_part[0] == '[' && address_part[address_part.size() - 1] == ']')
        address_part = array_const_ref<char>(address_part.data() + 1, address_part.size() - 2);
    ipv4_address address;
    if (!ipv4_address::parse(address, address_part, true)) return false;
    result.address = address.value;
    if (slash < text.size()) {
        int64_t length = 0;
        array_const_ref<char> rest;
        const array_const_ref<char> prefix_part(text.data() + slash + 1, text.size() - slash - 1);
        if (!parse_integer(length, 0, 32, prefix_part, &rest) || !rest.empty()) return false;
        result.prefix_length = static_cast<int32_t>(length);
    }
    out = result;
    return true;
}

}  // namespace zel::network
