// Opens arbitrary DTLS datagrams with keyed connection states of every cipher family (AES-GCM, AES-CBC with
// HMAC-SHA1 and HMAC-SHA384, Triple DES, null) and feeds them to a DTLS record layer. Opening must stay inside
// the record, empty it on failure and never crash; whatever the input, a fragment sealed by the client opens
// to the same fragment at the server.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel_protocol_tls_record2.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;

tls::security_parameters parameters(uint16_t suite) {
    tls::security_parameters p;
    p.set_algorithms(tls::cipher_suite_parameters_for(tls::cipher_suite::of(suite), {3, 3}));
    for (int i = 0; i < 48; ++i) p.master_secret[i] = static_cast<unsigned char>(i * 3);
    return p;
}

constexpr uint16_t suites[] = {0xC02B, 0xC030, 0x002F, 0xC028, 0x000A, 0x0000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const tls::security_parameters p = parameters(suites[data[0] % 6]);
    const tls::protocol_version version = (data[0] & 0x80) != 0 ? tls::tls_1_1 : tls::tls_1_2;
    const int32_t epoch = data[1] % 3;
    rp::connection_state client(rp::role::client, rp::transport_kind::dtls, version, epoch, p);
    rp::connection_state server(rp::role::server, rp::transport_kind::dtls, version, epoch, p);

    // Datagrams: a length byte, then up to that many bytes.
    tls::record2 layer(rp::role::server, rp::transport_kind::dtls);
    zel::inbox<tls::record2::record> records;
    zel::inbox<zel::byte_array> output;
    layer.record_inbox = &records;
    layer.record_output = &output;
    layer.start(version, version);
    size_t at = 2;
    while (at < size) {
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        const zel::array_const_ref<unsigned char> datagram(data + at + 1, static_cast<int32_t>(n));
        at += 1 + n;

        zel::byte_array record(datagram);
        const tls::alert a = server.open(record);
        if (!a.is_none() && !record.empty()) __builtin_trap();
        if (a.is_none() && record.size() < 5) __builtin_trap();

        layer.incoming.push(zel::byte_array(datagram));
        layer.incoming.notify();
        while (!records.empty()) {
            const tls::record2::record r = records.take();
            if (r.fragment.size() > static_cast<int32_t>(n)) __builtin_trap();
        }

        // Seal and open the datagram's bytes as a fragment.
        zel::byte_array plain;
        const unsigned char header[5] = {23, 0, 0, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        plain.append({header, 5});
        tls::store_protocol_version(version, true, {plain.data() + 1, 2});
        plain.append(datagram);
        zel::byte_array sealed = plain;
        if (!client.seal(sealed).is_none()) break;  // sequence numbers exhausted
        if (!server.open(sealed).is_none()) __builtin_trap();
        if (sealed.size() != plain.size() || std::memcmp(sealed.data() + 5, plain.data() + 5, n) != 0) __builtin_trap();
    }
    if (layer.state() == tls::record2::failed) __builtin_trap();  // DTLS input never fails the layer
    return 0;
}
