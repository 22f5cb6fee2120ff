#pragma once
// The inside that the TLS client and the TLS server share: the inboxes that wire a connection to its owner,
// the handshake channel, the record layer, the data path (plaintext to records, network bytes to the record
// layer, opened records sorted into handshake traffic, alerts and application data, protected bytes to the
// owner; close_notify and the end of both directions) and the entry into Error. Each side derives from it
// and adds its handshake. Not for other users.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_inbox.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_handshake_transport2.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_record2.h"
#include "zel_protocol_tls_vocabulary.h"
#include "zel_shared_ptr.h"

namespace zel::protocol::tls {

struct connection_core {
    // The states both sides number alike; each side's own handshake states lie from `first_handshake` up to
    // `connected`.
    struct states {
        enum : int32_t {
            not_started = 0,
            inactive = 1,
            first_handshake = 2,
            connected = 5,
            disconnected = 6,
            error = 7,
        };
    };
    struct kinds {
        enum : int32_t { tls = 0, dtls = 1 };
    };
    struct roles {
        enum : int32_t { client = 0, server = 1 };
    };

    // `name` heads the log entries ("zel::protocol::tls::client2"); `name_of_state` gives a state's text.
    connection_core(int32_t kind, int32_t role, shared_ptr<message::dispatcher> dispatcher, const char* name,
                    array_const_ref<char> (*name_of_state)(int32_t));
    virtual ~connection_core();
    connection_core(const connection_core&) = delete;
    connection_core& operator=(const connection_core&) = delete;

    // Each side's state machine; `set_state_error` and `check_disconnected` enter Error and Disconnected here.
    virtual void set_state(int32_t next) = 0;
    // Sees the network input before it passes to the record layer (while handshaking or connected).
    virtual void network_input_arriving() {}
    // The incoming records ended without close_notify; this fails the connection with decode_error.
    virtual void missing_close_notify();

    // Records the error and enters Error; the alert form also sends the alert while handshaking or connected.
    void set_state_error(alert a, const location& where, array_const_ref<char> note);
    void set_state_error(int32_t code, const error_domain& domain, const location& where, array_const_ref<char> note);
    void flush();  // tells the channel and the record layer to send what is queued

    // Data path (zel_protocol_tls_connection.cpp).
    void application_outgoing_ready();
    void network_incoming_ready();
    void record_output_ready();
    void record_application_incoming();
    void send_alert(alert a);
    void check_disconnected();
    // On entering Connected: hands the owner application data (or its end) that came with the handshake.
    void pass_held_application_data();

    const int32_t kind;
    const char* const name;
    array_const_ref<char> (*const name_of_state)(int32_t);
    shared_ptr<message::dispatcher> dispatcher;
    inbox<byte_array>* application_peer = nullptr;
    inbox<byte_array> application_outgoing;
    inbox<byte_array> network_incoming;
    inbox<byte_array>* network_peer = nullptr;
    int32_t state = states::not_started;
    message::holder notifier;
    error_stack errors;
    security_parameters parameters;
    inbox<flight> group_inbox;
    handshake::transport2::channel channel;
    inbox<record2::record> record_inbox;
    inbox<byte_array> record_output;
    record2 record_layer;
    alert received_alert = alert::none();
};

}  // namespace zel::protocol::tls
