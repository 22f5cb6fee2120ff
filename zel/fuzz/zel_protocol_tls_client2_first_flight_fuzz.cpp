// A server's answer to the TLS client's ClientHello, as plaintext handshake records: the first-flight checks
// must never read outside a message, and whatever the bytes are, the client ends up waiting, in Error with an
// entry, or (for a well-formed flight) in Received Server Hello Done with the chain it parsed.
#include <cstdint>
#include <cstdlib>

#include "zel_inbox.h"
#include "zel_msg_loop.h"
#include "zel_protocol_tls_client2.h"

namespace ztls = zel::protocol::tls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::message_loop::instance loop;
    ztls::client2 client(ztls::client2::tls, {});
    zel::inbox<zel::byte_array> received;
    zel::inbox<zel::byte_array> to_send;
    client.set_application_peer_inbox(&received);
    client.set_network_peer_inbox(&to_send);

    ztls::client2::options o;
    o.min_version = {3, 1};
    o.max_version = {3, 3};
    for (const uint16_t suite : {0x002F, 0xC02F, 0xC02B, 0x009E}) o.cipher_suites.push_back(suite);
    for (const uint16_t curve : {23, 24}) o.elliptic_curves.push_back(curve);
    o.min_rsa_modulus_bits = 1024;
    o.min_dh_modulus_bits = 1024;
    client.start(o);
    while (zel::message_loop::run_slice()) {
    }

    // The bytes become handshake records of at most 16384 bytes at TLS 1.2.
    for (size_t at = 0; at == 0 || at < size; at += 16384) {
        const size_t n = size - at < 16384 ? size - at : 16384;
        zel::byte_array record;
        const unsigned char header[5] = {22, 3, 3, static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        record.append(zel::array_const_ref<unsigned char>(header, 5));
        record.append(zel::array_const_ref<unsigned char>(data + at, static_cast<int32_t>(n)));
        client.network_incoming().push(std::move(record));
        client.network_incoming().notify();
        if (size == 0) break;
    }
    while (zel::message_loop::run_slice()) {
    }

    const int32_t state = client.state();
    if (state == ztls::client2::error && client.errors().empty()) std::abort();
    if (state == ztls::client2::received_server_hello_done) {
        const auto* chain = client.server_certificate_chain();
        if (chain == nullptr || chain->empty()) std::abort();
    }
    return 0;
}
