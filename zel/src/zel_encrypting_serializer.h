#pragma once
// Stream layers that encipher or decipher bytes on their way through with AES in counter mode (NIST SP
// 800-38A), positioned by the stream offset: the enciphered bytes have exactly the length and offsets of
// the plain ones, so they can be written, read and seeked like plain data. No header and no tag: a wrong
// key yields wrong bytes without an error.
//
// The byte at stream offset P is XORed with byte P mod 16 of AES(key, N || P div 16), N being an 8-byte
// nonce and P div 16 a big-endian 64-bit block number. A keystream must never cover two different
// contents: whoever stores a new version of an object under a long-lived key (a store key) gives that
// version a fresh nonce (encryption_nonce::generate) and keeps it beside the object, to read it back with
// the same nonce. The zero nonce is the format of data written before nonces existed, and of transfers
// whose key is made for one content only (a fresh key per attachment); readers of such data pass no
// nonce. Overwriting bytes in place reuses their keystream: rewrite a changed object under a new nonce.
//
// The layers are used through their wrappers (serializer2 / deserializer2), which own them; each owns its
// inner stream. One thread uses a layer at a time. Key schedule, counter, keystream and scratch are wiped
// when they are no longer needed.

#include <cstdint>

#include "zel_aes.h"
#include "zel_array.h"
#include "zel_fixed_byte_array.h"
#include "zel_stream.h"

namespace zel {

// The upper 8 bytes of the initial counter block.
struct encryption_nonce {
    unsigned char bytes[8] = {};

    // 8 bytes from the secure random generator.
    static encryption_nonce generate();
};

// A key of 16, 24 or 32 bytes from the secure random generator; another size raises
// zel::general_exception "!is_valid_key_size(key_size)". A caller that thinks in bits divides by 8 first.
fixed_byte_array<32> generate_encryption_key(int32_t key_size);

namespace hidden {

class encrypting_serializer_common {
public:
    encrypting_serializer_common(const encrypting_serializer_common&) = delete;
    encrypting_serializer_common& operator=(const encrypting_serializer_common&) = delete;

    // Places the keystream at stream offset `position`.
    void resync(int64_t position);
    // XORs the bytes with the next keystream bytes, in place.
    void apply_keystream(array_ref<unsigned char> bytes);

protected:
    // A key of another size than 16, 24 or 32 bytes raises "!is_valid_key_size(key_size)" before anything
    // is expanded.
    encrypting_serializer_common(array_const_ref<unsigned char> key, const encryption_nonce& nonce);
    encrypting_serializer_common(encrypting_serializer_common&& other) noexcept;
    ~encrypting_serializer_common();

private:
    unsigned char nonce_[8];
    unsigned char counter_[16];
    unsigned char keystream_[16];
    int32_t keystream_left_ = 0;  // unused bytes at the end of keystream_; 0 forces a new block
    aes_optimized2 aes_;
};

// The seekable face and position keeping shared by the writers and the readers over an inner stream of
// type Inner (serializer2 or deserializer2).
template <class Inner>
class cipher_stream : public encrypting_serializer_common, public zel::seekable {
public:
    cipher_stream(cipher_stream&&) noexcept = default;

    zel::seekable* seekable() { return inner_ && inner_->seekable() ? this : nullptr; }
    // The inner stream's answer; a present 0 without an inner stream.
    optional<int64_t> remaining();

    int64_t seek_set(int64_t position) override;
    int64_t seek_relative(int64_t offset) override;
    int64_t seek_end(int64_t offset) override;

    int64_t position() const { return position_; }

protected:
    // Takes over the inner stream's current position and places the keystream there.
    cipher_stream(Inner inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce);

    int64_t moved_to(int64_t position);

    int64_t position_ = 0;
    Inner inner_;
};

extern template class cipher_stream<serializer2>;
extern template class cipher_stream<deserializer2>;

// The shared code of the two writers: bytes written in are transformed and written on.
class cipher_writer : public cipher_stream<serializer2> {
public:
    cipher_writer(cipher_writer&&) noexcept = default;

    int32_t write(array_const_ref<unsigned char> bytes);

protected:
    cipher_writer(serializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce)
        : cipher_stream(std::move(inner), key, nonce) {}

private:
    byte_array scratch_;  // grows, never shrinks; released blocks are wiped
};

// The shared code of the two readers: bytes read from the inner stream are transformed in the caller's view.
class cipher_reader : public cipher_stream<deserializer2> {
public:
    cipher_reader(cipher_reader&&) noexcept = default;

    int32_t read(array_ref<unsigned char> bytes);

protected:
    cipher_reader(deserializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce)
        : cipher_stream(std::move(inner), key, nonce) {}
};

}  // namespace hidden

// Plain bytes written in, enciphered bytes written on. Always under a nonce: this is the writer of stored
// objects, whose keys outlive one content.
class encrypting_serializer final : public hidden::cipher_writer {
public:
    encrypting_serializer(serializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce)
        : cipher_writer(std::move(inner), key, nonce) {}
    static serializer2 wrap(serializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce);
};

// Enciphered bytes written in, plain bytes written on.
class decrypting_serializer final : public hidden::cipher_writer {
public:
    decrypting_serializer(serializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce = {})
        : cipher_writer(std::move(inner), key, nonce) {}
    static serializer2 wrap(serializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce = {});
};

// Plain bytes read from the inner stream, enciphered bytes delivered (an upload under a key of its own).
class encrypting_deserializer final : public hidden::cipher_reader {
public:
    encrypting_deserializer(deserializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce = {})
        : cipher_reader(std::move(inner), key, nonce) {}
    static deserializer2 wrap(deserializer2 inner, array_const_ref<unsigned char> key,
                              const encryption_nonce& nonce = {});
};

// Enciphered bytes read from the inner stream, plain bytes delivered.
class decrypting_deserializer final : public hidden::cipher_reader {
public:
    decrypting_deserializer(deserializer2 inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce = {})
        : cipher_reader(std::move(inner), key, nonce) {}
    static deserializer2 wrap(deserializer2 inner, array_const_ref<unsigned char> key,
                              const encryption_nonce& nonce = {});
};

}  // namespace zel
