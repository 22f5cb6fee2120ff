#pragma once
// A TLS client stream over a connected low-latency stream socket, offered as another low-latency stream
// socket: the owner reads and writes plaintext with the usual operations, flags and notifications while the
// socket reads and writes TLS records on the inner socket.
//
// All TLS work runs on the socket group thread of the inner socket, inside a background object built and
// destroyed there while the owner's thread waits. The owner's thread touches only the flags and the two
// plaintext buffers, under one lock. The server's chain goes to the verification callback of the options
// (on their callback dispatcher, else on the socket group thread); without a callback the certificate store
// of the options judges it, and without a store the chain is rejected.

#include <cstdint>

#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_net_certificate_async_operation.h"
#include "zel_net_low_latency_socket.h"
#include "zel_protocol_tls_client2.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"
#include "zel_tls_options.h"
#include "zel_uuid.h"

namespace zel::public_key_cryptography {
class certificate_store;
}
namespace zel::protocol::tls {
class private_certificate;
}

namespace zel::network::low_latency::tls {

class client_stream_socket {
public:
    struct options {
        // Offered when the server asks for a client certificate and the verification supplies none.
        shared_ptr<protocol::tls::private_certificate> client_certificate;
        // Judges the server when there is no callback.
        shared_ptr<thread::guarded<public_key_cryptography::certificate_store>> certificate_store;
        zel::callback<void(certificate_async_operation&&)> certificate_callback;
        // The door to the loop where the callback runs; empty: it runs on the socket group thread.
        shared_ptr<message::dispatcher::multi_thread_context> callback_dispatcher;
    };

    class background;

    // {192b24bc-12eb-409a-b50f-cd8797050cda}
    static const uuid& type_id() noexcept;

    // Takes the connected inner socket over and builds the background object on its thread; raises
    // general_exception "_background.is_null()" when that failed (the inner socket is released then).
    client_stream_socket(stream_socket&& inner, const protocol::tls::client2::options& engine_options,
                         const options& socket_options);
    client_stream_socket(client_stream_socket&& other) noexcept;
    client_stream_socket(const client_stream_socket&) = delete;
    client_stream_socket& operator=(const client_stream_socket&) = delete;
    // Destroys the background object on the socket group thread and waits for it.
    ~client_stream_socket();

    void* query_interface(const uuid& id);
    stream_socket_flags flags();
    stream_socket::transfer_result read(array_ref<unsigned char> buffer);
    stream_socket::transfer_result write(array_const_ref<unsigned char> data);
    stream_socket_flags finish_write();
    stream_socket_flags set_flags_changed_callback(flags_changed_callback&& callback);
    void set_would_block(stream_socket_flags mask);
    endpoints_result endpoints();
    void get_errors(error_stack& out);
    void fail(error_stack&& errors);
    void post_flags_changed();
    void construct_object(background_object::holder& holder);
    void add_traffic_meter(const shared_ptr<traffic_meter>& meter);
    void remove_traffic_meter(const shared_ptr<traffic_meter>& meter);

private:
    background* object() const noexcept;
    auto_ptr<background_object::owner<background>> owner_;
};

// The TLS client stream over `inner` for the server as the connection names it (its server name, else its
// host, becomes the only server name offered), with engine options made from the option record; null when
// the socket could not be built.
stream_socket make_client_stream_socket(stream_socket&& inner, const protocol::tls::options& record,
                                        const address& server, const client_stream_socket::options& socket_options);

}  // namespace zel::network::low_latency::tls
