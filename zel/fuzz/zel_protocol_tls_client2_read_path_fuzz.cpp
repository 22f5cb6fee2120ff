// The TLS client's read path after the handshake: the server sends application data the input chooses,
// perhaps its close_notify, perhaps bytes that are no record of its own, and the client receives that byte
// stream cut where the input says, perhaps followed by the end of the connection. However the bytes are cut,
// the client delivers exactly the server's plaintext, ends it at the close_notify (also while the connection
// stays open) or, when tolerated, at the connection's end, and fails only with a reason.
//
// Input: flags (1: close_notify, 2: connection end, 4: tolerate a missing close_notify, 8: the last chunk
// goes on the wire as it is), the number of cut sizes (mod 8), the cut sizes, then chunks of a length byte
// and that many bytes. The server's certificate is made once by `openssl` in a temporary folder.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/tls_fuzz_certificate.h"
#include "zel_inbox.h"
#include "zel_msg_loop.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_server2.h"

namespace ztls = zel::protocol::tls;

namespace {

zel::shared_ptr<const ztls::private_certificate> certificate;

// Runs the loop, waiting a moment for background work when asked to.
void run_loop(bool wait) {
    pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
    ::poll(&p, 1, wait ? 1 : 0);
    while (zel::message_loop::run_slice()) {
    }
}

void move_all(zel::inbox<zel::byte_array>& from, zel::inbox<zel::byte_array>& to) {
    bool moved = false;
    while (!from.empty()) {
        to.push(from.take());
        moved = true;
    }
    if (moved) to.notify();
}

std::string text_of(zel::inbox<zel::byte_array>& in) {
    std::string out;
    while (!in.empty()) {
        const zel::byte_array b = in.take();
        out.append(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.size()));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    certificate = zel::fuzz::make_certificate("-newkey ec -pkeyopt ec_paramgen_curve:P-256");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 60000) return 0;
    const uint8_t flags = data[0];
    const bool close_notify = (flags & 1) != 0, connection_end = (flags & 2) != 0, tolerate = (flags & 4) != 0;
    const size_t cut_count = data[1] % 8;
    if (size < 2 + cut_count) return 0;
    const uint8_t* cuts = data + 2;
    std::vector<std::string> chunks;
    for (size_t at = 2 + cut_count; at < size;) {
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        chunks.emplace_back(reinterpret_cast<const char*>(data + at + 1), n);
        at += 1 + n;
    }
    std::string foreign;
    if ((flags & 8) != 0 && !chunks.empty()) {
        foreign = chunks.back();
        chunks.pop_back();
    }

    zel::message_loop::instance loop;
    ztls::server2 server(ztls::server2::tls, {});
    zel::inbox<zel::byte_array> server_received, server_to_send;
    server.set_application_peer_inbox(&server_received);
    server.set_network_peer_inbox(&server_to_send);
    ztls::server2::options so;
    so.min_version = ztls::tls_1_2;
    so.max_version = ztls::tls_1_2;
    so.cipher_suites.push_back(0xC02B);
    so.elliptic_curves.push_back(23);
    so.certificates.insert({zel::shared_ptr<const zel::string>(new zel::string("*")), certificate});
    so.max_client_response_ms = 15000;
    server.start(so);

    ztls::client2 client(ztls::client2::tls, {});
    zel::inbox<zel::byte_array> client_received, client_to_send;
    client.set_application_peer_inbox(&client_received);
    client.set_network_peer_inbox(&client_to_send);
    ztls::client2::options co;
    co.min_version = ztls::tls_1_2;
    co.max_version = ztls::tls_1_2;
    co.cipher_suites.push_back(0xC02B);
    co.elliptic_curves.push_back(23);
    co.tolerate_missing_close_notify = tolerate;
    client.start(co);

    for (int round = 0; client.state() != ztls::client2::connected || server.state() != ztls::server2::connected;
         ++round) {
        if (round > 20000 || client.state() == ztls::client2::error || server.state() == ztls::server2::error)
            std::abort();
        run_loop(false);
        if (client.state() == ztls::client2::received_server_hello_done) client.accept_server_certificate();
        if (server.state() == ztls::server2::received_client_finished) server.accept_client_certificate();
        const bool idle = client_to_send.empty() && server_to_send.empty();
        move_all(client_to_send, server.network_incoming());
        move_all(server_to_send, client.network_incoming());
        if (idle) run_loop(true);
    }
    run_loop(false);
    text_of(client_received);

    // The server's side of the stream, as it goes on the wire.
    std::string sent;
    for (const std::string& c : chunks) {
        sent += c;
        server.application_outgoing().push(zel::byte_array(zel::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(c.data()), static_cast<int32_t>(c.size()))));
        server.application_outgoing().notify();
        run_loop(false);
    }
    if (close_notify) {
        server.application_outgoing().set_end_of_data(true);
        server.application_outgoing().notify();
        run_loop(false);
    }
    std::string wire = text_of(server_to_send) + foreign;

    // The client receives it cut as the input says.
    zel::inbox<zel::byte_array>& in = client.network_incoming();
    for (size_t at = 0, i = 0; at < wire.size(); ++i) {
        const size_t n = cut_count == 0 ? wire.size() : 1 + cuts[i % cut_count] % 64;
        const size_t piece = n < wire.size() - at ? n : wire.size() - at;
        in.push(zel::byte_array(zel::array_const_ref<unsigned char>(
            reinterpret_cast<const unsigned char*>(wire.data() + at), static_cast<int32_t>(piece))));
        in.notify();
        at += piece;
        run_loop(false);
    }
    if (connection_end) {
        in.set_end_of_data(true);
        in.notify();
        run_loop(false);
    }

    const bool ended = client_received.end_of_data();
    const std::string delivered = text_of(client_received);
    const int32_t state = client.state();
    if (state == ztls::client2::error && client.errors().empty()) std::abort();
    // Bytes that are no record of the server's never become plaintext.
    if (delivered != sent && state != ztls::client2::error) std::abort();
    if (delivered.size() > sent.size() || delivered != sent.substr(0, delivered.size())) std::abort();
    if (foreign.empty()) {
        if (delivered != sent || state == ztls::client2::error) {
            if (!(connection_end && !close_notify && !tolerate)) std::abort();
        }
        if (close_notify && !ended) std::abort();
        if (!close_notify && ended != (connection_end && tolerate)) std::abort();
    }
    return 0;
}
