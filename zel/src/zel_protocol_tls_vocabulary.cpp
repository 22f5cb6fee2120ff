#include "zel_protocol_tls_vocabulary.h"

#include "zel_crypto_endian.h"
#include "zel_error.h"
#include "zel_number.h"
#include "zel_public_key_cryptography_ecc_curves.h"
#include "zel_random_fortuna.h"
#include "zel_time_platform.h"

namespace zel::protocol::tls {

const cipher_suite_entry cipher_suite_table[cipher_suite_count] = {
    {cipher_suite::of(0x0000), "TLS_NULL_WITH_NULL_NULL", {1, 1, 1, 1}},
    {cipher_suite::of(0x0004), "TLS_RSA_WITH_RC4_128_MD5", {2, 2, 2, 1}},
    {cipher_suite::of(0x0005), "TLS_RSA_WITH_RC4_128_SHA", {2, 2, 3, 1}},
    {cipher_suite::of(0x000A), "TLS_RSA_WITH_3DES_EDE_CBC_SHA", {2, 3, 3, 1}},
    {cipher_suite::of(0x002F), "TLS_RSA_WITH_AES_128_CBC_SHA", {2, 4, 3, 1}},
    {cipher_suite::of(0x003C), "TLS_RSA_WITH_AES_128_CBC_SHA256", {2, 4, 4, 2}},
    {cipher_suite::of(0x009C), "TLS_RSA_WITH_AES_128_GCM_SHA256", {2, 5, 1, 2}},
    {cipher_suite::of(0x0035), "TLS_RSA_WITH_AES_256_CBC_SHA", {2, 6, 3, 1}},
    {cipher_suite::of(0x003D), "TLS_RSA_WITH_AES_256_CBC_SHA256", {2, 6, 4, 2}},
    {cipher_suite::of(0x009D), "TLS_RSA_WITH_AES_256_GCM_SHA384", {2, 7, 1, 3}},
    {cipher_suite::of(0x0016), "TLS_DHE_RSA_WITH_3DES_EDE_CBC_SHA", {3, 3, 3, 1}},
    {cipher_suite::of(0x0033), "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", {3, 4, 3, 1}},
    {cipher_suite::of(0x0067), "TLS_DHE_RSA_WITH_AES_128_CBC_SHA256", {3, 4, 4, 2}},
    {cipher_suite::of(0x009E), "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256", {3, 5, 1, 2}},
    {cipher_suite::of(0x0039), "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", {3, 6, 3, 1}},
    {cipher_suite::of(0x006B), "TLS_DHE_RSA_WITH_AES_256_CBC_SHA256", {3, 6, 4, 2}},
    {cipher_suite::of(0x009F), "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", {3, 7, 1, 3}},
    {cipher_suite::of(0xC011), "TLS_ECDHE_RSA_WITH_RC4_128_SHA", {4, 2, 3, 1}},
    {cipher_suite::of(0xC012), "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", {4, 3, 3, 1}},
    {cipher_suite::of(0xC013), "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", {4, 4, 3, 1}},
    {cipher_suite::of(0xC027), "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", {4, 4, 4, 2}},
    {cipher_suite::of(0xC02F), "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {4, 5, 1, 2}},
    {cipher_suite::of(0xC014), "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", {4, 6, 3, 1}},
    {cipher_suite::of(0xC028), "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384", {4, 6, 5, 3}},
    {cipher_suite::of(0xC030), "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", {4, 7, 1, 3}},
    {cipher_suite::of(0xC007), "TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", {5, 2, 3, 1}},
    {cipher_suite::of(0xC008), "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA", {5, 3, 3, 1}},
    {cipher_suite::of(0xC009), "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", {5, 4, 3, 1}},
    {cipher_suite::of(0xC023), "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", {5, 4, 4, 2}},
    {cipher_suite::of(0xC02B), "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", {5, 5, 1, 2}},
    {cipher_suite::of(0xC00A), "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", {5, 6, 3, 1}},
    {cipher_suite::of(0xC024), "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384", {5, 6, 5, 3}},
    {cipher_suite::of(0xC02C), "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", {5, 7, 1, 3}},
};

namespace {

constexpr named_curve first_named_curve = 15;
constexpr named_curve last_named_curve = 28;

const cipher_suite_entry* find_suite(cipher_suite suite) noexcept {
    for (const cipher_suite_entry& e : cipher_suite_table)
        if (e.id == suite) return &e;
    return nullptr;
}

bool equals_ignoring_case(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    return a.size() == b.size() && array_const_ref<char>::starts_with_ignore_case(a, b);
}

// Appends `name`, "(", the decimal number and ")".
void append_named_number(string& out, const char* name, uint8_t number) {
    fixed_string digits;
    digits.append_uint(number);
    out.append(name);
    out.append("(");
    out.append(digits.view());
    out.append(")");
}

const char* alert_name(uint8_t code) noexcept {
    switch (code) {
        case alert_description::close_notify:
            return "Close Notify ";
        case alert_description::unexpected_message:
            return "Unexpected Message ";
        case alert_description::bad_record_mac:
            return "Bad Record MAC ";
        case alert_description::decryption_failed:
            return "Decryption Failed ";
        case alert_description::record_overflow:
            return "Record Overflow ";
        case alert_description::decompression_failure:
            return "Decompression Failure ";
        case alert_description::handshake_failure:
            return "Handshake Failure ";
        case alert_description::no_certificate:
            return "No Certificate ";
        case alert_description::bad_certificate:
            return "Bad Certificate ";
        case alert_description::unsupported_certificate:
            return "Unsupported Certificate ";
        case alert_description::certificate_revoked:
            return "Certificate Revoked ";
        case alert_description::certificate_expired:
            return "Certificate Expired ";
        case alert_description::certificate_unknown:
            return "Certificate Unknown ";
        case alert_description::illegal_parameter:
            return "Illegal Parameter ";
        case alert_description::unknown_ca:
            return "Unknown CA ";
        case alert_description::access_denied:
            return "Access Denied ";
        case alert_description::decode_error:
            return "Decode Error ";
        case alert_description::decrypt_error:
            return "Decrypt Error ";
        case alert_description::export_restriction:
            return "Export Restriction ";
        case alert_description::protocol_version:
            return "Protocol Version ";
        case alert_description::insufficient_security:
            return "Insufficient Security ";
        case alert_description::internal_error:
            return "Internal Error ";
        case alert_description::inappropriate_fallback:
            return "Inappropriate Fallback ";
        case alert_description::user_canceled:
            return "User Canceled ";
        case alert_description::no_renegotiation:
            return "No Renegotiation ";
        case alert_description::missing_extension:
            return "Missing Extension ";
        case alert_description::unsupported_extension:
            return "Unsupported Extension ";
        case alert_description::unrecognized_name:
            return "Unrecognized Name ";
        case alert_description::bad_certificate_status_response:
            return "Bad Certificate Status Response ";
        case alert_description::unknown_psk_identity:
            return "Unknown PSK Identity ";
        case alert_description::certificate_required:
            return "Certificate Required ";
        case alert_description::no_application_protocol:
            return "No Application Protocol ";
        default:
            return "";
    }
}

class alert_domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override { return "TLS-ALERT"; }
    void message(string& out, int32_t code) const override {
        alert_description::to_text(out, static_cast<uint8_t>(code));
    }
};

const alert_domain alert_domain_instance;

}  // namespace

void write_protocol_version(protocol_version version, bool datagram, byte_array& out) {
    unsigned char bytes[2] = {0, 0};
    if (!datagram) {
        bytes[0] = version.major;
        bytes[1] = version.minor;
    } else {
        store_protocol_version(version, true, array_ref<unsigned char>(bytes, 2));
    }
    out.append(array_const_ref<unsigned char>(bytes, 2));
}

bool read_protocol_version(protocol_version& version, bool datagram, array_const_ref<unsigned char> in,
                           array_const_ref<unsigned char>& rest) noexcept {
    if (in.size() < 2) return false;
    protocol_version v{in[0], in[1]};
    if (datagram && v.major == 0xFE) {
        if (v.minor == 0xFF)
            v = tls_1_1;
        else if (v.minor == 0xFD)
            v = tls_1_2;
    }
    version = v;
    rest = array_const_ref<unsigned char>(in.data() + 2, in.size() - 2);
    return true;
}

unsigned char* store_protocol_version(protocol_version version, bool datagram, array_ref<unsigned char> out) noexcept {
    unsigned char* p = out.data();
    if (!datagram) {
        p[0] = version.major;
        p[1] = version.minor;
    } else if (version == tls_1_1) {
        p[0] = 0xFE;
        p[1] = 0xFF;
    } else if (version == tls_1_2) {
        p[0] = 0xFE;
        p[1] = 0xFD;
    }
    return p + 2;
}

cipher_suite_parameters cipher_suite_parameters_for(cipher_suite suite, protocol_version version) noexcept {
    const cipher_suite_entry* e = find_suite(suite);
    if (e == nullptr) return {};
    cipher_suite_parameters p = e->parameters;
    if (p.prf == prf_algorithm::legacy && version >= tls_1_2) p.prf = prf_algorithm::sha256;
    return p;
}

bool cipher_suite_from_name(array_const_ref<char> name, cipher_suite& suite) noexcept {
    for (const cipher_suite_entry& e : cipher_suite_table) {
        if (equals_ignoring_case(name, e.name)) {
            suite = e.id;
            return true;
        }
    }
    return false;
}

array_const_ref<char> cipher_suite_name(cipher_suite suite) noexcept {
    const cipher_suite_entry* e = find_suite(suite);
    return e != nullptr ? array_const_ref<char>(e->name) : array_const_ref<char>();
}

bool is_known_cipher_suite(cipher_suite suite) noexcept { return find_suite(suite) != nullptr; }

bool named_curve_from_name(array_const_ref<char> name, named_curve& id) noexcept {
    for (named_curve c = first_named_curve; c <= last_named_curve; ++c) {
        if (equals_ignoring_case(name, named_curve_name(c))) {
            id = c;
            return true;
        }
    }
    return false;
}

array_const_ref<char> named_curve_name(named_curve id) noexcept {
    const auto* curve = public_key_cryptography::ecc::find_named_curve(ecc_curve_from_named_curve(id));
    return curve != nullptr ? array_const_ref<char>(curve->name) : array_const_ref<char>("bug");
}

bool named_curve_from_ecc_curve(uint32_t ecc_curve, named_curve& id) noexcept {
    const uint32_t code = public_key_cryptography::ecc::tls_code_of(ecc_curve);
    if (code < first_named_curve || code > last_named_curve) return false;
    id = static_cast<named_curve>(code);
    return true;
}

uint32_t ecc_curve_from_named_curve(named_curve id) noexcept {
    if (id < first_named_curve || id > last_named_curve) return 0;
    return public_key_cryptography::ecc::curve_from_tls_code(id);
}

void alert_description::to_text(string& out, uint8_t code) { append_named_number(out, alert_name(code), code); }

string alert_description::to_text(uint8_t code) {
    string out;
    to_text(out, code);
    return out;
}

const error_domain& alert_description::domain() noexcept { return alert_domain_instance; }

bool alert::read(array_const_ref<unsigned char> in, alert& out) noexcept {
    if (in.size() != 2) return false;
    out = alert{in[0], in[1]};
    return true;
}

string signature_algorithm_text(uint8_t id) {
    static constexpr const char* names[] = {"Anonymous ", "RSA ", "DSA ", "ECDSA "};
    string out;
    append_named_number(out, id < 4 ? names[id] : "", id);
    return out;
}

void generate_random(random& out) {
    const auto seconds = static_cast<uint32_t>(time::now_unix().seconds);
    crypto_detail::store_be32(out.bytes, seconds);
    zel::random::fill_secure(array_ref<unsigned char>(out.bytes + 4, 28));
}

}  // namespace zel::protocol::tls
