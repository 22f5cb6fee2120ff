// Datagrams from the network on a media or SIP port: parse must never read outside the datagram, and whatever
// it accepts can be logged, checked and sent again; a message without FINGERPRINT, sent again with one, parses
// back to itself.
#include <cstdint>
#include <cstdlib>

#include "zel_net_stun.h"

namespace stun = zel::network::stun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t length = static_cast<int32_t>(size);
    const bool looks_like = stun::looks_like_message(data, length);
    stun::message m;
    zel::byte_array input;
    if (!stun::message::parse(m, input, data, length)) return 0;
    if (looks_like && size < 20) std::abort();

    const zel::string text = m.to_string();
    if (text.empty()) std::abort();
    stun::message::check_integrity_short_term(m, input, "password");
    stun::message::check_integrity_long_term(m, input, "realm", "user", "password");

    const bool has_fingerprint =
        stun::find_attribute(m.attributes, stun::attribute_type::fingerprint).offset < m.attributes.size();
    zel::byte_array again;
    stun::message::serialize_plain(m, again, !has_fingerprint);
    stun::message back;
    zel::byte_array back_input;
    const bool reparsed = stun::message::parse(back, back_input, again.data(), again.size());
    if (!has_fingerprint) {
        // The FINGERPRINT added here is the one difference.
        if (!reparsed || back.attributes.size() != m.attributes.size() + 8 ||
            zel::byte_array(back.attributes.data(), m.attributes.size()) != m.attributes || back.method != m.method ||
            back.message_class != m.message_class || back.transaction_id != m.transaction_id ||
            back.magic_cookie != m.magic_cookie)
            std::abort();
    }
    return 0;
}
