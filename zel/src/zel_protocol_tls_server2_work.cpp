// The TLS server's background work: the ephemeral DH or ECDH key with its signed ServerKeyExchange, the key
// exchange that ends in the master secret, and the check of the client's CertificateVerify. Each runs on the
// thread pool on what it captured at launch and completes on the server's loop.

#include "zel_incident.h"
#include "zel_protocol_tls_server2_impl.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_domain.h"

namespace zel::protocol::tls {

server2_final_security_parameters::server2_final_security_parameters(server2_final_security_parameters&& other) noexcept
    : parameters(other.parameters), failure(other.failure) {
    explicit_bzero(&other.parameters, sizeof(other.parameters));
}

server2_final_security_parameters& server2_final_security_parameters::operator=(
    server2_final_security_parameters&& other) noexcept {
    if (this != &other) {
        parameters = other.parameters;
        failure = other.failure;
        explicit_bzero(&other.parameters, sizeof(other.parameters));
    }
    return *this;
}

server2_final_security_parameters::~server2_final_security_parameters() {
    explicit_bzero(&parameters, sizeof(parameters));
}

namespace {

namespace pkc = public_key_cryptography;

// OpenSSL clients at their default security level refuse smaller groups.
constexpr int32_t min_dh_group_bits = 2048;

using ephemeral_ptr = shared_ptr<server2_ephemeral_private_key>;

// What the ephemeral key work captured.
struct ephemeral_input {
    uint32_t key_exchange = 0;
    unsigned char randoms[64] = {};
    shared_ptr<const private_certificate> certificate;
    array<signature_and_hash_algorithm> theirs;
    protocol_version version;
    int32_t min_dh_bits = 0;
    named_curve curve = 0;

    ~ephemeral_input() { explicit_bzero(randoms, sizeof(randoms)); }
};

void run_ephemeral(const ephemeral_input& in, const shared_ptr<background_work_context<ephemeral_ptr>>& context) {
    ephemeral_ptr key(new server2_ephemeral_private_key());
    byte_array params;
    if (in.key_exchange == key_exchange::dhe_rsa) {
        int32_t status = 1;
        pkc::dh::generate_key_pair(status, key->dh, in.min_dh_bits);
        if (status != 0) return;
    } else {
        key->ec.curve = static_cast<pkc::ecc::curve_id>(ecc_curve_from_named_curve(in.curve));
        auto_ptr<pkc::ecc::domain> d = pkc::ecc::create_domain(key->ec);
        int32_t result = 1;
        pkc::ecc::generate_key_pair(result, key->ec.private_key, key->ec.public_key, d.get());
        if (result != 0) return;
    }
    if (!context->wanted()) return;

    if (in.key_exchange == key_exchange::dhe_rsa) {
        server_dh_params dh;
        dh.dh_p.append(key->dh.p.view());
        dh.dh_g.append(key->dh.g.view());
        dh.dh_Ys.append(key->dh.ys.view());
        dh.write(params);
    } else {
        server_ecdh_params ec;
        ec.curve_params.curve_type = ec_curve_type::named_curve;
        ec.curve_params.named_curve = in.curve;
        ec.public_point.append(key->ec.public_key.view());
        ec.write(params);
    }
    const array_const_ref<unsigned char> ranges[3] = {array_const_ref<unsigned char>(in.randoms, 32),
                                                      array_const_ref<unsigned char>(in.randoms + 32, 32),
                                                      params.view()};
    const signature s = sign_server_key_exchange(*in.certificate, in.version, in.theirs.view(),
                                                 array_const_ref<array_const_ref<unsigned char>>(ranges, 3));
    // No pair shared with the client's signature_algorithms, or the private operation failed.
    if (s.bytes.empty()) return;

    byte_array& message = key->server_key_exchange;
    const int32_t body_start = begin_handshake_message(message, handshake_type::server_key_exchange);
    message.append(params.view());
    digitally_signed element;
    element.version = s.version;
    element.algorithm = s.algorithm;
    element.signature = s.bytes;
    element.write(message);
    end_handshake_message(message, body_start);
    context->result.emplace(std::move(key));
}

// What the key-exchange work captured.
struct key_exchange_input {
    security_parameters parameters;
    byte_array client_value;  // the encrypted pre-master secret, dh_Yc or the client's point
    bool datagram = false;
    protocol_version version;
    shared_ptr<const private_certificate> certificate;
    ephemeral_ptr ephemeral;
    byte_array session_hash;  // set when the extended master secret is agreed
};

void run_key_exchange(key_exchange_input& in,
                      const shared_ptr<background_work_context<server2_final_security_parameters>>& context) {
    if (!context->wanted()) return;
    server2_final_security_parameters result;
    result.parameters = in.parameters;
    protected_byte_block premaster;
    protected_byte_block* keep = in.session_hash.empty() ? nullptr : &premaster;
    switch (in.parameters.key_exchange) {
        case key_exchange::rsa:
            result.failure = server_rsa_exchange(result.parameters, in.datagram, in.version, in.client_value.view(),
                                                 *in.certificate, keep);
            break;
        case key_exchange::dhe_rsa:
            result.failure = server_dhe_exchange(result.parameters, in.client_value.view(), in.ephemeral->dh, keep);
            break;
        default:
            result.failure = server_ecdhe_exchange(result.parameters, in.client_value.view(), in.ephemeral->ec, keep);
            break;
    }
    if (keep != nullptr && result.failure.is_none()) {
        const protected_byte_block::access secret(premaster);
        derive_extended_master_secret(result.parameters.prf, secret.view(), in.session_hash.view(),
                                      result.parameters.master_secret);
    }
    context->result.emplace(std::move(result));
}

}  // namespace

void server2::impl::generate_ephemeral_keys() {
    handshake_state& h = *handshake;
    auto in = shared_ptr<ephemeral_input>(new ephemeral_input());
    in->key_exchange = parameters.key_exchange;
    parameters.client_server_randoms(in->randoms);
    in->certificate = h.certificate;
    in->theirs = h.hello.extensions.signature_algorithms;
    in->version = h.version;
    in->min_dh_bits =
        h.settings.min_dh_modulus_bits > min_dh_group_bits ? h.settings.min_dh_modulus_bits : min_dh_group_bits;
    in->curve = h.curve;
    h.ephemeral_work = background_work_handle<ephemeral_ptr>::launch(
        [in](const shared_ptr<background_work_context<ephemeral_ptr>>& context) {
            return auto_ptr<message>(new message::from_callback([in, context] { run_ephemeral(*in, context); }));
        },
        dispatcher);
    h.ephemeral_work.set_notification(call(this, &impl::generate_ephemeral_keys_complete));
}

void server2::impl::generate_ephemeral_keys_complete() {
    if (!handshake || state != waiting_for_client_hello) return;
    handshake_state& h = *handshake;
    if (h.ephemeral_work.valid() && h.ephemeral_work.done() && h.ephemeral_work.result()) {
        send_server_hello_flight();
        set_state(waiting_for_client_finished);
    } else if (h.ephemeral_work.valid() && h.ephemeral_work.done()) {
        set_state_error(alert::fatal(alert_description::handshake_failure), location::current(), {});
    } else {
        set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
    }
    flush();
}

void server2::impl::launch_key_exchange(byte_array&& client_value) {
    handshake_state& h = *handshake;
    auto in = shared_ptr<key_exchange_input>(new key_exchange_input());
    in->parameters = parameters;
    in->client_value = std::move(client_value);
    in->datagram = kind == dtls;
    in->version = h.version;
    in->certificate = h.certificate;
    if (h.ephemeral_work.valid() && h.ephemeral_work.result()) in->ephemeral = *h.ephemeral_work.result();
    if (h.extended_master_secret) session_hash(h.log, parameters.prf, in->session_hash);
    using result_type = server2_final_security_parameters;
    h.key_exchange_work = background_work_handle<result_type>::launch(
        [in](const shared_ptr<background_work_context<result_type>>& context) {
            return auto_ptr<message>(new message::from_callback([in, context] { run_key_exchange(*in, context); }));
        },
        dispatcher);
}

void server2::impl::launch_certificate_verify(digitally_signed&& element) {
    handshake_state& h = *handshake;
    struct verify_input {
        signature received;
        auto_ptr<peer_public_key> key;
        handshake_messages log;
    };
    auto in = shared_ptr<verify_input>(new verify_input());
    in->received.version = element.version;
    in->received.algorithm = element.algorithm;
    in->received.bytes = std::move(element.signature);
    in->key = std::move(h.client_key);
    in->log = h.log;
    h.verify_work = background_work_handle<bool>::launch(
        [in](const shared_ptr<background_work_context<bool>>& context) {
            return auto_ptr<message>(new message::from_callback([in, context] {
                if (!context->wanted()) return;
                context->result.emplace(in->key && verify_certificate_verify(*in->key, in->received, in->log));
            }));
        },
        dispatcher);
}

void server2::impl::handshake_client_certificate_verify_complete() {
    if (!handshake || state != waiting_for_client_finished) return;
    handshake_state& h = *handshake;
    if (!h.key_exchange_work.valid() || !h.verify_work.valid() || !h.verify_work.done()) {
        set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
    } else if (!h.verify_work.result() || !*h.verify_work.result()) {
        set_state_error(alert::fatal(alert_description::handshake_failure), location::current(), {});
    } else {
        h.key_exchange_work.set_notification(call(this, &impl::handshake_client_key_exchange_complete));
        return;
    }
    flush();
}

void server2::impl::handshake_client_key_exchange_complete() {
    if (!handshake || state != waiting_for_client_finished) return;
    handshake_state& h = *handshake;
    alert failure = alert::none();
    if (!h.key_exchange_work.valid() || !h.key_exchange_work.done()) {
        failure = alert::fatal(alert_description::internal_error);
    } else if (!h.key_exchange_work.result()) {
        failure = alert::fatal(alert_description::handshake_failure);
    } else if (!h.key_exchange_work.result()->failure.is_none()) {
        failure = alert::fatal(h.key_exchange_work.result()->failure.description);
    }
    if (!failure.is_none()) {
        set_state_error(failure, location::current(), {});
        flush();
        return;
    }
    parameters = h.key_exchange_work.result()->parameters;
    record_layer.set_pending_security_parameters(parameters);
    if (kind == dtls) replay_next_epoch_records();
    flush();
}

}  // namespace zel::protocol::tls
