#pragma once
// A server certificate and key for the TLS fuzz targets, made by `openssl` in a temporary folder that is
// removed at once (no key is built into the code). The process aborts when that fails.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zel_protocol_tls_public_key_cryptography.h"
#include "zel_public_key_cryptography_pem.h"

namespace zel::fuzz {

inline std::string read_all(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// `key_arguments` chooses the key for `openssl req -x509`, e.g. "-newkey rsa:2048".
inline zel::shared_ptr<const protocol::tls::private_certificate> make_certificate(const char* key_arguments) {
    char folder[] = "/tmp/zel-tls-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    const std::string d = folder;
    const std::string command = "cd " + d + " && openssl req -x509 " + key_arguments +
                                " -nodes -keyout key.pem -out cert.pem -days 30 -subj /CN=fuzz.test >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
    const std::string text = read_all(d + "/cert.pem") + read_all(d + "/key.pem");
    std::system(("rm -rf " + d).c_str());
    public_key_cryptography::pem::binary_data pem;
    public_key_cryptography::pem::decode(pem,
                                         zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    auto made =
        zel::shared_ptr<const protocol::tls::private_certificate>(new protocol::tls::private_certificate(&pem.blocks));
    if (!made->is_usable()) std::abort();
    return made;
}

}  // namespace zel::fuzz
