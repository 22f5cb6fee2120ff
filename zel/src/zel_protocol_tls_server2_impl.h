#pragma once
// The inside of the TLS server, shared by its source files (handshake, negotiation and start, background
// work, data path). Not for other users.

#include <cstdint>

#include "zel_background_work.h"
#include "zel_inbox.h"
#include "zel_message.h"
#include "zel_protected_byte_block.h"
#include "zel_protocol_tls_connection.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_handshake_transport2.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_protocol_tls_record2.h"
#include "zel_protocol_tls_server2.h"
#include "zel_public_key_cryptography_dh.h"
#include "zel_public_key_cryptography_ecc_key.h"
#include "zel_public_key_cryptography_x509.h"

namespace zel::protocol::tls {

// The ephemeral key work's result: the DH or the EC key pair (the other stays empty) and the complete
// ServerKeyExchange message. The key pairs wipe themselves.
struct server2_ephemeral_private_key {
    public_key_cryptography::dh::key_pair dh;
    public_key_cryptography::ecc::key ec;
    byte_array server_key_exchange;
};

// The key-exchange work's result. Its destruction wipes the secrets.
struct server2_final_security_parameters {
    security_parameters parameters;
    alert failure = alert::none();

    server2_final_security_parameters() = default;
    server2_final_security_parameters(server2_final_security_parameters&& other) noexcept;
    server2_final_security_parameters& operator=(server2_final_security_parameters&& other) noexcept;
    ~server2_final_security_parameters();
};

struct server2::impl final : connection_core {
    struct handshake_state {
        options settings;  // its suite list is filtered by the ClientHello
        int32_t next_message_seq = 0;
        handshake_messages log;
        shared_ptr<const private_certificate> certificate;
        auto_ptr<public_key_cryptography::x509::certificate> client_certificate;
        auto_ptr<peer_public_key> client_key;
        background_work_handle<shared_ptr<server2_ephemeral_private_key>> ephemeral_work;
        background_work_handle<bool> verify_work;
        background_work_handle<server2_final_security_parameters> key_exchange_work;
        client_hello hello;
        tls::server_hello reply;
        array<byte_array> client_chain;
        protocol_version version;
        named_curve curve = 0;
        // The client offered extended_master_secret and the ServerHello echoes it.
        bool extended_master_secret = false;
        // DTLS: records of the next epoch (the client's Finished) that arrived while the key exchange was
        // still running; the record layer cannot open them yet and would drop them.
        byte_array next_epoch_records;
        bool keys_installed = false;
        message::source timer;

        handshake_state(const options& o, int32_t kind, const shared_ptr<message::dispatcher>& dispatcher);
    };

    impl(int32_t kind, shared_ptr<message::dispatcher> dispatcher);
    ~impl() override;

    void set_state(int32_t next) override;
    // DTLS: keeps the next epoch's records while the key exchange runs.
    void network_input_arriving() override;

    // Handshake (zel_protocol_tls_server2.cpp).
    void handshake_incoming();
    void send_server_hello_flight();
    void handshake_client_key_exchange_flight(flight& group);
    alert handshake_client_certificate(flight& group, int32_t& at);
    alert handshake_client_key_exchange(flight& group, int32_t& at);
    alert handshake_client_certificate_verify(flight& group, int32_t& at);
    void handshake_client_finished(flight& group);
    void send_server_finished();
    void handshake_timed_out();
    void record_state_changed();
    void drop_works();
    // A handshake record of the type with the body, logged; the caller pushes it into a flight.
    handshake_message_entry make_handshake_entry(uint8_t type, array_const_ref<unsigned char> body);
    handshake_message_entry make_handshake_entry(byte_array&& whole_message);

    // Start and negotiation (zel_protocol_tls_server2_negotiation.cpp).
    void start(const options& o);
    void handshake_client_hello(flight& group);

    // Background work (zel_protocol_tls_server2_work.cpp).
    void generate_ephemeral_keys();
    void generate_ephemeral_keys_complete();
    void launch_key_exchange(byte_array&& client_value);
    void launch_certificate_verify(digitally_signed&& element);
    void handshake_client_certificate_verify_complete();
    void handshake_client_key_exchange_complete();

    // Data path (zel_protocol_tls_server2_data.cpp).
    void keep_next_epoch_records(const byte_array& datagram);
    void replay_next_epoch_records();

    // A message that calls `f` on this server.
    template <typename F>
    static auto_ptr<message> call(impl* self, F f) {
        return auto_ptr<message>(new message::from_callback([self, f]() { (self->*f)(); }));
    }

    auto_ptr<handshake_state> handshake;
};

}  // namespace zel::protocol::tls
