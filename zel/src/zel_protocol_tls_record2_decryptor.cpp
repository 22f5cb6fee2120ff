#include "zel_protocol_tls_record2_decryptor.h"

#include <cstring>
#include <new>

#include "zel_constant_time.h"
#include "zel_crypto_endian.h"
#include "zel_exception.h"

namespace zel::protocol::tls::record_protection::decryptor {

namespace {

using constant_time::mask_less;
using constant_time::mask_zero;

constexpr alert decode_error = alert::fatal(alert_description::decode_error);
constexpr alert bad_record_mac = alert::fatal(alert_description::bad_record_mac);

void set_cipher_key(aes_cbc& mode, array_const_ref<unsigned char> key) {
    if (!mode.cipher().set_decrypt_key(key)) throw_general_exception("Unsupported AES key length");
}
void set_cipher_key(tdea_cbc& mode, array_const_ref<unsigned char> key) {
    if (!mode.cipher().set_decrypt_key(key)) throw_general_exception("Unsupported Triple DES key length");
}

}  // namespace

padding_check check_padding(const unsigned char* data, int32_t size, int32_t mac_length) noexcept {
    const uint32_t pad = data[size - 1];
    // pad + 1 + mac_length <= size
    uint32_t good = ~mask_less(static_cast<uint32_t>(size), pad + 1 + static_cast<uint32_t>(mac_length));
    // Every byte of the last min(256, size) that lies inside the padding must equal pad.
    const int32_t scanned = std::min<int32_t>(256, size);
    for (int32_t i = 0; i < scanned; ++i) {
        const uint32_t inside = ~mask_less(pad, static_cast<uint32_t>(i));  // i <= pad
        const uint32_t differs = ~mask_zero(pad ^ data[size - 1 - i]);
        good &= ~(inside & differs);
    }
    return {static_cast<int32_t>((pad + 1) & good), good};
}

template <class Mode, int KeyBytes>
block_decryptor_<Mode, KeyBytes>::block_decryptor_(protocol_version record_version, array_const_ref<unsigned char> key)
    : explicit_iv_(uses_explicit_iv(record_version)) {
    set_cipher_key(mode_, key);
}

template <class Mode, int KeyBytes>
void block_decryptor_<Mode, KeyBytes>::set_iv(prf::holder& key_block) {
    unsigned char iv[block_bytes];
    key_block.generate({iv, block_bytes});
    mode_.set_chaining_block(iv);
    explicit_bzero(iv, sizeof iv);
}

template <class Mode, int KeyBytes>
alert block_decryptor_<Mode, KeyBytes>::decrypt(uint64_t, byte_array& record, int32_t mac_length,
                                                padding_check& padding) {
    int32_t start = 5;
    if (explicit_iv_) {
        if (record.size() - 5 < block_bytes) return decode_error;
        mode_.set_chaining_block(record.data() + 5);
        start += block_bytes;
    }
    const int32_t size = record.size() - start;
    if (size == 0 || size % block_bytes != 0) return decode_error;
    mode_.decrypt({record.data() + start, size});
    if (explicit_iv_) record.erase(5, block_bytes);
    if (size < mac_length + 1) return bad_record_mac;
    padding = check_padding(record.data() + 5, size, mac_length);
    ZEL_CONSTANT_TIME_PUBLIC(&padding, sizeof padding);
    return alert::none();
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
aead_decryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::aead_decryptor_(
    array_const_ref<unsigned char> key)
    : gcm_(new Mode(key)) {}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
aead_decryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::~aead_decryptor_() {
    explicit_bzero(nonce_, sizeof nonce_);
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
void aead_decryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::set_iv(prf::holder& key_block) {
    key_block.generate({nonce_, FixedBytes});
}

template <class Mode, int KeyBytes, int TagBytes, int FixedBytes, int ExplicitBytes>
alert aead_decryptor_<Mode, KeyBytes, TagBytes, FixedBytes, ExplicitBytes>::decrypt(uint64_t sequence,
                                                                                    byte_array& record, int32_t,
                                                                                    padding_check&) {
    if (record.size() - 5 < ExplicitBytes) return decode_error;
    std::memcpy(nonce_ + FixedBytes, record.data() + 5, ExplicitBytes);
    const int32_t plaintext = record.size() - 5 - ExplicitBytes - TagBytes;
    if (plaintext < 0) return decode_error;
    record[3] = static_cast<unsigned char>(plaintext >> 8);
    record[4] = static_cast<unsigned char>(plaintext);
    unsigned char sequence_bytes[8];
    crypto_detail::store_be64(sequence_bytes, sequence);
    const array_const_ref<unsigned char> additional[2] = {{sequence_bytes, 8}, {record.data(), 5}};
    unsigned char* data = record.data() + 5 + ExplicitBytes;
    if (!gcm_->decrypt({nonce_, FixedBytes + ExplicitBytes}, {data, plaintext}, {data + plaintext, TagBytes},
                       additional, 2))
        return bad_record_mac;
    record.erase(5, ExplicitBytes);
    record.resize(record.size() - TagBytes);
    return alert::none();
}

template class block_decryptor_<aes_cbc, 16>;
template class block_decryptor_<aes_cbc, 32>;
template class block_decryptor_<tdea_cbc, 24>;
template class aead_decryptor_<aes_gcm, 16, 16, 4, 8>;
template class aead_decryptor_<aes_gcm, 32, 16, 4, 8>;

namespace {

template <class Made, int KeyBytes, typename... Args>
abstract_decryptor* replace(abstract_decryptor*& active, void* storage, prf::holder& key_block, Args... args) {
    return replace_keyed<abstract_decryptor, null_decryptor, Made, KeyBytes>(active, storage, key_block, args...);
}

}  // namespace

holder::holder() noexcept : active_(new (storage_) null_decryptor()) {}

void holder::make(protocol_version record_version, uint32_t cipher_id, prf::holder& key_block) {
    switch (cipher_id) {
        case bulk_cipher::null:
            active_->~abstract_decryptor();
            active_ = new (storage_) null_decryptor();
            break;
        case bulk_cipher::des3_ede_cbc:
            active_ = replace<block_decryptor_<tdea_cbc, 24>, 24>(active_, storage_, key_block, record_version);
            break;
        case bulk_cipher::aes_128_cbc:
            active_ = replace<block_decryptor_<aes_cbc, 16>, 16>(active_, storage_, key_block, record_version);
            break;
        case bulk_cipher::aes_256_cbc:
            active_ = replace<block_decryptor_<aes_cbc, 32>, 32>(active_, storage_, key_block, record_version);
            break;
        case bulk_cipher::aes_128_gcm:
            active_ = replace<aead_decryptor_<aes_gcm, 16, 16, 4, 8>, 16>(active_, storage_, key_block);
            break;
        case bulk_cipher::aes_256_gcm:
            active_ = replace<aead_decryptor_<aes_gcm, 32, 16, 4, 8>, 32>(active_, storage_, key_block);
            break;
        default:
            throw_general_exception("Unsupported TLS cipher algorithm");
    }
}

}  // namespace zel::protocol::tls::record_protection::decryptor
