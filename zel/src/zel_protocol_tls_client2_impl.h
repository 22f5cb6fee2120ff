#pragma once
// The inside of the TLS client, shared by its source files (handshake, start, background work, first-flight
// checks, data path). Not for other users.

#include <cstdint>

#include "zel_background_work.h"
#include "zel_inbox.h"
#include "zel_message.h"
#include "zel_protected_byte_block.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_connection.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_handshake_transport2.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_protocol_tls_record2.h"
#include "zel_public_key_cryptography_x509.h"

namespace zel::protocol::tls {

// The key-exchange work's result. Its destruction wipes the secrets and the message.
struct client2_final_security_parameters {
    security_parameters parameters;
    alert failure = alert::none();
    byte_array client_key_exchange;  // the whole handshake message
    protected_byte_block premaster;  // kept only for the extended master secret

    client2_final_security_parameters() = default;
    client2_final_security_parameters(client2_final_security_parameters&& other) noexcept;
    client2_final_security_parameters& operator=(client2_final_security_parameters&& other) noexcept;
    ~client2_final_security_parameters();
};

// What the server's first flight left for the key exchange.
struct client2_server_key_material {
    peer_public_key certificate_key;
    bool has_dh_params = false;
    server_dh_params dh_params;
    bool has_ecdh_params = false;
    server_ecdh_params ecdh_params;
    byte_array signed_params;  // the ServerKeyExchange parameters as received
    digitally_signed signature;
};

struct client2::impl final : connection_core {
    struct handshake_state {
        protocol_version min_version;
        protocol_version max_version;
        int32_t min_rsa_modulus_bits = 0;
        int32_t min_dh_modulus_bits = 0;
        int32_t dh_prime_test_rounds = 0;
        int32_t next_message_seq = 0;
        handshake_messages log;
        shared_ptr<private_certificate> client_certificate;
        auto_ptr<public_key_cryptography::x509::certificate> server_certificate;
        auto_ptr<client2_server_key_material> key_material;
        flight outgoing;
        background_work_handle<client2_final_security_parameters> final_parameters_work;
        background_work_handle<signature> signature_work;
        client_hello hello;
        auto_ptr<tls::server_hello> server_hello;
        array<byte_array> server_certificate_chain;
        auto_ptr<certificate_request> request;
        // Offered extended_master_secret and the server echoed it.
        bool extended_master_secret = false;
        message::source timer;

        handshake_state(int32_t kind, const shared_ptr<message::dispatcher>& dispatcher);
    };

    impl(client2& owner, int32_t kind, shared_ptr<message::dispatcher> dispatcher);
    ~impl() override;

    void set_state(int32_t next) override;
    // Logs the missing close_notify and, when tolerated, takes the end as one.
    void missing_close_notify() override;

    // The handshake (zel_protocol_tls_client2.cpp).
    void handshake_incoming();
    void handshake_hello_verify_request(flight& group);
    void handshake_server_final_flight(flight& group);
    void send_client_hello();
    void send_final_flight();
    void handshake_timed_out();
    void record_state_changed();
    void arm_record_state_notification();
    void drop_works();
    // Appends a handshake message of this side to the outgoing flight and the log, with the next message_seq.
    void append_handshake_message(byte_array&& message, int32_t epoch);
    void append_handshake_entry(uint8_t type, array_const_ref<unsigned char> body);

    // Start (zel_protocol_tls_client2_start.cpp).
    void start(const options& o);

    // First flight (zel_protocol_tls_client2_first_flight.cpp).
    void handshake_server_hello_flight(flight& group);

    // Background work (zel_protocol_tls_client2_work.cpp).
    alert generate_final_security_parameters();
    void generate_final_security_parameters_complete();
    void launch_signature_work();

    // Posts a call of `f` on this client through `source`.
    template <typename F>
    static auto_ptr<message> call(impl* self, F f) {
        return auto_ptr<message>(new message::from_callback([self, f]() { (self->*f)(); }));
    }

    client2& owner;
    auto_ptr<handshake_state> handshake;
    bool tolerate_missing_close_notify = false;
};

}  // namespace zel::protocol::tls
