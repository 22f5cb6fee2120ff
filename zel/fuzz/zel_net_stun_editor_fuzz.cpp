// Random sequences of attribute writes through the editor (find or append, write, finish), compared after
// every step with a model that keeps the attributes as a list and lays them out from scratch.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zel_net_stun.h"

namespace stun = zel::network::stun;

namespace {

struct model_attribute {
    uint16_t type;
    std::vector<unsigned char> value;
};

const uint16_t types[] = {stun::attribute_type::username,
                          stun::attribute_type::lifetime,
                          stun::attribute_type::data,
                          stun::attribute_type::error_code,
                          stun::attribute_type::priority,
                          stun::attribute_type::xor_peer_address,
                          0x7001,
                          stun::attribute_type::ice_controlling};

zel::byte_array laid_out(const std::vector<model_attribute>& model) {
    zel::byte_array out;
    for (const model_attribute& a : model) {
        const unsigned char header[4] = {static_cast<unsigned char>(a.type >> 8), static_cast<unsigned char>(a.type),
                                         static_cast<unsigned char>(a.value.size() >> 8),
                                         static_cast<unsigned char>(a.value.size())};
        out.append(header, 4);
        out.append(a.value.data(), static_cast<int32_t>(a.value.size()));
        for (int32_t i = 0; i < stun::padding_for(static_cast<int32_t>(a.value.size())); ++i) out.push_back(0);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::byte_array area;
    std::vector<model_attribute> model;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at] % 7;
        const uint16_t type = types[data[at + 1] % 8];
        at += 2;
        std::vector<unsigned char> value;
        const stun::attribute_slot slot = stun::find_or_append_attribute(area, type);
        const int32_t before = area.size();
        const uint8_t n = at < size ? data[at] : 0;
        switch (op) {
            case 0: {  // bytes of a length taken from the input
                const size_t count = at < size ? std::min<size_t>(n % 40, size - at - 1) : 0;
                value.assign(data + at + (at < size ? 1 : 0), data + at + (at < size ? 1 : 0) + count);
                at += (at < size ? 1 : 0) + count;
                stun::write_bytes(
                    area, slot, zel::array_const_ref<unsigned char>(value.data(), static_cast<int32_t>(value.size())));
                break;
            }
            case 1:
                value = {0, 0, 0, n};
                stun::write_uint32(area, slot, n);
                break;
            case 2:
                value = {0, 0, 0, 0, 0, 0, 1, n};
                stun::write_uint64(area, slot, 0x100u | n);
                break;
            case 3:
                value = {n, 0, 0, 0};
                stun::write_protocol(area, slot, n);
                break;
            case 4:
                value = {0, n, 0, 0};
                stun::write_uint16_word(area, slot, n);
                break;
            case 5: {
                const zel::string reason(zel::array_const_ref<char>("Reason", n % 7));
                value = {0, 0, 4, static_cast<unsigned char>(n % 100)};
                value.insert(value.end(), reason.begin(), reason.end());
                stun::write_error_code(area, slot, stun::error_code{4, n % 100, reason});
                break;
            }
            default: {
                zel::network::address endpoint;
                endpoint.port = n;
                if (n & 1) {
                    endpoint.ipv6.words[7] = n;
                    value = {0, 2, 0, n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, n};
                } else {
                    endpoint.ipv4.value = n;
                    value = {0, 1, 0, n, 0, 0, 0, n};
                }
                stun::write_address_attribute(area, slot, endpoint);
                break;
            }
        }
        const stun::attribute_slot done = stun::finish_attribute(area, slot, before, stun::padding_for(slot.length));
        if (done.length != static_cast<int32_t>(value.size())) std::abort();
        bool found = false;
        for (model_attribute& a : model) {
            if (a.type == type) {
                a.value = value;
                found = true;
                break;
            }
        }
        if (!found) model.push_back({type, value});
        if (area != laid_out(model)) std::abort();
        if (stun::find_attribute(area, type) != done) std::abort();
    }
    return 0;
}
