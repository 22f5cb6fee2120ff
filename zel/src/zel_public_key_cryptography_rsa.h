#pragma once
// RSA keys and the two raw RSA operations (RFC 8017). A private key keeps every secret number scrambled at rest
// and readable only for the computation that needs it. Keys are read from DER (RSAPrivateKey, directly or in a
// PKCS #8 record) and from certificates' SubjectPublicKeyInfo; a private key is written back as DER and gives
// its own SubjectPublicKeyInfo. Readers never throw for malformed input and leave the key unchanged.

#include <cstdint>
#include <mutex>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_byte_block.h"
#include "zel_protected_byte_block.h"
#include "zel_public_key_cryptography_algorithm_identifier.h"

namespace zel::public_key_cryptography {

struct private_key_info;

// Number fields are unsigned big-endian magnitudes: the INTEGER content as encoded when read from DER (a
// leading zero byte included), minimal when computed.
struct public_key {
    byte_block modulus;
    byte_block public_exponent;

    // From a SubjectPublicKeyInfo with the algorithm rsaEncryption (parameters not examined), no unused bits
    // and a bit string that starts with SEQUENCE { INTEGER n, INTEGER e } (bytes behind it are ignored).
    bool read_subject_public_key_info(const x509::subject_public_key_info& info);
};

struct other_prime_info {
    protected_byte_block prime;
    protected_byte_block exponent;
    protected_byte_block coefficient;
};

// The blinding pair of a private key's operation: A = r^e and its partner r^-1 modulo n (Montgomery form), made
// from a fresh random r on first use and after every 32 uses, squared in between (A^2 = (r^2)^e). It belongs to
// the modulus and public exponent it was made for and is made again when they change. It stays scrambled at
// rest, is wiped with the key, is never copied with the key, and its lock serialises the threads that share one
// key.
class private_key_blinding {
public:
    private_key_blinding() = default;
    private_key_blinding(const private_key_blinding&) noexcept {}
    private_key_blinding& operator=(const private_key_blinding&) noexcept { return *this; }

private:
    friend struct blinding_access;

    std::mutex lock_;
    protected_byte_block pair_;  // A then r^-1, the limbs' bytes
    byte_block modulus_;         // the key the pair was made for
    byte_block public_exponent_;
    int32_t uses_ = 0;
};

// An RSA private key in the field order of RSAPrivateKey; it begins with the public key.
struct private_key : public_key {
    protected_byte_block private_exponent;
    protected_byte_block prime1;
    protected_byte_block prime2;
    protected_byte_block exponent1;
    protected_byte_block exponent2;
    protected_byte_block coefficient;
    array<other_prime_info> other_prime_infos;
    mutable private_key_blinding blinding;

    private_key() = default;
    private_key(const private_key&) = default;
    private_key& operator=(const private_key&) = default;
    ~private_key();
    void swap(private_key& other) noexcept;

    // The content of an RSAPrivateKey SEQUENCE. Version 0: exactly the nine INTEGERs. Any other version: they
    // may be followed by one non-empty OtherPrimeInfos SEQUENCE of {prime, exponent, coefficient} SEQUENCEs.
    bool read_der(asn1::bytes_view content);
    // From a PKCS #8 record whose algorithm is rsaEncryption and whose key octets hold an RSAPrivateKey
    // SEQUENCE (bytes behind it ignored).
    bool read_private_key_info(const private_key_info& info);
    // Appends the content of an RSAPrivateKey SEQUENCE: version 0 and the nine INTEGERs, or version 1 with
    // the OtherPrimeInfos of a multi-prime key.
    void write_der(array<unsigned char>& out) const;
    // The public half: rsaEncryption with NULL parameters and the RSAPublicKey SEQUENCE.
    void subject_public_key_info(x509::subject_public_key_info& result) const;
};

namespace rsa {

using public_key = public_key_cryptography::public_key;
using private_key = public_key_cryptography::private_key;

// data := data^e mod n, big-endian, left-padded to the data's length. The caller passes a value below n of
// the modulus length (without its leading zero bytes). Returns the view.
array_ref<unsigned char> public_operation(array_ref<unsigned char> data, const public_key& key);

// data := data^d mod n by the Chinese remainder theorem over every prime of the key, blinded by a random
// r^e and unblinded afterwards; the time taken does not depend on the secret numbers. The result is released
// only when result^e mod n gives the input back: otherwise (a faulty computation or an inconsistent key) the
// data is zero-filled and the result is false.
bool private_operation(array_ref<unsigned char> data, const private_key& key);

}  // namespace rsa

}  // namespace zel::public_key_cryptography
