// The TLS client's checks of the server's first flight: ServerHello, Certificate, ServerKeyExchange,
// CertificateRequest and ServerHelloDone, read in this order from one message group.

#include "zel_protocol_tls_client2_impl.h"

namespace zel::protocol::tls {

namespace {

using view = array_const_ref<unsigned char>;

template <typename List, typename T>
bool contains(const List& list, const T& value) {
    for (const auto& item : list) {
        if (item == value) return true;
    }
    return false;
}

constexpr alert fatal(uint8_t description) { return alert::fatal(description); }

// The bits of an unsigned big-endian magnitude, leading zero bytes and bits not counted.
int32_t bit_length(view magnitude) {
    int32_t i = 0;
    while (i < magnitude.size() && magnitude[i] == 0) ++i;
    if (i == magnitude.size()) return 0;
    int32_t bits = (magnitude.size() - i - 1) * 8;
    for (unsigned v = magnitude[i]; v != 0; v >>= 1) ++bits;
    return bits;
}

}  // namespace

// The steps of the flight; each returns the alert that ends the handshake, or none.
struct first_flight_reader {
    client2::impl& c;
    client2::impl::handshake_state& h;
    flight& group;
    int32_t cursor = 0;

    bool at(uint8_t type) const { return flight_message_type(group, cursor) == type; }

    void accept() {
        h.log.append(group.entries[cursor].message_seq, group.entries[cursor].bytes);
        ++cursor;
    }

    alert server_hello() {
        view body;
        auto hello = auto_ptr<tls::server_hello>(new tls::server_hello());
        hello->datagram = c.kind == client2::dtls ? 1 : 0;
        if (!read_handshake_message(group.entries[cursor].bytes, handshake_type::server_hello, body) ||
            !hello->read(body)) {
            return fatal(alert_description::decode_error);
        }
        if (!c.record_layer.version_fixed() || hello->server_version != c.record_layer.record_version() ||
            hello->server_version < h.min_version || h.max_version < hello->server_version) {
            return fatal(alert_description::protocol_version);
        }
        const cipher_suite chosen = hello->suite;
        if (chosen == empty_renegotiation_info_scsv || !contains(h.hello.cipher_suites, chosen)) {
            return fatal(alert_description::illegal_parameter);
        }
        // Only an empty renegotiation_info is acceptable on a first handshake (RFC 5746); a server without
        // the extension is accepted, since the client never renegotiates.
        if (const raw_extension* reneg = hello->extensions.find_other(extension_type::renegotiation_info)) {
            view renegotiated;
            if (!read_renegotiation_info(reneg->data, renegotiated) || !renegotiated.empty()) {
                return fatal(alert_description::handshake_failure);
            }
        }
        switch (extended_master_secret_presence(hello->extensions)) {
            case extension_presence::absent:
                h.extended_master_secret = false;
                break;
            case extension_presence::present:
                h.extended_master_secret = true;
                break;
            case extension_presence::malformed:
                return fatal(alert_description::decode_error);
        }
        c.parameters.server_random = hello->random;
        const cipher_suite_parameters p = cipher_suite_parameters_for(chosen, hello->server_version);
        c.parameters.set_algorithms(p);
        c.parameters.compression_method = hello->compression_method;
        h.server_hello = std::move(hello);
        accept();
        return alert::none();
    }

    alert certificate() {
        if (!at(handshake_type::certificate)) return alert::none();
        view body;
        array<byte_array> chain;
        view rest;
        if (!read_handshake_message(group.entries[cursor].bytes, handshake_type::certificate, body) ||
            !read_certificate_list(body, chain, rest) || !rest.empty()) {
            return fatal(alert_description::decode_error);
        }
        if (chain.empty()) return fatal(alert_description::bad_certificate);
        const byte_array& leaf = chain[0];
        auto parsed =
            auto_ptr<public_key_cryptography::x509::certificate>(new public_key_cryptography::x509::certificate());
        if (leaf.empty() || leaf[0] != 0x30 || !parsed->read_der(leaf.view())) {
            return fatal(alert_description::bad_certificate);
        }
        if (!h.key_material) h.key_material.reset(new client2_server_key_material());
        peer_public_key& key = h.key_material->certificate_key;
        if (!key.extract_peer_key(*parsed)) return fatal(alert_description::bad_certificate);
        if (key.has_rsa_key()) {
            if (bit_length(key.rsa_key().modulus.view()) < h.min_rsa_modulus_bits) {
                return fatal(alert_description::insufficient_security);
            }
        } else {
            named_curve curve = 0;
            if (!named_curve_from_ecc_curve(key.ec_key().curve, curve) ||
                !contains(h.hello.extensions.elliptic_curves, curve)) {
                return fatal(alert_description::bad_certificate);
            }
        }
        h.server_certificate = std::move(parsed);
        h.server_certificate_chain = std::move(chain);
        accept();
        return alert::none();
    }

    alert server_key_exchange() {
        const uint32_t kx = c.parameters.key_exchange;
        const bool ephemeral =
            kx == key_exchange::dhe_rsa || kx == key_exchange::ecdhe_rsa || kx == key_exchange::ecdhe_ecdsa;
        if (!at(handshake_type::server_key_exchange)) {
            return ephemeral ? fatal(alert_description::unexpected_message) : alert::none();
        }
        if (!ephemeral) return fatal(alert_description::unexpected_message);
        view body;
        if (!read_handshake_message(group.entries[cursor].bytes, handshake_type::server_key_exchange, body)) {
            return fatal(alert_description::decode_error);
        }
        if (!h.key_material) h.key_material.reset(new client2_server_key_material());
        client2_server_key_material& m = *h.key_material;
        view rest;
        const bool dhe = kx == key_exchange::dhe_rsa;
        if (dhe ? !m.dh_params.read(body, rest) : !m.ecdh_params.read(body, rest)) {
            return fatal(alert_description::decode_error);
        }
        m.signed_params = dhe ? m.dh_params.signed_params : m.ecdh_params.signed_params;
        view after;
        m.signature.version = h.server_hello->server_version;
        if (!m.signature.read(rest, after) || !after.empty()) return fatal(alert_description::decode_error);
        if (dhe) {
            if (bit_length(m.dh_params.dh_p.view()) < h.min_dh_modulus_bits) {
                return fatal(alert_description::insufficient_security);
            }
            m.has_dh_params = true;
        } else {
            const ec_parameters& curve = m.ecdh_params.curve_params;
            if (curve.curve_type != ec_curve_type::named_curve || curve.named_curve == 0 ||
                !contains(h.hello.extensions.elliptic_curves, curve.named_curve)) {
                return fatal(alert_description::illegal_parameter);
            }
            m.has_ecdh_params = true;
        }
        accept();
        return alert::none();
    }

    alert certificate_request() {
        if (!at(handshake_type::certificate_request)) return alert::none();
        view body;
        auto request = auto_ptr<tls::certificate_request>(new tls::certificate_request());
        request->version = h.server_hello->server_version;
        if (!read_handshake_message(group.entries[cursor].bytes, handshake_type::certificate_request, body) ||
            !request->read(body)) {
            return fatal(alert_description::decode_error);
        }
        h.request = std::move(request);
        accept();
        return alert::none();
    }

    alert server_hello_done() {
        if (!at(handshake_type::server_hello_done) || cursor != group.size - 1) {
            return fatal(alert_description::internal_error);
        }
        view body;
        if (!read_handshake_message(group.entries[cursor].bytes, handshake_type::server_hello_done, body) ||
            !body.empty()) {
            return fatal(alert_description::decode_error);
        }
        accept();
        return alert::none();
    }
};

void client2::impl::handshake_server_hello_flight(flight& group) {
    first_flight_reader reader{*this, *handshake, group};
    alert failure = reader.server_hello();
    if (failure.is_none()) failure = reader.certificate();
    if (failure.is_none()) failure = reader.server_key_exchange();
    if (failure.is_none()) failure = reader.certificate_request();
    if (failure.is_none()) failure = reader.server_hello_done();
    if (failure.is_none()) failure = generate_final_security_parameters();
    if (!failure.is_none()) {
        set_state_error(failure, location::current(), {});
        return;
    }
    set_state(received_server_hello_done);
}

}  // namespace zel::protocol::tls
