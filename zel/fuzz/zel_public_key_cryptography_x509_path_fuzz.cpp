// Builds certificate paths from arbitrary certificates: the input is a list of elements (two-byte big-endian
// length, then the bytes); the first is the leaf, every element also enters the store, and those at odd
// positions are trusted. Path building and validation must end within their bounds whatever the graph.
#include <cstddef>
#include <cstdint>

#include "zel_net_address.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_x509_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace pkc = zel::public_key_cryptography;
    if (size > 1 << 16) return 0;
    zel::array<zel::asn1::bytes_view> certificates;
    pkc::certificate_store store;
    auto* trusted = store.get_or_create_set("Trusted Certificates");
    auto* others = store.get_or_create_set("Others");
    size_t at = 0;
    while (at + 2 <= size && certificates.size() < 24) {
        const size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) break;
        const zel::asn1::bytes_view der(data + at, static_cast<int32_t>(n));
        (certificates.size() % 2 == 1 ? trusted : others)->add_encoded(der);
        certificates.push_back(der);
        at += n;
    }
    if (certificates.empty()) return 0;
    zel::network::address address;
    address.host = "host.test";
    const pkc::certificate_store::certificate_set* sets[] = {trusted};
    const zel::time::parts t{2030, 6, 1, 12, 0, 0, 0};
    (void)pkc::x509::verify_server_certificates(
        &address, certificates.view(), store,
        zel::array_const_ref<const pkc::certificate_store::certificate_set*>(sets, 1), t);
    return 0;
}
