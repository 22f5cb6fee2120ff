#include "zel_encrypting_serializer.h"

#include <strings.h>

#include <cstring>

#include "zel_exception.h"
#include "zel_random_fortuna.h"

namespace zel {

namespace {

bool is_valid_key_size(int32_t key_size) { return key_size == 16 || key_size == 24 || key_size == 32; }

// Adds 1 to the 16-byte block as one big-endian number.
void increment(unsigned char* block) {
    for (int i = 15; i >= 0; --i)
        if (++block[i] != 0) break;
}

}  // namespace

encryption_nonce encryption_nonce::generate() {
    encryption_nonce n;
    random::fill_secure(array_ref<unsigned char>(n.bytes, sizeof n.bytes));
    return n;
}

fixed_byte_array<32> generate_encryption_key(int32_t key_size) {
    throw_general_exception_if(!is_valid_key_size(key_size), "!is_valid_key_size(key_size)");
    unsigned char bytes[32];
    random::fill_secure(array_ref<unsigned char>(bytes, key_size));
    fixed_byte_array<32> key;
    key.append(array_const_ref<unsigned char>(bytes, key_size));
    explicit_bzero(bytes, sizeof bytes);
    return key;
}

namespace hidden {

encrypting_serializer_common::encrypting_serializer_common(array_const_ref<unsigned char> key,
                                                           const encryption_nonce& nonce)
    : counter_{}, keystream_{} {
    throw_general_exception_if(!is_valid_key_size(key.size()), "!is_valid_key_size(key_size)");
    std::memcpy(nonce_, nonce.bytes, sizeof nonce_);
    std::memcpy(counter_, nonce_, sizeof nonce_);
    if (!aes_.set_key_reversed(key)) throw_general_exception("!is_valid_key_size(key_size)");
}

encrypting_serializer_common::encrypting_serializer_common(encrypting_serializer_common&& other) noexcept
    : keystream_left_(other.keystream_left_), aes_(other.aes_) {
    std::memcpy(nonce_, other.nonce_, sizeof nonce_);
    std::memcpy(counter_, other.counter_, sizeof counter_);
    std::memcpy(keystream_, other.keystream_, sizeof keystream_);
}

encrypting_serializer_common::~encrypting_serializer_common() {
    explicit_bzero(nonce_, sizeof nonce_);
    explicit_bzero(counter_, sizeof counter_);
    explicit_bzero(keystream_, sizeof keystream_);
    keystream_left_ = 0;
}

void encrypting_serializer_common::resync(int64_t position) {
    const uint64_t block = static_cast<uint64_t>(position) / 16;
    std::memcpy(counter_, nonce_, sizeof nonce_);
    for (int i = 0; i < 8; ++i) counter_[15 - i] = static_cast<unsigned char>(block >> (8 * i));
    keystream_left_ = 0;
    const int32_t skip = static_cast<int32_t>(static_cast<uint64_t>(position) % 16);
    if (skip != 0) {
        unsigned char discard[16] = {};
        apply_keystream(array_ref<unsigned char>(discard, skip));
        explicit_bzero(discard, sizeof discard);
    }
}

void encrypting_serializer_common::apply_keystream(array_ref<unsigned char> bytes) {
    unsigned char* p = bytes.data();
    int32_t left = bytes.size();
    while (left > 0) {
        if (keystream_left_ == 0) {
            std::memcpy(keystream_, counter_, 16);
            aes_.encrypt_block(keystream_);
            increment(counter_);
            keystream_left_ = 16;
        }
        const unsigned char* k = keystream_ + (16 - keystream_left_);
        const int32_t n = keystream_left_ < left ? keystream_left_ : left;
        for (int32_t i = 0; i < n; ++i) p[i] ^= k[i];
        p += n;
        left -= n;
        keystream_left_ -= n;
    }
}

// ---- both directions ------------------------------------------------------------------------------

template <class Inner>
cipher_stream<Inner>::cipher_stream(Inner inner, array_const_ref<unsigned char> key, const encryption_nonce& nonce)
    : encrypting_serializer_common(key, nonce), inner_(std::move(inner)) {
    zel::seekable* face = inner_ ? inner_->seekable() : nullptr;
    position_ = face != nullptr ? face->seek_relative(0) : 0;
    if (position_ != 0) resync(position_);
}

template <class Inner>
optional<int64_t> cipher_stream<Inner>::remaining() {
    return inner_ ? inner_->remaining() : optional<int64_t>(0);
}

template <class Inner>
int64_t cipher_stream<Inner>::moved_to(int64_t position) {
    if (position != position_) {
        position_ = position;
        resync(position_);
    }
    return position_;
}

template <class Inner>
int64_t cipher_stream<Inner>::seek_set(int64_t position) {
    return moved_to(inner_->seekable()->seek_set(position));
}
template <class Inner>
int64_t cipher_stream<Inner>::seek_relative(int64_t offset) {
    return moved_to(inner_->seekable()->seek_relative(offset));
}
template <class Inner>
int64_t cipher_stream<Inner>::seek_end(int64_t offset) {
    return moved_to(inner_->seekable()->seek_end(offset));
}

template class cipher_stream<serializer2>;
template class cipher_stream<deserializer2>;

// ---- writers ---------------------------------------------------------------------------------------

int32_t cipher_writer::write(array_const_ref<unsigned char> bytes) {
    const int32_t n = bytes.size();
    if (scratch_.size() < n) scratch_.resize(n);
    if (n > 0) std::memcpy(scratch_.data(), bytes.data(), static_cast<size_t>(n));
    apply_keystream(array_ref<unsigned char>(scratch_.data(), n));
    const int32_t written = inner_ ? inner_->write(array_const_ref<unsigned char>(scratch_.data(), n)) : 0;
    if (n > 0) explicit_bzero(scratch_.data(), static_cast<size_t>(n));
    position_ += written > 0 ? written : 0;
    if (written < n) resync(position_);
    return written;
}

// ---- readers ---------------------------------------------------------------------------------------

int32_t cipher_reader::read(array_ref<unsigned char> bytes) {
    const int32_t count = inner_ ? inner_->read(bytes) : 0;
    if (count > 0) {
        position_ += count;
        apply_keystream(array_ref<unsigned char>(bytes.data(), count));
    }
    return count;
}

}  // namespace hidden

// ---- wrappers --------------------------------------------------------------------------------------

serializer2 encrypting_serializer::wrap(serializer2 inner, array_const_ref<unsigned char> key,
                                        const encryption_nonce& nonce) {
    return serializer2(auto_ptr<serializer>(
        new serializer2::model<encrypting_serializer>(encrypting_serializer(std::move(inner), key, nonce))));
}

serializer2 decrypting_serializer::wrap(serializer2 inner, array_const_ref<unsigned char> key,
                                        const encryption_nonce& nonce) {
    return serializer2(auto_ptr<serializer>(
        new serializer2::model<decrypting_serializer>(decrypting_serializer(std::move(inner), key, nonce))));
}

deserializer2 encrypting_deserializer::wrap(deserializer2 inner, array_const_ref<unsigned char> key,
                                            const encryption_nonce& nonce) {
    return deserializer2(auto_ptr<deserializer>(
        new deserializer2::model<encrypting_deserializer>(encrypting_deserializer(std::move(inner), key, nonce))));
}

deserializer2 decrypting_deserializer::wrap(deserializer2 inner, array_const_ref<unsigned char> key,
                                            const encryption_nonce& nonce) {
    return deserializer2(auto_ptr<deserializer>(
        new deserializer2::model<decrypting_deserializer>(decrypting_deserializer(std::move(inner), key, nonce))));
}

}  // namespace zel
