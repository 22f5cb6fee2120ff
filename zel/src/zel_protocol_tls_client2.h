#pragma once
// The TLS 1.0-1.2 and DTLS 1.0/1.2 client of one connection: it runs the client side of the handshake, hands
// the server's certificate chain to its owner for judgement, then carries application data.
//
// Everything runs on one message loop: the dispatcher passed at construction or, without one, the main
// loop. The owner feeds the client through two inboxes (plaintext to send, bytes from the network) and takes
// its output from two inboxes of its own (plaintext received, bytes to send). State changes are announced by
// posting the message the owner arms in `state_notifier`; posting disarms it, so the owner re-arms it in each
// handler and reads the current state there. Public-key work runs on the thread pool and completes on the
// loop; nothing here locks.
//
// The owner's duties: in "Received Server Hello Done" judge `server_certificate_chain` and answer with
// `accept_server_certificate` or `abort_with_alert`, optionally after `set_client_certificate`; in
// "Connected" read `exporter_secrets` when it needs keying material; in "Error" read `errors`.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_inbox.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_protocol_tls_vocabulary.h"
#include "zel_shared_ptr.h"

namespace zel::protocol::tls {

class private_certificate;
struct server_hello;
struct exporter_secrets;

class client2 {
public:
    enum state_value : int32_t {
        not_started = 0,
        inactive = 1,
        waiting_for_server_hello_done = 2,
        received_server_hello_done = 3,
        connecting = 4,
        connected = 5,
        disconnected = 6,
        error = 7,
    };

    enum transport_kind : int32_t { tls = 0, dtls = 1 };

    // What the client offers and accepts; it has no defaults of its own.
    struct options {
        struct server_name {
            uint8_t name_type = 0;  // 0 host_name
            string name;
        };

        protocol_version min_version;
        protocol_version max_version;     // sent as client_version
        array<uint16_t> cipher_suites;    // offered in this order, unknown ids included
        array<uint16_t> elliptic_curves;  // offered in this order
        array<server_name> server_names;  // the server_name extension
        array<uint16_t> srtp_profiles;    // the use_srtp extension
        byte_array srtp_mki;
        array<string> application_protocols;  // ALPN
        int32_t min_rsa_modulus_bits = 0;
        int32_t min_dh_modulus_bits = 0;
        int32_t dh_prime_test_rounds = 0;  // Miller-Rabin rounds for a DH prime that is not well known
        bool tolerate_missing_close_notify = false;
    };

    // `kind` is tls or dtls. Without a dispatcher the notifications, timers and work completions go to the
    // main message loop.
    client2(int32_t kind, shared_ptr<message::dispatcher> dispatcher);
    ~client2();
    client2(const client2&) = delete;
    client2& operator=(const client2&) = delete;

    // Wiring, before start: where received plaintext (and the end of the peer's data) and the bytes to send
    // (and the end of the output) go. Both inboxes belong to the owner and must outlive the client.
    void set_application_peer_inbox(inbox<byte_array>* peer) noexcept;
    void set_network_peer_inbox(inbox<byte_array>* peer) noexcept;
    // The owner pushes plaintext here (end-of-data closes) and invokes the inbox's notification.
    inbox<byte_array>& application_outgoing() noexcept;
    // The owner pushes received network bytes here (end-of-data when the stream ended) and notifies.
    inbox<byte_array>& network_incoming() noexcept;
    // Holds the owner's handler message, posted on the next state change.
    message::holder& state_notifier() noexcept;

    // Validates the options and sends the ClientHello, or records one error and enters Error. Ignored
    // unless Not Started or Inactive. The options are copied. RC4 suites are refused; the ClientHello also
    // asks for secure renegotiation (a server's renegotiation_info must be empty) and for the extended master
    // secret, which is used when the server agrees.
    void start(const options& o);

    int32_t state() const noexcept;
    // "Not Started" ... "Error"; "!!!" for any other value.
    static array_const_ref<char> state_name(int32_t state) noexcept;

    // Handshake data for the owner in "Received Server Hello Done"; false or null outside the handshake.
    bool certificate_requested() const noexcept;
    const array<byte_array>* server_certificate_chain() const noexcept;
    const tls::server_hello* server_hello() const noexcept;

    // Kept only in "Received Server Hello Done" while a CertificateRequest is held and the certificate is
    // usable; otherwise ignored.
    void set_client_certificate(shared_ptr<private_certificate> certificate);
    // Continues the handshake after the owner accepted the server's chain; only in Received Server Hello Done.
    void accept_server_certificate();
    // Fails the connection with the alert; only while the record layer is open, in Received Server Hello
    // Done or Connected. Otherwise the note is dropped.
    void abort_with_alert(alert a, const location& where, string&& note);

    // The randoms, master secret and PRF id, for keying-material export once Connected.
    tls::exporter_secrets exporter_secrets() const;
    // The client's error entries followed by the record layer's.
    error_stack errors() const;

    struct impl;

private:
    auto_ptr<impl> impl_;
};

}  // namespace zel::protocol::tls
