#include "zel_tls_options.h"

#include <utility>

#include "zel_format.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::protocol::tls {

namespace {

struct default_entry {
    const char* name;
    uint8_t enabled;
};

constexpr default_entry cipher_suite_defaults[] = {
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", 1},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", 1},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", 1},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", 1},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", 1},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", 1},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", 1},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", 1},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", 1},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", 1},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", 1},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", 1},
    {"TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", 0},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", 0},
    {"TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", 1},
    {"TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", 1},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", 1},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", 1},
    {"TLS_DHE_RSA_WITH_AES_256_CBC_SHA", 1},
    {"TLS_DHE_RSA_WITH_AES_128_CBC_SHA", 1},
    {"TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", 0},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", 1},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", 1},
    {"TLS_RSA_WITH_AES_256_CBC_SHA256", 1},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", 1},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", 1},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", 1},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", 0},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", 0},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", 0},
    {"TLS_RSA_WITH_RC4_128_SHA", 0},
    {"TLS_RSA_WITH_RC4_128_MD5", 0},
};

// IANA named-curve numbers: 27, 28, 26, 24, 25, 22, 23, 20, 21, 18, 19, 15, 16, 17.
constexpr default_entry elliptic_curve_defaults[] = {
    {"brainpoolP384r1", 1}, {"brainpoolP512r1", 1}, {"brainpoolP256r1", 1}, {"secp384r1", 1}, {"secp521r1", 1},
    {"secp256k1", 0},       {"secp256r1", 1},       {"secp224k1", 0},       {"secp224r1", 1}, {"secp192k1", 0},
    {"secp192r1", 0},       {"secp160k1", 0},       {"secp160r1", 0},       {"secp160r2", 0},
};

template <size_t N>
void append_defaults(array<options::list_entry>& list, const default_entry (&defaults)[N]) {
    for (const default_entry& d : defaults) list.push_back(options::list_entry(d.name, d.enabled));
}

void set_version_attribute(xml::tree& element, array_const_ref<char> key, protocol_version v) {
    string text;
    format::format(text, "%{d}.%{d}", int32_t{v.major} - 2, int32_t{v.minor} - 1);
    element.attributes.set_move(key, stable_array<char>::adopt(std::move(text)));
}

void set_list_child(xml::tree& element, array_const_ref<char> name, const array<options::list_entry>& list) {
    string text;
    for (const options::list_entry& e : list) {
        if (e.enabled == 0) continue;
        text.push_back('\n');
        text.append(e.name);
    }
    element.nodes.get_or_add(name).data = stable_array<char>::adopt(std::move(text));
}

}  // namespace

array_const_ref<char> version_name(protocol_version version) noexcept {
    switch (version.major * 10 + version.minor) {
        case 31:
            return "TLS 1.0";
        case 32:
            return "TLS 1.1";
        case 33:
            return "TLS 1.2";
        default:
            return "!!!";
    }
}

options::options() {
    default_cipher_suites(cipher_suites);
    default_elliptic_curves(elliptic_curves);
}

void options::swap(options& other) noexcept {
    std::swap(default_min_version, other.default_min_version);
    std::swap(min_version, other.min_version);
    std::swap(default_max_version, other.default_max_version);
    std::swap(max_version, other.max_version);
    std::swap(cipher_suites, other.cipher_suites);
    std::swap(elliptic_curves, other.elliptic_curves);
    std::swap(default_min_rsa_modulus_bits, other.default_min_rsa_modulus_bits);
    std::swap(min_rsa_modulus_bits, other.min_rsa_modulus_bits);
    std::swap(default_min_dh_modulus_bits, other.default_min_dh_modulus_bits);
    std::swap(min_dh_modulus_bits, other.min_dh_modulus_bits);
    std::swap(default_engine_setting, other.default_engine_setting);
    std::swap(engine_setting, other.engine_setting);
}

void options::to_xml(xml::tree& element) const {
    set_version_attribute(element, "MinVersion", min_version);
    set_version_attribute(element, "MaxVersion", max_version);
    element.attributes.find_or_insert("MinRsaModulusSizeInBits").set_value_int(min_rsa_modulus_bits);
    element.attributes.find_or_insert("MinDhModulusSizeInBits").set_value_int(min_dh_modulus_bits);
    set_list_child(element, "CipherSuites", cipher_suites);
    set_list_child(element, "EllipticCurves", elliptic_curves);
}

void options::default_cipher_suites(array<list_entry>& list) { append_defaults(list, cipher_suite_defaults); }

void options::default_elliptic_curves(array<list_entry>& list) { append_defaults(list, elliptic_curve_defaults); }

}  // namespace zel::protocol::tls
