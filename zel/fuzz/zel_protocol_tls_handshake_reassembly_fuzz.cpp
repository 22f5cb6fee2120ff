// Handshake records from a peer through the TLS and DTLS transports: reassembly must stay inside its records
// and windows and hand up only whole messages. The input is a sequence of records, each a content-type byte
// (bit 0: handshake or change_cipher_spec), a 2-byte length and that many fragment bytes; the first byte picks
// the transport (bit 0) and the role (bit 1).
#include <cstdint>
#include <cstdlib>

#include "zel_bytes.h"
#include "zel_protocol_tls_handshake_transport2.h"

namespace transport2 = zel::protocol::tls::handshake::transport2;
namespace tls = zel::protocol::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t datagram = data[0] & 1;
    const int32_t role = (data[0] >> 1) & 1;
    zel::inbox<tls::flight> groups;
    zel::inbox<transport2::record> writes;
    transport2::channel c(role, datagram, zel::message::source());
    c.groups = &groups;
    c.record_writes = &writes;

    size_t at = 1;
    while (at + 3 <= size) {
        transport2::record r;
        r.content_type = (data[at] & 1) != 0 ? tls::content_type::handshake : tls::content_type::change_cipher_spec;
        r.epoch = (data[at] >> 1) & 1;
        const size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        r.fragment.assign(zel::array_const_ref<unsigned char>(data + at, static_cast<int32_t>(take)));
        at += take;
        c.incoming_records.push(std::move(r));
        c.incoming_records.notify();
    }

    while (!groups.empty()) {
        const tls::flight g = groups.take();
        if (g.size < 1 || g.size > tls::flight::capacity) std::abort();
        for (int32_t i = 0; i < g.size; ++i) {
            const tls::handshake_message_entry& e = g.entries[i];
            if (e.content_type != tls::content_type::handshake) continue;
            if (e.bytes.size() < 4) std::abort();
            const uint32_t length = zel::bytes::load_be(e.bytes, 1, 3);
            if (static_cast<uint32_t>(e.bytes.size()) != 4 + length) std::abort();
            if (length > transport2::max_body_length(e.bytes[0])) std::abort();
        }
    }
    return 0;
}
