#include "zel_net_low_latency_tls_client_options.h"

#include "zel_incident.h"

namespace zel::network::low_latency::tls {

namespace ztls = zel::protocol::tls;

namespace {

bool is_ecdhe(uint16_t suite) noexcept {
    const uint32_t kx = ztls::cipher_suite_parameters_for(ztls::cipher_suite::of(suite), ztls::tls_1_2).key_exchange;
    return kx == ztls::key_exchange::ecdhe_rsa || kx == ztls::key_exchange::ecdhe_ecdsa;
}

}  // namespace

ztls::client2::options make_client_options(const ztls::options& record) {
    ztls::client2::options out;
    out.min_rsa_modulus_bits = 1024;
    out.min_dh_modulus_bits = 1024;
    out.tolerate_missing_close_notify = true;
    out.min_version = record.min_version;
    out.max_version = record.max_version;

    for (const auto& entry : record.cipher_suites) {
        ztls::cipher_suite suite;
        if (entry.enabled == 0 || !ztls::cipher_suite_from_name(entry.name, suite)) continue;
        if (ztls::cipher_suite_parameters_for(suite, ztls::tls_1_2).bulk_cipher == ztls::bulk_cipher::rc4_128) {
            if (auto s = incident::warning(location::current())) {
                s.append_message("zel::network::low_latency::tls::make_client_options\nRC4 cipher suite not offered.");
                s.set_detail("Cipher Suite", entry.name);
            }
            continue;
        }
        out.cipher_suites.push_back(suite.number());
    }
    for (const auto& entry : record.elliptic_curves) {
        ztls::named_curve curve = 0;
        if (entry.enabled != 0 && ztls::named_curve_from_name(entry.name, curve)) out.elliptic_curves.push_back(curve);
    }

    if (out.elliptic_curves.empty()) {
        array<uint16_t> kept;
        for (const uint16_t suite : out.cipher_suites) {
            if (!is_ecdhe(suite)) kept.push_back(suite);
        }
        out.cipher_suites = std::move(kept);
    }
    bool any_ecdhe = false;
    for (const uint16_t suite : out.cipher_suites) any_ecdhe = any_ecdhe || is_ecdhe(suite);
    if (!any_ecdhe) out.elliptic_curves.clear();

    out.min_rsa_modulus_bits = record.min_rsa_modulus_bits;
    out.min_dh_modulus_bits = record.min_dh_modulus_bits;
    return out;
}

}  // namespace zel::network::low_latency::tls
