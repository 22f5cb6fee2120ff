// The socket hub's verification of TLS server certificate chains.

#include "zel_incident.h"
#include "zel_net_certificate_async_operation.h"
#include "zel_net_communicator2.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_system_trust.h"

namespace zel::network {

namespace pkc = public_key_cryptography;

bool communicator2::trusted_by(const certificate_store_ref& store, certificate_async_operation& operation) {
    return operation.trusted_by(*store);
}

const communicator2::certificate_store_ref& communicator2::system_trust() {
    if (!system_trust_) {
        system_trust_ = make_shared<thread::guarded<pkc::certificate_store>>();
        const int32_t loaded = pkc::load_system_trust(*system_trust_->lock());
        if (auto s = incident::debug_general()) {
            s.append_message("zel::network::communicator2::system_trust\nLoaded the system's trusted certificates.");
            s.set_detail_int("Certificates", "%{}", loaded);
        }
    }
    return system_trust_;
}

communicator2::async_verifier communicator2::make_certificate_async_callback(const stream_socket_options& options) {
    return [this, own = options.client_certificate](certificate_async_operation&& operation) {
        const auto client_certificate = [&]() -> certificate_async_operation::client_certificate_ref {
            if (!operation.client_certificate_requested()) return {};
            if (own) return own;
            if (client_certificate_provider_ && operation.remote_address().has_value())
                return client_certificate_provider_(*operation.remote_address());
            return {};
        };
        if (async_verifier_) {
            if (certificate_store_ && trusted_by(certificate_store_, operation)) {
                operation.complete(true, client_certificate());
                return;
            }
            // A verifier that does not keep the handle rejects the server when the handle dies.
            certificate_async_operation handed(std::move(operation));
            async_verifier_(std::move(handed));
            return;
        }
        bool verdict = false;
        if (certificate_store_ && trusted_by(certificate_store_, operation)) {
            verdict = true;
        } else if (verifier_) {
            const address server = operation.remote_address().has_value() ? *operation.remote_address() : address();
            verdict = verifier_(server, operation.certificates());
        } else if (!certificate_store_) {
            // Nothing configured: never accept unchecked; the system's trust decides, and without any
            // trusted certificate the chain is rejected.
            verdict = trusted_by(system_trust(), operation);
        }
        operation.complete(verdict,
                           verdict ? client_certificate() : certificate_async_operation::client_certificate_ref());
    };
}

}  // namespace zel::network
