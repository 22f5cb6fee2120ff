#pragma once
// The RC4 (ARCFOUR) stream cipher of the TLS RC4 cipher suites. Encryption and decryption are the same
// operation; one state belongs to one direction of one connection and to one thread at a time.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class rc4 {
public:
    rc4() noexcept = default;
    rc4(const rc4&) noexcept = default;
    rc4& operator=(const rc4&) noexcept = default;
    // Wipes the permutation and the indices.
    ~rc4();

    // The key schedule over 1 to 256 key bytes; i and j start at 0. An empty key leaves the identity permutation.
    rc4& set_key(array_const_ref<unsigned char> key) noexcept;
    // XORs the next key-stream bytes into the view, continuing from the previous call.
    void process(array_ref<unsigned char> bytes) noexcept;

private:
    unsigned char permutation_[256] = {};
    unsigned char i_ = 0;
    unsigned char j_ = 0;
};

}  // namespace zel
