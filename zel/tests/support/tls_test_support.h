#pragma once
// Test support shared by the TLS client and server tests: text and byte views, the last error entry of an
// endpoint, the TLS records an owner sent, and certificates with their keys read from PEM files.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"
#include "zel_array.h"
#include "zel_error.h"
#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_shared_ptr.h"

namespace zel::test::tls_support {

inline std::string str(array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

inline array_const_ref<unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

// Lower-case hexadecimal digits of the bytes.
inline std::string hex(array_const_ref<unsigned char> b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The first error entry of a TLS client or server as {code, domain name, note}.
struct error_seen {
    int32_t code = -1;
    std::string domain, note;
};
template <class Endpoint>
error_seen last_error(const Endpoint& endpoint) {
    const error_stack e = endpoint.errors();
    if (e.empty()) return {};
    const auto& entry = e[0];
    return {entry.code, str(entry.domain->name()), str(entry.note)};
}

// The TLS records of the bytes an owner sent, as {content type, payload}.
inline std::vector<std::pair<int, std::string>> records_of(const std::vector<std::string>& sent) {
    std::string all;
    for (const auto& s : sent) all += s;
    std::vector<std::pair<int, std::string>> out;
    size_t at = 0;
    while (at + 5 <= all.size()) {
        const size_t n = (static_cast<unsigned char>(all[at + 3]) << 8) | static_cast<unsigned char>(all[at + 4]);
        out.emplace_back(static_cast<unsigned char>(all[at]), all.substr(at + 5, n));
        at += 5 + n;
    }
    return out;
}

// The certificate of the PEM file with the key of the other PEM file, as an endpoint loads it.
inline shared_ptr<protocol::tls::private_certificate> load_private_certificate(const std::string& certificate_file,
                                                                               const std::string& key_file) {
    const std::string text = read_file(certificate_file) + read_file(key_file);
    public_key_cryptography::pem::binary_data pem;
    public_key_cryptography::pem::decode(pem, array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return make_shared<protocol::tls::private_certificate>(&pem.blocks);
}

// The DER of the first certificate of a PEM file; empty when it holds none.
inline std::string first_der_of(const std::string& pem_file) {
    const std::string text = read_file(pem_file);
    public_key_cryptography::pem::binary_data pem;
    public_key_cryptography::pem::decode(pem, array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    if (pem.blocks.empty()) return {};
    return std::string(reinterpret_cast<const char*>(pem.blocks[0].data.data()),
                       static_cast<size_t>(pem.blocks[0].data.size()));
}

}  // namespace zel::test::tls_support
