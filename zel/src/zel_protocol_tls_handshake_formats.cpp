#include "zel_protocol_tls_handshake_formats.h"

#include <cstring>

#include "zel_protocol_tls_codec.h"

namespace zel::protocol::tls {

namespace {

void append_suite(zel::byte_array& out, const cipher_suite& s) {
    out.push_back(s.high);
    out.push_back(s.low);
}

void write_session_id(zel::byte_array& out, int32_t length, const unsigned char* id) {
    if (length >= 0 && length <= 32) codec::write_vector(out, 1, 0, 32, byte_view(id, length));
}

bool read_session_id(codec::reader& r, int32_t& length, unsigned char* id) {
    byte_view v;
    if (!r.vector(1, 0, 32, v)) return false;
    length = v.size();
    std::memset(id, 0, 32);
    if (!v.empty()) std::memcpy(id, v.data(), static_cast<size_t>(v.size()));
    return true;
}

bool read_random(codec::reader& r, random& out) {
    byte_view v;
    if (!r.bytes(32, v)) return false;
    std::memcpy(out.bytes, v.data(), 32);
    return true;
}

bool read_version(codec::reader& r, int32_t datagram, protocol_version& version) {
    byte_view rest;
    if (!read_protocol_version(version, datagram != 0, r.rest(), rest)) return false;
    byte_view skipped;
    return r.bytes(2, skipped);
}

bool read_optional_opaque(byte_view body, int32_t width, int32_t highest, zel::byte_array& value, byte_view& rest) {
    zel::byte_array parsed;
    codec::reader r(body);
    if (!body.empty() && !r.vector(width, 1, highest, parsed)) return false;
    value = std::move(parsed);
    rest = r.rest();
    return true;
}

}  // namespace

// ---- hellos

void client_hello::write(zel::byte_array& out) const {
    write_protocol_version(client_version, datagram != 0, out);
    out.append(random.view());
    write_session_id(out, session_id_length, session_id);
    if (datagram != 0) codec::write_vector(out, 1, 0, 255, cookie);
    const int32_t suites = codec::begin_vector(out, 2);
    for (const auto& s : cipher_suites) append_suite(out, s);
    codec::end_vector(out, suites, 2, 2, 65534);
    codec::write_vector(out, 1, 1, 255, compression_methods);
    extensions.write(out);
}

bool client_hello::read(byte_view body) {
    client_hello parsed;
    parsed.datagram = datagram;
    codec::reader r(body);
    byte_view suites;
    zel::array<uint16_t> numbers;
    if (!read_version(r, datagram, parsed.client_version) || !read_random(r, parsed.random) ||
        !read_session_id(r, parsed.session_id_length, parsed.session_id) ||
        (datagram != 0 && !r.vector(1, 0, 255, parsed.cookie)) || !r.vector(2, 2, 65534, suites) ||
        !codec::read_u16_values(suites, numbers) || !r.vector(1, 1, 255, parsed.compression_methods) ||
        !parsed.extensions.read(r.rest())) {
        return false;
    }
    parsed.cipher_suites.reserve(numbers.size());
    for (uint16_t number : numbers) parsed.cipher_suites.push_back(cipher_suite::of(number));
    *this = std::move(parsed);
    return true;
}

void server_hello::write(zel::byte_array& out) const {
    write_protocol_version(server_version, datagram != 0, out);
    out.append(random.view());
    write_session_id(out, session_id_length, session_id);
    append_suite(out, suite);
    out.push_back(compression_method);
    extensions.write(out);
}

bool server_hello::read(byte_view body) {
    server_hello parsed;
    parsed.datagram = datagram;
    codec::reader r(body);
    byte_view suite_bytes;
    if (!read_version(r, datagram, parsed.server_version) || !read_random(r, parsed.random) ||
        !read_session_id(r, parsed.session_id_length, parsed.session_id) || !r.bytes(2, suite_bytes) ||
        !r.u8(parsed.compression_method) || !parsed.extensions.read(r.rest())) {
        return false;
    }
    parsed.suite = cipher_suite{suite_bytes[0], suite_bytes[1]};
    *this = std::move(parsed);
    return true;
}

bool hello_verify_request::read(byte_view body) {
    hello_verify_request parsed;
    codec::reader r(body);
    if (!r.u8(parsed.server_version.major) || !r.u8(parsed.server_version.minor) ||
        !r.vector(1, 0, 255, parsed.cookie) || !r.at_end()) {
        return false;
    }
    *this = std::move(parsed);
    return true;
}

// ---- key exchange parameters

void server_dh_params::write(zel::byte_array& out) const {
    codec::write_vector(out, 2, 1, 65535, dh_p);
    codec::write_vector(out, 2, 1, 65535, dh_g);
    codec::write_vector(out, 2, 1, 65535, dh_Ys);
}

bool server_dh_params::read(byte_view in, byte_view& rest) {
    server_dh_params parsed;
    codec::reader r(in);
    if (!r.vector(2, 1, 65535, parsed.dh_p) || !r.vector(2, 1, 65535, parsed.dh_g) ||
        !r.vector(2, 1, 65535, parsed.dh_Ys)) {
        return false;
    }
    parsed.signed_params.assign(r.consumed_since(0));
    *this = std::move(parsed);
    rest = r.rest();
    return true;
}

void ec_parameters::write(zel::byte_array& out) const {
    out.push_back(curve_type);
    const auto curve_fields = [&] {
        for (const zel::byte_array* field : {&a, &b, &base, &order, &cofactor})
            codec::write_vector(out, 1, 1, 255, *field);
    };
    switch (curve_type) {
        case 1:
            codec::write_vector(out, 1, 1, 255, prime_p);
            curve_fields();
            break;
        case 2:
            bytes::append_be(out, m, 2);
            out.push_back(basis);
            codec::write_vector(out, 1, 1, 255, k);
            if (basis == 2) {
                codec::write_vector(out, 1, 1, 255, k2);
                codec::write_vector(out, 1, 1, 255, k3);
            }
            curve_fields();
            break;
        case 3:
            bytes::append_be(out, static_cast<uint16_t>(named_curve), 2);
            break;
        default:
            break;
    }
}

bool ec_parameters::read(byte_view in, byte_view& rest) {
    ec_parameters parsed;
    codec::reader r(in);
    const auto curve_fields = [&] {
        for (zel::byte_array* field : {&parsed.a, &parsed.b, &parsed.base, &parsed.order, &parsed.cofactor}) {
            if (!r.vector(1, 1, 255, *field)) return false;
        }
        return true;
    };
    if (!r.u8(parsed.curve_type)) return false;
    switch (parsed.curve_type) {
        case 1:
            if (!r.vector(1, 1, 255, parsed.prime_p) || !curve_fields()) return false;
            break;
        case 2:
            if (!r.u16(parsed.m) || !r.u8(parsed.basis) || (parsed.basis != 1 && parsed.basis != 2) ||
                !r.vector(1, 1, 255, parsed.k)) {
                return false;
            }
            if (parsed.basis == 2 && (!r.vector(1, 1, 255, parsed.k2) || !r.vector(1, 1, 255, parsed.k3))) return false;
            if (!curve_fields()) return false;
            break;
        case 3: {
            uint16_t id = 0;
            if (!r.u16(id)) return false;
            parsed.named_curve = static_cast<tls::named_curve>(id);
            break;
        }
        default:
            return false;
    }
    *this = std::move(parsed);
    rest = r.rest();
    return true;
}

void server_ecdh_params::write(zel::byte_array& out) const {
    curve_params.write(out);
    codec::write_vector(out, 1, 1, 255, public_point);
}

bool server_ecdh_params::read(byte_view in, byte_view& rest) {
    server_ecdh_params parsed;
    byte_view after_curve;
    if (!parsed.curve_params.read(in, after_curve)) return false;
    codec::reader r(after_curve);
    if (!r.vector(1, 1, 255, parsed.public_point)) return false;
    parsed.signed_params.assign(byte_view(in.data(), in.size() - r.remaining()));
    *this = std::move(parsed);
    rest = r.rest();
    return true;
}

// ---- signatures and certificates

void digitally_signed::write(zel::byte_array& out) const {
    if (version >= tls_1_2) {
        out.push_back(algorithm.hash);
        out.push_back(algorithm.signature);
    }
    codec::write_vector(out, 2, 0, 65535, signature);
}

bool digitally_signed::read(byte_view in, byte_view& rest) {
    digitally_signed parsed;
    parsed.version = version;
    codec::reader r(in);
    if (version >= tls_1_2 && (!r.u8(parsed.algorithm.hash) || !r.u8(parsed.algorithm.signature))) return false;
    if (!r.vector(2, 0, 65535, parsed.signature)) return false;
    *this = std::move(parsed);
    rest = r.rest();
    return true;
}

bool certificate_verify::read(byte_view body) {
    digitally_signed parsed;
    parsed.version = element.version;
    byte_view rest;
    if (!parsed.read(body, rest) || !rest.empty()) return false;
    element = std::move(parsed);
    return true;
}

void certificate_request::write(zel::byte_array& out) const {
    codec::write_vector(out, 1, 1, 255, certificate_types);
    if (version >= tls_1_2) codec::write_signature_pairs(out, supported_signature_algorithms);
    const int32_t start = codec::begin_vector(out, 2);
    for (const auto& name : certificate_authorities) codec::write_vector(out, 2, 1, 65535, name);
    codec::end_vector(out, start, 2, 0, 65535);
}

bool certificate_request::read(byte_view body) {
    certificate_request parsed;
    parsed.version = version;
    codec::reader r(body);
    byte_view pairs, names;
    if (!r.vector(1, 1, 255, parsed.certificate_types) ||
        (version >= tls_1_2 && (!r.vector(2, 2, 65534, pairs) ||
                                !codec::read_signature_pairs(pairs, parsed.supported_signature_algorithms))) ||
        !r.vector(2, 0, 65535, names) || !r.at_end() ||
        !codec::read_vector_list(names, 2, 1, 65535, parsed.certificate_authorities)) {
        return false;
    }
    *this = std::move(parsed);
    return true;
}

void write_certificate_list(const zel::array<zel::byte_array>& certificates, zel::byte_array& out) {
    const int32_t start = codec::begin_vector(out, 3);
    for (const auto& certificate : certificates) codec::write_vector(out, 3, 1, 16777215, certificate);
    codec::end_vector(out, start, 3, 0, 16777215);
}

bool read_certificate_list(byte_view body, zel::array<zel::byte_array>& certificates, byte_view& rest) {
    codec::reader r(body);
    byte_view list;
    if (!r.vector(3, 0, 16777215, list)) return false;
    if (!codec::read_vector_list(list, 3, 1, 16777215, certificates)) return false;
    rest = r.rest();
    return true;
}

void write_opaque8(byte_view value, zel::byte_array& out) { codec::write_vector(out, 1, 0, 255, value); }
void write_opaque16(byte_view value, zel::byte_array& out) { codec::write_vector(out, 2, 0, 65535, value); }

bool read_optional_opaque8(byte_view body, zel::byte_array& value, byte_view& rest) {
    return read_optional_opaque(body, 1, 255, value, rest);
}
bool read_optional_opaque16(byte_view body, zel::byte_array& value, byte_view& rest) {
    return read_optional_opaque(body, 2, 65535, value, rest);
}

// ---- message framing

int32_t begin_handshake_message(zel::byte_array& out, uint8_t type) {
    out.push_back(type);
    return codec::begin_vector(out, 3);
}

void end_handshake_message(zel::byte_array& out, int32_t body_start) {
    codec::end_vector(out, body_start, 3, 0, 16777215);
}

bool read_handshake_message(byte_view message, uint8_t type, byte_view& body) {
    codec::reader r(message);
    uint8_t t = 0;
    if (!r.u8(t) || t != type || !r.vector(3, 0, 16777215, body) || !r.at_end()) return false;
    return true;
}

// ---- flights

bool flight::push_back(handshake_message_entry entry) {
    if (full()) return false;
    entries[size++] = std::move(entry);
    return true;
}

void flight::clear() noexcept {
    for (int32_t i = 0; i < size; ++i) entries[i] = handshake_message_entry();
    size = 0;
}

uint8_t flight_entry_type(const flight& f, int32_t index) noexcept {
    return index >= 0 && index < f.size ? f.entries[index].content_type : 255;
}

uint8_t flight_message_type(const flight& f, int32_t index) noexcept {
    if (flight_entry_type(f, index) != content_type::handshake || f.entries[index].bytes.empty()) return 255;
    return f.entries[index].bytes[0];
}

}  // namespace zel::protocol::tls
