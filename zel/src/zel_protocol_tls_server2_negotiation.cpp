// Starting the TLS server and answering the ClientHello: the checks of the options, then the choice of
// version, certificate, cipher suite, curve and SRTP profile by one mutual-preference rule, and the
// ServerHello they become.

#include "zel_incident.h"
#include "zel_protocol_tls_server2_impl.h"

namespace zel::protocol::tls {

namespace {

// The first reason to refuse the options, or null.
const char* refusal(const server2::options& o, int32_t kind) {
    if (o.max_version < o.min_version) return "Bad version range";
    if (kind == server2::dtls && o.min_version < tls_1_1) return "Bad version range";
    if (o.cipher_suites.empty()) return "No cipher suites specified";
    bool ecdhe = false;
    for (const uint16_t id : o.cipher_suites) {
        const cipher_suite_parameters p = cipher_suite_parameters_for(cipher_suite::of(id), o.min_version);
        // RC4 is broken (RFC 7465): refused over TLS as over DTLS.
        if (p.bulk_cipher == bulk_cipher::rc4_128) return "Forbidden cipher suite(s) specified";
        ecdhe = ecdhe || p.key_exchange == key_exchange::ecdhe_rsa || p.key_exchange == key_exchange::ecdhe_ecdsa;
    }
    if (ecdhe && o.elliptic_curves.empty()) return "No elliptic curves specified";
    bool usable = false;
    for (int32_t i = 0; i < o.certificates.size(); ++i) {
        const auto& c = o.certificates[i].certificate;
        usable = usable || (c && c->is_usable());
    }
    if (!usable) return "Bad certificate";
    return nullptr;
}

template <typename List, typename T>
bool contains(const List& list, const T& value) {
    for (const auto& item : list) {
        if (item == value) return true;
    }
    return false;
}

// The certificate for the client's first host_name: the exact name, then "*.zone" for "host.zone" ("*"
// for a name without a dot), then "*", then the first usable entry. Empty when the entry found holds none.
shared_ptr<const private_certificate> choose_certificate(const server_certificate_table& table,
                                                         const client_hello& hello) {
    int32_t found = table.size();
    for (const server_name_entry& e : hello.extensions.server_names) {
        if (e.name_type != 0) continue;
        const array_const_ref<char> name(reinterpret_cast<const char*>(e.host_name.data()), e.host_name.size());
        found = table.find(name);
        if (found == table.size()) {
            string wildcard("*");
            int32_t dot = 0;
            while (dot < name.size() && name[dot] != '.') ++dot;
            wildcard.append(array_const_ref<char>(name.data() + dot, name.size() - dot));
            found = table.find(wildcard);
        }
        break;
    }
    if (found == table.size()) found = table.find("*");
    if (found == table.size()) {
        for (int32_t i = 0; i < table.size() && found == table.size(); ++i) {
            if (table[i].certificate && table[i].certificate->is_usable()) found = i;
        }
    }
    if (found == table.size()) return {};
    return table[found].certificate;
}

bool is_ecdhe(uint32_t kx) { return kx == key_exchange::ecdhe_rsa || kx == key_exchange::ecdhe_ecdsa; }

}  // namespace

void server2::impl::start(const options& o) {
    if (state != not_started && state != inactive) return;
    if (const char* why = refusal(o, kind)) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(), why);
        return;
    }
    string hosts;
    if (o.certificates.describe_unusable(hosts) != 0) {
        if (auto s = incident::warning(location::current())) {
            s.append_message("zel::protocol::tls::server2::start");
            s.append_message("\nThe supplied certificate for the following host(s) is unusable.");
            s.set_detail("Hosts", hosts);
        }
    }
    generate_random(parameters.server_random);
    handshake.reset(new handshake_state(o, kind, dispatcher));
    set_state(waiting_for_client_hello);
}

void server2::impl::handshake_client_hello(flight& group) {
    handshake_state& h = *handshake;
    auto fail = [this](uint8_t description, array_const_ref<char> note = {}) {
        handshake->hello = client_hello();
        set_state_error(alert::fatal(description), location::current(), note);
    };
    if (group.size != 1) return fail(alert_description::internal_error);
    client_hello hello;
    hello.datagram = kind == dtls ? 1 : 0;
    array_const_ref<unsigned char> body;
    if (group.entries[0].content_type != content_type::handshake ||
        !read_handshake_message(group.entries[0].bytes.view(), handshake_type::client_hello, body) ||
        !hello.read(body)) {
        return fail(alert_description::decode_error);
    }

    // The highest version both sides support (a newer client gets our maximum); only an older one than our
    // minimum is refused. DTLS versions without a TLS equivalent, such as DTLS 1.3, read as above any.
    const options& o = h.settings;
    if (hello.client_version < o.min_version) return fail(alert_description::protocol_version);
    const protocol_version version = hello.client_version < o.max_version ? hello.client_version : o.max_version;

    if (!contains(hello.compression_methods, compression_method::null))
        return fail(alert_description::handshake_failure);
    shared_ptr<const private_certificate> certificate = choose_certificate(o.certificates, hello);
    if (!certificate) return fail(alert_description::handshake_failure);

    // Secure renegotiation (RFC 5746): a first handshake carries an empty renegotiated_connection; the
    // server, which never renegotiates, confirms with an empty one.
    tls::server_hello& reply = h.reply;
    const raw_extension* renegotiation = hello.extensions.find_other(extension_type::renegotiation_info);
    if (renegotiation != nullptr) {
        array_const_ref<unsigned char> previous;
        if (!read_renegotiation_info(renegotiation->data.view(), previous))
            return fail(alert_description::decode_error);
        if (!previous.empty()) return fail(alert_description::handshake_failure);
    }
    if (renegotiation != nullptr || contains(hello.cipher_suites, empty_renegotiation_info_scsv)) {
        reply.extensions.add_renegotiation_info({});
    }
    // Extended master secret (RFC 7627): echoed, and the key exchange derives the master secret from the
    // session hash.
    const extension_presence ems = extended_master_secret_presence(hello.extensions);
    if (ems == extension_presence::malformed) return fail(alert_description::decode_error);

    h.version = version;
    record_layer.set_version(version);
    reply.server_version = version;
    reply.random = parameters.server_random;
    reply.session_id_length = 0;
    reply.compression_method = compression_method::null;
    parameters.client_random = hello.random;

    // Our suites that the certificate's key can serve at the version: AEAD and SHA-256/384 MAC suites exist
    // only from TLS 1.2 on, and a client refuses them in an older handshake.
    array<uint16_t>& ours = h.settings.cipher_suites;
    for (int32_t i = 0; i < ours.size();) {
        const cipher_suite_parameters p = cipher_suite_parameters_for(cipher_suite::of(ours[i]), version);
        const uint32_t kx = p.key_exchange;
        const bool tls_1_2_only = p.bulk_cipher == bulk_cipher::aes_128_gcm ||
                                  p.bulk_cipher == bulk_cipher::aes_256_gcm || p.mac == mac_algorithm::hmac_sha256 ||
                                  p.mac == mac_algorithm::hmac_sha384;
        const bool drop = (kx == key_exchange::ecdhe_ecdsa && !certificate->has_ec_key()) ||
                          ((kx == key_exchange::rsa || kx == key_exchange::dhe_rsa || kx == key_exchange::ecdhe_rsa) &&
                           !certificate->has_rsa_key()) ||
                          (tls_1_2_only && version < tls_1_2);
        if (drop) {
            ours.erase(i, 1);
        } else {
            ++i;
        }
    }
    bool common_curve = false;
    for (const uint16_t c : o.elliptic_curves)
        common_curve = common_curve || contains(hello.extensions.elliptic_curves, c);
    array<uint16_t> theirs;
    for (const cipher_suite s : hello.cipher_suites) {
        if (!common_curve && is_ecdhe(cipher_suite_parameters_for(s, version).key_exchange)) continue;
        theirs.push_back(s.number());
    }
    const int32_t chosen = mutually_preferred(ours.view(), theirs.view());
    if (chosen == ours.size()) return fail(alert_description::handshake_failure, "No common cipher suite.");
    reply.suite = cipher_suite::of(ours[chosen]);
    parameters.set_algorithms(cipher_suite_parameters_for(reply.suite, version));
    const uint32_t kx = parameters.key_exchange;

    if (is_ecdhe(kx)) {
        reply.extensions.ec_point_formats.push_back(ec_point_format::uncompressed);
        reply.extensions.ec_point_formats.push_back(ec_point_format::ansiX962_compressed_prime);
        const int32_t curve = mutually_preferred(o.elliptic_curves.view(), hello.extensions.elliptic_curves.view());
        h.curve = o.elliptic_curves[curve];
    }
    if (hello.extensions.signature_algorithms.empty()) {
        if (kx == key_exchange::rsa || kx == key_exchange::dhe_rsa || kx == key_exchange::ecdhe_rsa) {
            hello.extensions.signature_algorithms.push_back({hash_algorithm::sha1, signature_algorithm::rsa});
        } else if (kx == key_exchange::ecdhe_ecdsa) {
            hello.extensions.signature_algorithms.push_back({hash_algorithm::sha1, signature_algorithm::ecdsa});
        }
    }

    const use_srtp_data& offered = hello.extensions.use_srtp;
    const bool srtp_offered = !offered.profiles.empty();
    if (srtp_offered || !o.srtp_profiles.empty()) {
        const int32_t profile = mutually_preferred(o.srtp_profiles.view(), offered.profiles.view());
        if (!srtp_offered || profile == o.srtp_profiles.size()) {
            return fail(alert_description::handshake_failure, "No common SRTP profiles.");
        }
        reply.extensions.use_srtp.profiles.push_back(o.srtp_profiles[profile]);
    }
    if (ems == extension_presence::present) {
        reply.extensions.add_extended_master_secret();
        h.extended_master_secret = true;
    }

    h.certificate = std::move(certificate);
    h.hello = std::move(hello);
    h.log.append(group.entries[0].message_seq, group.entries[0].bytes.view());

    if (kx == key_exchange::dhe_rsa || is_ecdhe(kx)) {
        generate_ephemeral_keys();
    } else {
        send_server_hello_flight();
        set_state(waiting_for_client_finished);
    }
}

}  // namespace zel::protocol::tls
