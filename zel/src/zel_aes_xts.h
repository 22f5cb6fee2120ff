#pragma once
// XTS-AES (IEEE 1619, NIST SP 800-38E): the tweakable block cipher mode for data at rest. A key is two AES
// keys of equal length, K1 enciphering the data and K2 enciphering the tweak; each data unit (a disk sector,
// a file header) is transformed in place under its own 16-byte tweak, with ciphertext stealing when its
// length is not a multiple of 16. A context is built for one direction and must only be used that way; it is
// used by one thread at a time and wipes its schedules when cleared or destroyed.

#include <cstdint>

#include "zel_aes.h"
#include "zel_array.h"

namespace zel::block_cipher_mode_of_operation {

class xts_aes {
public:
    enum class direction { encrypt, decrypt };

    static constexpr int32_t block_bytes = 16;

    xts_aes() = default;
    ~xts_aes() { clear(); }
    xts_aes(const xts_aes&) = delete;
    xts_aes& operator=(const xts_aes&) = delete;

    // Builds the context from K1 followed by K2: 32 bytes (XTS-AES-128) or 64 bytes (XTS-AES-256). Returns
    // false, with the context cleared, for any other length.
    [[nodiscard]] bool set_key(direction d, array_const_ref<unsigned char> key);

    // Transforms one data unit of at least 16 bytes in place under the given tweak (16 bytes). A unit
    // shorter than 16 bytes, or a context without a key, leaves the bytes unchanged and returns false.
    bool process(const unsigned char* tweak, array_ref<unsigned char> unit) const;
    // The same with the tweak of unit n: n as a 16-byte big-endian number (unit 0 is all zero bytes).
    bool process_unit(uint64_t n, array_ref<unsigned char> unit) const;

    // Transforms consecutive data units of unit_bytes each (at least 16) in place, unit k of the range under the
    // tweak of unit first + k, with the results of process_unit on each. A range that is not a whole number of
    // units, or a context without a key, leaves the bytes unchanged and returns false.
    bool process_units(uint64_t first, array_ref<unsigned char> units, int32_t unit_bytes) const;

    // Writes the big-endian tweak of unit n into 16 bytes.
    static void tweak_of_unit(uint64_t n, unsigned char* tweak);

    // Wipes both schedules; the context has no key afterwards.
    void clear();

    bool has_key() const { return keyed_; }

private:
    void block(unsigned char* data, const unsigned char* t) const;
    // Transforms count whole blocks at p, the tweak t advancing past each (t times x per block).
    void blocks(unsigned char* t, unsigned char* p, int32_t count) const;

    aes_optimized2 data_cipher_;   // K1: encryption or decryption schedule
    aes_optimized2 tweak_cipher_;  // K2: always an encryption schedule
    direction direction_ = direction::encrypt;
    bool keyed_ = false;
};

}  // namespace zel::block_cipher_mode_of_operation
