// What a client sends the TLS server, as plaintext handshake records. The first byte chooses the step:
// even, the bytes are the ClientHello flight; odd, a fixed ClientHello is answered first and the bytes are
// the client's key-exchange flight (followed by a ChangeCipherSpec) to a server that asks for a client
// certificate. Whatever the bytes are, the server never reads outside a message and ends up waiting, in a
// later state, or in Error with an entry.
//
// The server's certificate is made once by `openssl` in a temporary folder (no key is built into the code).
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/tls_fuzz_certificate.h"
#include "zel_inbox.h"
#include "zel_msg_loop.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_server2.h"

namespace ztls = zel::protocol::tls;

namespace {

zel::shared_ptr<const ztls::private_certificate> certificate;

std::string record(uint8_t type, uint8_t minor, const uint8_t* data, size_t size) {
    std::string r{static_cast<char>(type), 3, static_cast<char>(minor), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
    return r.append(reinterpret_cast<const char*>(data), size);
}

void deliver(ztls::server2& server, const std::string& bytes) {
    server.network_incoming().push(zel::byte_array(zel::array_const_ref<unsigned char>(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int32_t>(bytes.size()))));
    server.network_incoming().notify();
}

// Runs the loop, giving background work a little time to come back while the server may still wait for it.
void settle(const ztls::server2* server = nullptr) {
    for (int i = 0; i < 20; ++i) {
        if (i > 0 && server != nullptr && server->state() != ztls::server2::waiting_for_client_hello &&
            server->state() != ztls::server2::waiting_for_client_finished) {
            return;
        }
        pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
        ::poll(&p, 1, i == 0 ? 0 : 1);
        while (zel::message_loop::run_slice()) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    certificate = zel::fuzz::make_certificate("-newkey rsa:2048");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 60000) return 0;
    const bool key_exchange_flight = (data[0] & 1) != 0;
    ++data;
    --size;

    zel::message_loop::instance loop;
    ztls::server2 server(ztls::server2::tls, {});
    zel::inbox<zel::byte_array> received;
    zel::inbox<zel::byte_array> to_send;
    server.set_application_peer_inbox(&received);
    server.set_network_peer_inbox(&to_send);

    ztls::server2::options o;
    o.min_version = {3, 1};
    o.max_version = {3, 3};
    for (const uint16_t suite : {0x002F, 0xC02F, 0x009C}) o.cipher_suites.push_back(suite);
    o.elliptic_curves.push_back(23);
    o.certificates.insert({zel::shared_ptr<const zel::string>(new zel::string("*")), certificate});
    o.request_client_certificate = key_exchange_flight;
    for (const uint16_t profile : {1, 2}) o.srtp_profiles.push_back(profile);
    o.min_rsa_modulus_bits = 1024;
    o.min_dh_modulus_bits = 2048;
    o.max_client_response_ms = 15000;
    if (!key_exchange_flight) o.srtp_profiles.clear();
    server.start(o);
    settle();

    if (key_exchange_flight) {
        ztls::client_hello hello;
        hello.client_version = {3, 3};
        hello.cipher_suites.push_back(ztls::cipher_suite::of(0x002F));
        hello.compression_methods.push_back(0);
        hello.extensions.use_srtp.profiles.push_back(1);
        zel::byte_array body;
        hello.write(body);
        std::string message{1, 0, static_cast<char>(body.size() >> 8), static_cast<char>(body.size())};
        message.append(reinterpret_cast<const char*>(body.data()), static_cast<size_t>(body.size()));
        deliver(server, record(22, 1, reinterpret_cast<const uint8_t*>(message.data()), message.size()));
        settle();
        if (server.state() != ztls::server2::waiting_for_client_finished) std::abort();
    }

    // The bytes become handshake records of at most 16384 bytes.
    std::string records;
    const uint8_t minor = key_exchange_flight ? 3 : 1;
    for (size_t at = 0; at < size; at += 16384) {
        records += record(22, minor, data + at, size - at < 16384 ? size - at : 16384);
    }
    if (key_exchange_flight) {
        const uint8_t change_cipher_spec = 1;
        records += record(20, minor, &change_cipher_spec, 1);
    }
    deliver(server, records);
    settle(&server);

    if (server.state() == ztls::server2::error && server.errors().empty()) std::abort();
    return 0;
}
