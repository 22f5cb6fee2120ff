#pragma once
// Argon2d and Argon2i (RFC 9106, version 0x13) password hashing. The caller fills the parameters and keeps
// them within the limits: lanes >= 1, memory_kib >= 8 x lanes, passes >= 1, an output of at least one byte;
// derive throws zel::general_exception for parameters outside them. Each derive allocates its own block memory,
// zero-filled, and wipes and releases it before returning. Argon2d matches RFC 9106; Argon2i departs from it in the
// first segment of each lane (see derive).

#include <cstdint>

#include "zel_array.h"
#include "zel_hash_blake2b.h"

namespace zel::key_derivation_function {

class argon2 {
public:
    int32_t lanes = 1;       // degree of parallelism p
    int32_t memory_kib = 0;  // m
    int32_t passes = 1;      // t
    int32_t type = 0;        // 0 Argon2d, 1 Argon2i; other values hash like Argon2d
    int32_t version = 0x13;

    argon2() = default;
    argon2(const argon2&) = delete;
    argon2& operator=(const argon2&) = delete;
    ~argon2() { wipe_address_block(); }

    // Fills out[0, out_size) with the tag for password P, salt S, secret K and associated data X (any of
    // them may be empty). Lanes are computed one after the other on the calling thread.
    //
    // Argon2i addressing: in pass 0, slice 0 the columns start at 2 and no address block is made before
    // index 128, so indices 2 to 127 of a lane's first segment use the address block held at that moment
    // (all zero for lane 0; the previous lane's last one, or zero, for later lanes). Elsewhere the addresses
    // are those of RFC 9106. Existing containers depend on this.
    void derive(unsigned char* out, int32_t out_size, const unsigned char* password, int32_t password_size,
                const unsigned char* salt, int32_t salt_size, const unsigned char* secret, int32_t secret_size,
                const unsigned char* associated, int32_t associated_size);

    // The same on views; returns out.
    array_ref<unsigned char> derive(array_ref<unsigned char> out, array_const_ref<unsigned char> password,
                                    array_const_ref<unsigned char> salt, array_const_ref<unsigned char> secret,
                                    array_const_ref<unsigned char> associated) {
        derive(out.data(), out.size(), password.data(), password.size(), salt.data(), salt.size(), secret.data(),
               secret.size(), associated.data(), associated.size());
        return out;
    }

    // "Argon2d" for type 0, "Argon2i" for type 1, "" otherwise.
    const char* type_name() const;

    void wipe_address_block();

    // H' of RFC 9106 section 3.3 for a fixed output length: restart, put the input, finish.
    class variable_length_hash {
    public:
        explicit variable_length_hash(int32_t length);
        // Resets the BLAKE2b state and absorbs LE32(length).
        void restart();
        variable_length_hash& put(const unsigned char* data, int32_t size) {
            hash_.put(data, size);
            return *this;
        }
        variable_length_hash& put(array_const_ref<unsigned char> bytes) { return put(bytes.data(), bytes.size()); }
        // Writes length bytes to out, then restarts.
        void finish(unsigned char* out);

    private:
        zel::hash::blake2b hash_;
        int32_t length_;
    };

private:
    alignas(64) uint64_t address_block_[128] = {};
};

}  // namespace zel::key_derivation_function
