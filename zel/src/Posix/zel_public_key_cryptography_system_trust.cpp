#include "zel_public_key_cryptography_system_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zel_public_key_cryptography_pem.h"
#include "zel_text.h"

namespace zel::public_key_cryptography {

namespace {

bool same_label(array_const_ref<char> a, const char* b) { return text::equals_ascii_ignore_case(a, b); }

bool read_file(const char* path, string& out) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(array_const_ref<char>(buffer, static_cast<int32_t>(n)));
    }
    ::close(fd);
    return true;
}

}  // namespace

int32_t add_trusted_pem(certificate_store& store, array_const_ref<char> pem_text) {
    pem::binary_data blocks;
    pem::decode(blocks, pem_text);
    certificate_store::certificate_set* set =
        store.get_or_create_set(certificate_store::category_name(certificate_store::trusted_certificates));
    int32_t added = 0;
    for (const pem::block& b : blocks.blocks) {
        if (!same_label(b.label.view(), pem::label_certificate) &&
            !same_label(b.label.view(), pem::label_trusted_certificate))
            continue;
        if (set->add_encoded(b.data.view())) ++added;
    }
    return added;
}

int32_t load_system_trust(certificate_store& store) {
    const char* path = std::getenv("SSL_CERT_FILE");
    if (path == nullptr || *path == '\0') path = "/etc/ssl/certs/ca-certificates.crt";
    string text;
    if (!read_file(path, text)) return -1;
    return add_trusted_pem(store, text.view());
}

}  // namespace zel::public_key_cryptography
