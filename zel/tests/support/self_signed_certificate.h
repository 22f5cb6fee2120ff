#pragma once
// Test support: a fresh self-signed P-256 certificate for one DNS name, made by `openssl req`, valid for two
// days, for test servers such as `openssl s_server`.

#include <string>

#include "network_namespace.h"

namespace zel::test {

// Writes the certificate (PEM, with the name as common name and subject alternative name) and its key; the
// tool's output goes to `output` for the failure message.
inline bool make_self_signed_certificate(const std::string& name, const std::string& certificate_path,
                                         const std::string& key_path, std::string* output) {
    return run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name, "-keyout",
                        key_path, "-out", certificate_path},
                       output);
}

}  // namespace zel::test
