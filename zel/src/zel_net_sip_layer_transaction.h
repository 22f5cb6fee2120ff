#pragma once
// The SIP transaction layer: client transactions (branches, retransmission over UDP, response matching,
// ACK for non-2xx final responses, timeouts and failover to the next target of a host), server
// transactions (absorbing retransmitted requests, 100 Trying, retransmitting final responses until the
// ACK) and the choice of a request's transport from DNS NAPTR records or a best-effort list, over one
// `abstract_transport`.
//
// Guarantees:
// - every call of the request, response, error, transport-error and channel-addresses handlers is posted
//   to the transport's message source and runs after the layer operation that caused it returned, in
//   posting order; only the authenticate and pre-send handlers run synchronously;
// - a transaction reports at most one error, and nothing after it was removed;
// - branches are drawn from the secure generator;
// - a response completes a client transaction only when it arrived over the same kind of transport (UDP,
//   TCP or TLS) as the request's current one;
// - destroying the layer cancels every timer and queued delivery of its own and calls no handler.
// The layer, its transport and its owner run on one thread; nothing is locked.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_error.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_shared_ptr.h"
#include "zel_xml_tree.h"

namespace zel::network {
class communicator2;
}

namespace zel::network::sip::layer {

class global;
struct transport_layer_settings;

class transaction {
public:
    // (id, message): a request or response for the owner; id 0 for an ACK outside any transaction.
    using message_handler = zel::callback<void(unsigned long, auto_ptr<xml::tree>)>;
    // (id, error stack): the one error of a transaction.
    using error_handler = zel::callback<void(unsigned long, shared_ptr<const error_stack>)>;
    // A message the layer is about to store or send, to be changed in place.
    using tree_hook = zel::callback<void(xml::tree&)>;
    using transport_error_handler_type = abstract_transport::error_callback_type;
    using channel_addresses_handler_type = abstract_transport::channel_addresses_callback_type;

    // Posted: each request that created a server transaction, and ACKs outside one (id 0).
    message_handler request_handler;
    // Copied into each new server transaction: its Timer H timeout or a transport error at its origin.
    error_handler request_error_handler;
    // The default handlers of client transactions.
    message_handler response_handler;
    error_handler response_error_handler;
    // Synchronous: every message the layer sends on its own account, before it is stored or sent.
    tree_hook message_authenticate_handler;
    // Synchronous: whenever the transport is about to write a message.
    tree_hook message_pre_send_handler;
    // Posted: transport errors and channel address changes.
    transport_error_handler_type transport_error_handler;
    channel_addresses_handler_type channel_addresses_handler;

    // Makes its own `transport2` from the settings, with the same communicator and global state.
    transaction(network::communicator2& communicator, global& global_info, const transport_layer_settings& settings,
                array_const_ref<char> owner_name);
    // Shares a transport made elsewhere. `owner_name` starts the log source name; NAPTR queries go through
    // the communicator. Both the communicator and the global state must outlive the layer.
    transaction(network::communicator2& communicator, global& global_info, shared_ptr<abstract_transport> transport,
                array_const_ref<char> owner_name);
    transaction(const transaction&) = delete;
    transaction& operator=(const transaction&) = delete;
    // Removes every client transaction, then every server transaction (last first) without calling any
    // handler, and abandons pending NAPTR queries.
    ~transaction();

    // Starts a client transaction for the request and returns its id (1, 2, ...). Both handlers are
    // required: zel::general_exception "sip::layer::transaction::start_client_transaction: Missing
    // callback" otherwise. An exception of the first transmission removes the transaction again.
    unsigned long start_client_transaction(auto_ptr<xml::tree> request, message_handler on_response,
                                           error_handler on_error);
    // The same with copies of `response_handler` and `response_error_handler`.
    unsigned long start_client_transaction(auto_ptr<xml::tree> request);
    // A CANCEL for the client transaction (its branch, Call-ID, From, To, CSeq number, Vias and routes),
    // or null when there is none.
    auto_ptr<xml::tree> create_cancel_request(unsigned long id) const;
    // Removes the client transaction at once without any handler call; an unknown id does nothing.
    void terminate_client_transaction(unsigned long id);
    // Sends outside any transaction; a request other than CANCEL gets a new branch first.
    void send_stateless(auto_ptr<xml::tree> message);

    // Answers the server transaction; a response for an unknown id is dropped. A transaction that sent
    // its final response refuses another with zel::general_exception "sip::transaction: Unexpected call
    // to send_server_response".
    void send_server_response(unsigned long id, auto_ptr<xml::tree> response);
    // Removes the server transaction at once without any handler call; an unknown id does nothing.
    void terminate_server_transaction(unsigned long id);

    abstract_transport& transport() const noexcept;
    // Live transactions and target lists, for diagnostics.
    int32_t client_transaction_count() const noexcept;
    int32_t server_transaction_count() const noexcept;

    // "z9hG4bK" followed by 16 characters of A-Z, a-z and 0-9 from the secure generator.
    static string new_branch();

    // The placeholder "400" answer to a request that lacks mandatory headers: the request's own headers
    // where present, else placeholders, addressed back to where the request came from.
    static auto_ptr<xml::tree> make_bad_request_response(array_const_ref<char> phrase, const xml::tree& request);

    class impl;

private:
    auto_ptr<impl> impl_;
};

}  // namespace zel::network::sip::layer
