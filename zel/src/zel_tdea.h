#pragma once
// Three-key Triple DES (TDEA) in the encrypt-decrypt-encrypt form, one 8-byte block at a time, in place.
// The 24-byte key is K1 (bytes 0-7), K2 (bytes 8-15) and K3 (bytes 16-23); DES parity bits take no part.
// A key is set either for encryption or for decryption and must only be used that way; modes (chaining,
// padding) belong to the callers. The schedules are wiped on clear, on re-keying and on destruction.

#include <cstdint>

#include "zel_array.h"
#include "zel_des.h"

namespace zel {

class tdea {
public:
    tdea() = default;
    // Wipes the schedules.
    ~tdea() { clear(); }
    tdea(const tdea&) = default;
    tdea& operator=(const tdea&) = default;

    // Schedules 0, 1, 2 from K1, K2, K3. Returns false (and leaves the schedules cleared) unless the key
    // is exactly 24 bytes.
    [[nodiscard]] bool set_encrypt_key(array_const_ref<unsigned char> key);
    // Schedules 0, 1, 2 from K3, K2, K1; the same length rule.
    [[nodiscard]] bool set_decrypt_key(array_const_ref<unsigned char> key);

    // On the first 8 bytes of `block` (at least 8 must be there), in place: DES encryption with schedule 0,
    // decryption with schedule 1, encryption with schedule 2. With an encryption key: E(K3, D(K2, E(K1, P))).
    void encrypt_block(array_ref<unsigned char> block) const noexcept;
    // Copies the first min(8, size of out, size of in) input bytes into the 8-byte `out` block (at least 8
    // must be there), then in place: DES decryption with schedule 0, encryption with schedule 1, decryption
    // with schedule 2. With a decryption key: D(K1, E(K2, D(K3, C))). `in` may be `out` itself.
    void decrypt_block(array_ref<unsigned char> out, array_const_ref<unsigned char> in) const noexcept;

    // Zero-fills the three schedules.
    void clear() noexcept;

private:
    void set_schedules(array_const_ref<unsigned char> first, array_const_ref<unsigned char> second,
                       array_const_ref<unsigned char> third) noexcept;

    hidden::des::schedule schedules_[3] = {};
};

}  // namespace zel
