// Adds arbitrary bytes to two sets of a certificate store: a certificate added twice keeps its index, shared
// entries are counted once per set, and clearing both sets empties the store.
#include <cstddef>
#include <cstdint>

#include "zel_public_key_cryptography_certificate_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace pkc = zel::public_key_cryptography;
    if (size > 1 << 16) return 0;
    const zel::asn1::bytes_view in(data, static_cast<int32_t>(size));
    pkc::certificate_store store;
    auto* a = store.get_or_create_set("Trusted Certificates");
    auto* b = store.get_or_create_set("TLS Client Certificates");
    int32_t first = -1, second = -1;
    const bool added = a->add_encoded(in, &first);
    if (added != a->add_encoded(in, &second) || first != second) __builtin_trap();
    if (added != b->add_encoded(in)) __builtin_trap();
    if (added && (store.entry_count() != 1 || a->member(first).count != 2)) __builtin_trap();
    a->clear();
    b->clear();
    if (store.entry_count() != 0) __builtin_trap();
    return 0;
}
