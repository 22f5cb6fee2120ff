#pragma once
// The TLS 1.0-1.2 and DTLS 1.0/1.2 server of one connection: it answers the client's first ClientHello,
// chooses version, certificate, suite, curve and SRTP profile, hands the client's certificate chain to its
// owner for judgement, then carries application data. No HelloVerifyRequest, no resumption, no renegotiation.
//
// Everything runs on one message loop: the dispatcher passed at construction or, without one, the main
// loop. The owner feeds the server through two inboxes (plaintext to send, bytes from the network) and takes
// its output from two inboxes of its own (plaintext received, bytes to send). State changes are announced by
// posting the message the owner arms in `state_notifier`; posting disarms it, so the owner re-arms it in each
// handler and reads the current state there. Public-key work runs on the thread pool and completes on the
// loop; nothing here locks.
//
// The owner's duties: in "Received Client Finished" judge `client_certificate_chain` (and read the chosen
// SRTP profile from `server_hello`), then answer with `accept_client_certificate` or `abort_with_alert`; in
// "Connected" read `exporter_secrets` when it needs keying material; in "Error" read `errors`.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_inbox.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_protocol_tls_vocabulary.h"
#include "zel_shared_ptr.h"

namespace zel::protocol::tls {

struct server_hello;
struct exporter_secrets;

class server2 {
public:
    enum state_value : int32_t {
        not_started = 0,
        inactive = 1,
        waiting_for_client_hello = 2,
        waiting_for_client_finished = 3,
        received_client_finished = 4,
        connected = 5,
        disconnected = 6,
        error = 7,
    };

    enum transport_kind : int32_t { tls = 0, dtls = 1 };

    // What the server offers and accepts; it has no defaults of its own.
    struct options {
        protocol_version min_version;
        protocol_version max_version;
        array<uint16_t> cipher_suites;    // most preferred first, unknown ids allowed
        array<uint16_t> elliptic_curves;  // most preferred first; also the curves a client EC key may use
        // By host name; "*.zone" entries match one label in front of the zone, "*" is the default.
        server_certificate_table certificates;
        bool request_client_certificate = false;    // then a client certificate is required
        array<byte_array> certificate_authorities;  // DER distinguished names for the CertificateRequest
        array<uint16_t> srtp_profiles;              // most preferred first; when set, use_srtp is required
        int32_t min_rsa_modulus_bits = 0;           // of the client's certificate
        int32_t min_dh_modulus_bits = 0;            // the DHE group has at least this size (and at least 2048)
        int32_t max_client_response_ms = 0;         // for each wait on the client
    };

    // `kind` is tls or dtls. Without a dispatcher the notifications, timers and work completions go to the
    // main message loop.
    server2(int32_t kind, shared_ptr<message::dispatcher> dispatcher);
    ~server2();
    server2(const server2&) = delete;
    server2& operator=(const server2&) = delete;

    // Wiring, before start: where received plaintext (and the end of the peer's data) and the bytes to send
    // (and the end of the output) go. Both inboxes belong to the owner and must outlive the server.
    void set_application_peer_inbox(inbox<byte_array>* peer) noexcept;
    void set_network_peer_inbox(inbox<byte_array>* peer) noexcept;
    // The owner pushes plaintext here (end-of-data closes) and invokes the inbox's notification.
    inbox<byte_array>& application_outgoing() noexcept;
    // The owner pushes received network bytes or datagrams here (end-of-data when the stream ended).
    inbox<byte_array>& network_incoming() noexcept;
    // Holds the owner's handler message, posted on the next state change.
    message::holder& state_notifier() noexcept;

    // Validates the options and waits for the ClientHello, or records one error and enters Error. Ignored
    // unless Not Started or Inactive. The options are copied.
    void start(const options& o);

    int32_t state() const noexcept;
    // "Not Started" ... "Error"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t state) noexcept;

    // Handshake data for the owner in "Received Client Finished"; null outside the handshake.
    const array<byte_array>* client_certificate_chain() const noexcept;
    const tls::server_hello* server_hello() const noexcept;

    // Sends ChangeCipherSpec and Finished and enters Connected; only in Received Client Finished.
    void accept_client_certificate();
    // Fails the connection with the alert; only while the record layer is open, in Received Client Finished
    // or Connected. Otherwise the note is dropped.
    void abort_with_alert(alert a, const location& where, string&& note);

    // The randoms, master secret and PRF id, for keying-material export once Connected.
    tls::exporter_secrets exporter_secrets() const;
    // The server's error entries followed by the record layer's.
    error_stack errors() const;

    struct impl;

private:
    auto_ptr<impl> impl_;
};

}  // namespace zel::protocol::tls
