// The TLS client's background work: the key exchange with the check of the ServerKeyExchange signature, and
// the CertificateVerify signature. Both run on the thread pool on what they captured at launch and complete
// on the client's loop.

#include "zel_incident.h"
#include "zel_protected_byte_block.h"
#include "zel_protocol_tls_client2_impl.h"

namespace zel::protocol::tls {

client2_final_security_parameters::client2_final_security_parameters(client2_final_security_parameters&& other) noexcept
    : parameters(other.parameters),
      failure(other.failure),
      client_key_exchange(std::move(other.client_key_exchange)),
      premaster(std::move(other.premaster)) {
    explicit_bzero(&other.parameters, sizeof(other.parameters));
}

client2_final_security_parameters& client2_final_security_parameters::operator=(
    client2_final_security_parameters&& other) noexcept {
    if (this != &other) {
        parameters = other.parameters;
        failure = other.failure;
        client_key_exchange = std::move(other.client_key_exchange);
        premaster = std::move(other.premaster);
        explicit_bzero(&other.parameters, sizeof(other.parameters));
    }
    return *this;
}

client2_final_security_parameters::~client2_final_security_parameters() {
    explicit_bzero(&parameters, sizeof(parameters));
}

namespace {

using result_type = client2_final_security_parameters;
using context_ptr = shared_ptr<background_work_context<result_type>>;

// What the key-exchange work captured.
struct key_exchange_input {
    security_parameters parameters;
    auto_ptr<client2_server_key_material> material;
    int32_t kind = 0;
    protocol_version offered;
    int32_t dh_prime_test_rounds = 0;
    bool extended_master_secret = false;

    ~key_exchange_input() { explicit_bzero(&parameters, sizeof(parameters)); }
};

bool server_key_exchange_signature_valid(const key_exchange_input& in) {
    const client2_server_key_material& m = *in.material;
    signature received;
    received.version = m.signature.version;
    received.algorithm = m.signature.algorithm;
    received.bytes = m.signature.signature;
    const array_const_ref<unsigned char> ranges[3] = {in.parameters.client_random.view(),
                                                      in.parameters.server_random.view(), m.signed_params.view()};
    return verify_server_key_exchange(m.certificate_key, received,
                                      array_const_ref<array_const_ref<unsigned char>>(ranges, 3));
}

// The key exchange proper; fills the result or leaves it without a result when the signature is wrong.
void run_key_exchange(key_exchange_input& in, const context_ptr& context) {
    if (!context->wanted()) return;
    const uint32_t kx = in.parameters.key_exchange;
    if (kx != key_exchange::rsa && !server_key_exchange_signature_valid(in)) return;

    result_type result;
    result.parameters = in.parameters;
    client2_server_key_material& m = *in.material;
    protected_byte_block premaster;
    byte_array value;
    int32_t prefix = 2;
    if (kx == key_exchange::rsa) {
        result.failure = client_rsa_exchange(result.parameters, in.kind == client2::dtls, in.offered,
                                             m.certificate_key.rsa_key(), value, &premaster);
    } else if (kx == key_exchange::dhe_rsa) {
        const dh_parameters dh{m.dh_params.dh_p.view(), m.dh_params.dh_g.view(), m.dh_params.dh_Ys.view()};
        result.failure = client_dhe_exchange(result.parameters, dh, in.dh_prime_test_rounds, value, &premaster);
    } else {
        prefix = 1;
        public_key_cryptography::ecc::parameters curve;
        curve.curve = static_cast<public_key_cryptography::ecc::curve_id>(
            ecc_curve_from_named_curve(m.ecdh_params.curve_params.named_curve));
        result.failure =
            client_ecdhe_exchange(result.parameters, curve, m.ecdh_params.public_point.view(), value, &premaster);
    }

    if (result.failure.is_none()) {
        byte_array& message = result.client_key_exchange;
        const int32_t body_start = begin_handshake_message(message, handshake_type::client_key_exchange);
        if (prefix == 1) {
            write_opaque8(value.view(), message);
        } else {
            write_opaque16(value.view(), message);
        }
        end_handshake_message(message, body_start);
        if (in.extended_master_secret) {
            // The session hash covers the client's Certificate, which the owner may still be choosing.
            result.premaster = std::move(premaster);
        } else {
            const protected_byte_block::access secret(premaster);
            derive_master_secret(result.parameters, secret.view());
        }
    }
    context->result.emplace(std::move(result));
}

}  // namespace

alert client2::impl::generate_final_security_parameters() {
    handshake_state& h = *handshake;
    auto material = std::move(h.key_material);
    const uint32_t kx = parameters.key_exchange;
    const bool has_key =
        material && (material->certificate_key.has_rsa_key() || material->certificate_key.has_ec_key());
    bool usable = false;
    switch (kx) {
        case key_exchange::rsa:
            usable = material && material->certificate_key.has_rsa_key();
            break;
        case key_exchange::dhe_rsa:
            usable = has_key && material->has_dh_params;
            break;
        case key_exchange::ecdhe_rsa:
        case key_exchange::ecdhe_ecdsa:
            usable = has_key && material->has_ecdh_params;
            break;
        default:
            break;
    }
    if (!usable) return alert::fatal(alert_description::handshake_failure);

    auto in = shared_ptr<key_exchange_input>(new key_exchange_input());
    in->parameters = parameters;
    in->material = std::move(material);
    in->kind = kind;
    in->offered = h.max_version;
    in->dh_prime_test_rounds = h.dh_prime_test_rounds;
    in->extended_master_secret = h.extended_master_secret;
    h.final_parameters_work = background_work_handle<result_type>::launch(
        [in](const context_ptr& context) {
            return auto_ptr<message>(new message::from_callback([in, context] { run_key_exchange(*in, context); }));
        },
        dispatcher);
    return alert::none();
}

void client2::impl::generate_final_security_parameters_complete() {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::protocol::tls::client2::generate_final_security_parameters_complete");
        s.set_detail("State", state_name(state));
    }
    if (!handshake || state != connecting) return;
    handshake_state& h = *handshake;
    alert failure = alert::none();
    if (!h.final_parameters_work.valid() || !h.final_parameters_work.done()) {
        failure = alert::fatal(alert_description::internal_error);
    } else if (!h.final_parameters_work.result()) {
        failure = alert::fatal(alert_description::handshake_failure);
    } else if (!h.final_parameters_work.result()->failure.is_none()) {
        failure = alert::fatal(h.final_parameters_work.result()->failure.description);
    }
    if (!failure.is_none()) {
        set_state_error(failure, location::current(), {});
        flush();
        return;
    }
    const result_type& result = *h.final_parameters_work.result();
    parameters = result.parameters;

    if (h.request) {
        byte_array body;
        array<byte_array> chain;
        if (h.client_certificate) {
            for (const auto& der : h.client_certificate->chain()) chain.push_back(byte_array(der.view()));
        }
        write_certificate_list(chain, body);
        append_handshake_entry(handshake_type::certificate, body);
    }
    append_handshake_message(byte_array(result.client_key_exchange), record_layer.write_epoch());
    if (h.extended_master_secret) {
        // RFC 7627: the master secret over the hash of the log through ClientKeyExchange.
        byte_array digest;
        session_hash(h.log, parameters.prf, digest);
        const protected_byte_block::access secret(result.premaster);
        derive_extended_master_secret(parameters.prf, secret.view(), digest.view(), parameters.master_secret);
    }
    h.final_parameters_work = {};
    record_layer.set_pending_security_parameters(parameters);

    if (h.request && h.client_certificate) {
        launch_signature_work();
    } else {
        send_final_flight();
    }
}

void client2::impl::launch_signature_work() {
    handshake_state& h = *handshake;
    struct signature_input {
        auto_ptr<certificate_request> request;
        shared_ptr<private_certificate> certificate;
        handshake_messages log{false};
    };
    auto in = shared_ptr<signature_input>(new signature_input());
    in->request = std::move(h.request);
    in->certificate = h.client_certificate;
    in->log = h.log;
    const protocol_version version = h.server_hello->server_version;
    h.signature_work = background_work_handle<signature>::launch(
        [in, version](const shared_ptr<background_work_context<signature>>& context) {
            return auto_ptr<message>(new message::from_callback([in, version, context] {
                if (!context->wanted()) return;
                context->result.emplace(sign_certificate_verify(
                    *in->certificate, version, in->request->supported_signature_algorithms.view(), in->log));
            }));
        },
        dispatcher);
    h.signature_work.set_notification(call(this, &impl::send_final_flight));
}

}  // namespace zel::protocol::tls
