#pragma once
// The hand-off of a TLS server's certificate chain from the socket that received it to whoever judges it.
// The socket packs what a verifier needs into one shared record and gives a move-only handle to it to its
// verification callback; whoever holds the handle completes it once, on any thread, with a verdict and
// optionally a client certificate. The completion is posted back to the socket's thread, where it runs
// unless the socket is gone. A handle dropped without completing rejects the server: an operation is never
// lost unanswered.

#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"

namespace zel::public_key_cryptography {
class certificate_store;
namespace pem {
struct binary_data;
}
}  // namespace zel::public_key_cryptography

namespace zel::network {

class certificate_async_operation {
public:
    struct info;
    using client_certificate_ref = shared_ptr<const public_key_cryptography::pem::binary_data>;
    using completion_callback = zel::callback<void(const shared_ptr<info>&)>;

    struct info {
        optional<address> local_address;
        // The server as the connection was opened for it: its `server_name` (else its host) is the name the
        // chain must be issued for, also when the stream goes through a proxy.
        optional<address> remote_address;
        int32_t endpoints_error = 0;
        // The chain in the order of the server's Certificate message, one DER block per certificate.
        shared_ptr<const array<array<unsigned char>>> certificates;
        // The door to the socket's thread, where the completion runs (taken there, so that any thread may post).
        shared_ptr<message::dispatcher::multi_thread_context> completion_dispatcher;
        completion_callback completion;
        bool client_certificate_requested = false;
        client_certificate_ref client_certificate;  // result; empty for none
        bool accepted = false;                      // result
        // The socket's record of its pending operation; the socket clears the link when it is destroyed.
        shared_ptr<info>* tracker = nullptr;
        array<array_const_ref<unsigned char>> certificate_views;
    };

    certificate_async_operation() noexcept = default;
    explicit certificate_async_operation(shared_ptr<info> i) noexcept : info_(std::move(i)) {}
    certificate_async_operation(certificate_async_operation&& other) noexcept;
    certificate_async_operation& operator=(certificate_async_operation&& other) noexcept;
    certificate_async_operation(const certificate_async_operation&) = delete;
    certificate_async_operation& operator=(const certificate_async_operation&) = delete;
    // Completes a pending operation as rejected, without a client certificate.
    ~certificate_async_operation();

    bool empty() const noexcept { return !info_; }
    const optional<address>& local_address() const;
    const optional<address>& remote_address() const;
    bool client_certificate_requested() const;
    // One view per block of the chain.
    const array<array_const_ref<unsigned char>>& certificates();

    // Stores the verdict and posts the completion to the socket's thread; the handle is empty afterwards.
    // Nothing on an empty handle.
    void complete(bool accepted, client_certificate_ref client_certificate);

    // True when the store's "Trusted Certificates" and "Trusted TLS Server Certificates" validate the chain
    // now for the remote address (its server name, else its host); takes the store's lock.
    static bool trusted_by(info& i, thread::guarded<public_key_cryptography::certificate_store>& store);
    bool trusted_by(thread::guarded<public_key_cryptography::certificate_store>& store) {
        return trusted_by(*info_, store);
    }

    // Runs the completion on the socket's thread unless the socket let go of the operation.
    static void run_completion(const shared_ptr<info>& i);

private:
    shared_ptr<info> info_;
};

}  // namespace zel::network
