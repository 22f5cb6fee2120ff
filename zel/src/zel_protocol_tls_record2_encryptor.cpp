#include "zel_protocol_tls_record2_encryptor.h"

#include <cstring>
#include <new>

#include "zel_crypto_endian.h"
#include "zel_exception.h"
#include "zel_random_fortuna.h"

namespace zel::protocol::tls::record_protection {

random_block::random_block() { zel::random::fill_secure({bytes, 64}); }
random_block::~random_block() { explicit_bzero(bytes, sizeof bytes); }

namespace encryptor {

namespace {

void set_cipher_key(aes_cbc& mode, array_const_ref<unsigned char> key) {
    if (!mode.cipher().set_key_reversed(key)) throw_general_exception("Unsupported AES key length");
}
void set_cipher_key(tdea_cbc& mode, array_const_ref<unsigned char> key) {
    if (!mode.cipher().set_encrypt_key(key)) throw_general_exception("Unsupported Triple DES key length");
}

}  // namespace

template <class Mode, int KeyBytes>
block_encryptor_<Mode, KeyBytes>::block_encryptor_(protocol_version record_version, uint32_t prf_id,
                                                   array_const_ref<unsigned char> key)
    : explicit_iv_(uses_explicit_iv(record_version)),
      iv_generator_(prf_id, {secret_.bytes, 64}, "iv generator", {seed_.bytes, 64}) {
    explicit_bzero(secret_.bytes, sizeof secret_.bytes);
    set_cipher_key(mode_, key);
}

template <class Mode, int KeyBytes>
void block_encryptor_<Mode, KeyBytes>::set_iv(prf::holder& key_block) {
    unsigned char iv[block_bytes];
    key_block.generate({iv, block_bytes});
    mode_.set_chaining_block(iv);
    explicit_bzero(iv, sizeof iv);
}

template <class Mode, int KeyBytes>
void block_encryptor_<Mode, KeyBytes>::encrypt(uint64_t, byte_array& record) {
    const int32_t n = record.size() - 5;  // fragment and MAC
    const int32_t padding = block_bytes - n % block_bytes;
    record.reserve(record.size() + (explicit_iv_ ? block_bytes : 0) + padding);
    int32_t start = 5;
    if (explicit_iv_) {
        unsigned char iv[block_bytes];
        iv_generator_.generate({iv, block_bytes});
        mode_.set_chaining_block(iv);
        record.replace(5, 0, {iv, block_bytes});
        start += block_bytes;
    }
    const int32_t end = record.size();
    record.resize_uninitialized(end + padding);
    std::memset(record.data() + end, padding - 1, static_cast<size_t>(padding));
    mode_.encrypt({record.data() + start, record.size() - start});
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
aead_encryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::aead_encryptor_(
    array_const_ref<unsigned char> key)
    : gcm_(new Mode(key)) {}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
aead_encryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::~aead_encryptor_() {
    explicit_bzero(nonce_, sizeof nonce_);
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
void aead_encryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::set_iv(prf::holder& key_block) {
    key_block.generate({nonce_, FixedBytes});
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
void aead_encryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::encrypt(uint64_t sequence,
                                                                                   byte_array& record) {
    static_assert(ExplicitBytes == 8);
    crypto_detail::store_be64(nonce_ + FixedBytes, ++counter_);
    unsigned char sequence_bytes[8];
    crypto_detail::store_be64(sequence_bytes, sequence);
    unsigned char header[5];
    std::memcpy(header, record.data(), 5);
    const array_const_ref<unsigned char> additional[2] = {{sequence_bytes, 8}, {header, 5}};

    const int32_t plaintext = record.size() - 5;
    record.reserve(record.size() + ExplicitBytes + TagBytes);
    record.replace(5, 0, {nonce_ + FixedBytes, ExplicitBytes});
    record.resize_uninitialized(record.size() + TagBytes);
    unsigned char* data = record.data() + 5 + ExplicitBytes;
    gcm_->encrypt({nonce_, FixedBytes + ExplicitBytes}, {data, plaintext}, {data + plaintext, TagBytes}, additional, 2);
}

template class block_encryptor_<aes_cbc, 16>;
template class block_encryptor_<aes_cbc, 32>;
template class block_encryptor_<tdea_cbc, 24>;
template class aead_encryptor_<aes_gcm, 16, 16, 4, 8>;
template class aead_encryptor_<aes_gcm, 32, 16, 4, 8>;

namespace {

template <class Made, int KeyBytes, typename... Args>
abstract_encryptor* replace(abstract_encryptor*& active, void* storage, prf::holder& key_block, Args... args) {
    return replace_keyed<abstract_encryptor, null_encryptor, Made, KeyBytes>(active, storage, key_block, args...);
}

}  // namespace

holder::holder() noexcept : active_(new (storage_) null_encryptor()) {}

void holder::make(protocol_version record_version, uint32_t cipher_id, uint32_t prf_id, prf::holder& key_block) {
    switch (cipher_id) {
        case bulk_cipher::null:
            active_->~abstract_encryptor();
            active_ = new (storage_) null_encryptor();
            break;
        case bulk_cipher::des3_ede_cbc:
            active_ = replace<block_encryptor_<tdea_cbc, 24>, 24>(active_, storage_, key_block, record_version, prf_id);
            break;
        case bulk_cipher::aes_128_cbc:
            active_ = replace<block_encryptor_<aes_cbc, 16>, 16>(active_, storage_, key_block, record_version, prf_id);
            break;
        case bulk_cipher::aes_256_cbc:
            active_ = replace<block_encryptor_<aes_cbc, 32>, 32>(active_, storage_, key_block, record_version, prf_id);
            break;
        case bulk_cipher::aes_128_gcm:
            active_ = replace<aead_encryptor_<aes_gcm, 16, 16, 4, 8>, 16>(active_, storage_, key_block);
            break;
        case bulk_cipher::aes_256_gcm:
            active_ = replace<aead_encryptor_<aes_gcm, 32, 16, 4, 8>, 32>(active_, storage_, key_block);
            break;
        default:
            throw_general_exception("Unsupported TLS cipher algorithm");
    }
}

}  // namespace encryptor
}  // namespace zel::protocol::tls::record_protection
