// Starting the TLS client: the checks of its options and the ClientHello they become.

#include "zel_protocol_tls_client2_impl.h"

namespace zel::protocol::tls {

namespace {

// The first reason to refuse the options, or null.
const char* refusal(const client2::options& o, int32_t kind) {
    if (o.max_version < o.min_version) return "Bad version range";
    if (kind == client2::dtls && o.min_version < tls_1_1) return "Bad version range";
    if (o.cipher_suites.empty()) return "No cipher suites specified";
    bool ecdhe = false;
    for (const uint16_t id : o.cipher_suites) {
        const cipher_suite_parameters p = cipher_suite_parameters_for(cipher_suite::of(id), o.max_version);
        // RC4 is broken (RFC 7465): refused over TLS as over DTLS.
        if (p.bulk_cipher == bulk_cipher::rc4_128) return "Forbidden cipher suite(s) specified";
        ecdhe = ecdhe || p.key_exchange == key_exchange::ecdhe_rsa || p.key_exchange == key_exchange::ecdhe_ecdsa;
    }
    if (ecdhe && o.elliptic_curves.empty()) return "No elliptic curves specified";
    return nullptr;
}

}  // namespace

void client2::impl::start(const options& o) {
    if (state != not_started && state != inactive) return;
    if (const char* why = refusal(o, kind)) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(), why);
        return;
    }

    tls::random hello_random;
    generate_random(hello_random);
    parameters.client_random = hello_random;

    handshake.reset(new handshake_state(kind, dispatcher));
    handshake_state& h = *handshake;
    h.min_version = o.min_version;
    h.max_version = o.max_version;
    h.min_rsa_modulus_bits = o.min_rsa_modulus_bits;
    h.min_dh_modulus_bits = o.min_dh_modulus_bits;
    h.dh_prime_test_rounds = o.dh_prime_test_rounds;
    tolerate_missing_close_notify = o.tolerate_missing_close_notify;

    client_hello& hello = h.hello;
    hello.client_version = o.max_version;
    hello.random = hello_random;
    explicit_bzero(hello_random.bytes, sizeof(hello_random.bytes));
    hello.session_id_length = 0;
    hello.cookie.clear();
    for (const uint16_t id : o.cipher_suites) hello.cipher_suites.push_back(cipher_suite::of(id));
    // Asks for secure renegotiation (RFC 5746); the client itself never renegotiates.
    hello.cipher_suites.push_back(empty_renegotiation_info_scsv);
    hello.compression_methods.push_back(compression_method::null);

    hello_extensions& ext = hello.extensions;
    for (const auto& name : o.server_names) {
        server_name_entry e;
        e.name_type = name.name_type;
        e.host_name.assign(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(name.name.data()), name.name.size()));
        ext.server_names.push_back(std::move(e));
    }
    for (const uint16_t curve : o.elliptic_curves) ext.elliptic_curves.push_back(curve);
    if (!o.elliptic_curves.empty()) {
        ext.ec_point_formats.push_back(ec_point_format::uncompressed);
        ext.ec_point_formats.push_back(ec_point_format::ansiX962_compressed_prime);
    }
    if (o.max_version >= tls_1_2) {
        for (const auto& pair : supported_signature_algorithms) ext.signature_algorithms.push_back(pair);
    }
    for (const uint16_t profile : o.srtp_profiles) ext.use_srtp.profiles.push_back(profile);
    ext.use_srtp.mki = o.srtp_mki;
    for (const auto& protocol : o.application_protocols) {
        ext.alpn_protocols.push_back(byte_array(
            array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(protocol.data()), protocol.size())));
    }
    // Binds the master secret to the handshake (RFC 7627) when the server agrees.
    ext.add_extended_master_secret();

    set_state(waiting_for_server_hello_done);
}

}  // namespace zel::protocol::tls
