#include "zel_protocol_tls_record2_connection_state.h"

#include <cstring>

#include "zel_bytes.h"
#include "zel_constant_time.h"
#include "zel_crypto_endian.h"

namespace zel::protocol::tls::record_protection {

namespace {

using constant_time::mask_equal;
using constant_time::mask_less;

constexpr alert decode_error = alert::fatal(alert_description::decode_error);
constexpr alert bad_record_mac = alert::fatal(alert_description::bad_record_mac);
constexpr alert internal_error = alert::fatal(alert_description::internal_error);

void write_length(byte_array& record, int32_t length) noexcept {
    record[3] = static_cast<unsigned char>(length >> 8);
    record[4] = static_cast<unsigned char>(length);
}

int32_t read_length(const unsigned char* at) noexcept { return at[0] << 8 | at[1]; }

}  // namespace

void copy_mac(const unsigned char* data, int32_t size, int32_t start, int32_t mac_length, unsigned char* out) {
    unsigned char rotated[64] = {};
    const int32_t window = std::max<int32_t>(0, size - mac_length - 256);
    const auto end = static_cast<uint32_t>(start + mac_length);
    uint32_t in_mac = 0;
    uint32_t rotate_offset = 0;
    uint32_t j = 0;
    for (int32_t i = window; i < size; ++i) {
        const uint32_t started = mask_equal(static_cast<uint32_t>(i), static_cast<uint32_t>(start));
        in_mac |= started;
        in_mac &= mask_less(static_cast<uint32_t>(i), end);
        rotate_offset |= j & started;
        rotated[j] |= static_cast<unsigned char>(data[i] & in_mac);
        ++j;
        j &= mask_less(j, static_cast<uint32_t>(mac_length));
    }
    // out[i] = rotated[(i + rotate_offset) mod mac_length], reading every byte of rotated each time.
    for (int32_t i = 0; i < mac_length; ++i) {
        uint32_t index = rotate_offset + static_cast<uint32_t>(i);
        index -= static_cast<uint32_t>(mac_length) & ~mask_less(index, static_cast<uint32_t>(mac_length));
        unsigned char b = 0;
        for (int32_t k = 0; k < mac_length; ++k)
            b |= static_cast<unsigned char>(rotated[k] & mask_equal(static_cast<uint32_t>(k), index));
        out[i] = b;
    }
    explicit_bzero(rotated, sizeof rotated);
}

connection_state::connection_state(int32_t role, int32_t transport_kind, protocol_version record_version, int32_t epoch,
                                   const security_parameters& parameters)
    : transport_kind_(transport_kind), epoch_(epoch) {
    if (transport_kind == transport_kind::dtls) {
        write_sequence_ = read_sequence_ = static_cast<uint64_t>(static_cast<uint16_t>(epoch)) << 48;
    }
    unsigned char seed[64];
    parameters.server_client_randoms(seed);
    prf::holder key_block(parameters.prf, {parameters.master_secret, 48}, "key expansion", {seed, 64});
    if (role == role::client) {
        write_mac_.select(parameters.mac, key_block);
        read_mac_.select(parameters.mac, key_block);
        encryptor_.make(record_version, parameters.bulk_cipher, parameters.prf, key_block);
        decryptor_.make(record_version, parameters.bulk_cipher, key_block);
        encryptor_->set_iv(key_block);
        decryptor_->set_iv(key_block);
    } else {
        read_mac_.select(parameters.mac, key_block);
        write_mac_.select(parameters.mac, key_block);
        decryptor_.make(record_version, parameters.bulk_cipher, key_block);
        encryptor_.make(record_version, parameters.bulk_cipher, parameters.prf, key_block);
        decryptor_->set_iv(key_block);
        encryptor_->set_iv(key_block);
    }
}

uint64_t connection_state::last_sequence() const noexcept {
    return transport_kind_ == transport_kind::dtls ? (write_sequence_ | 0xFFFFFFFFFFFFull) : ~uint64_t{0};
}

alert connection_state::seal(byte_array& record) {
    if (write_exhausted_) {
        record.clear();
        return internal_error;
    }
    // One reservation for everything sealing adds: explicit IV, MAC, padding, tag and the DTLS fields.
    record.reserve(record.size() + 16 + 48 + 16 + 16 + 8);
    unsigned char sequence[8];
    crypto_detail::store_be64(sequence, write_sequence_);
    mac::computer& mac = *write_mac_;
    if (mac.mac_length != 0) {
        mac.update({sequence, 8});
        mac.update(record);
        mac.finish();
        record.append(mac.mac());
    }
    encryptor_->encrypt(write_sequence_, record);
    write_length(record, record.size() - 5);
    if (transport_kind_ == transport_kind::dtls) record.replace(3, 0, {sequence, 8});

    if (write_sequence_ == last_sequence())
        write_exhausted_ = true;
    else
        ++write_sequence_;
    return alert::none();
}

alert connection_state::open(byte_array& record) {
    alert result = alert::none();
    if (read_exhausted_) {
        result = internal_error;
    } else if (transport_kind_ == transport_kind::dtls) {
        if (record.size() <= 12 || record.size() != 13 + read_length(record.data() + 11)) {
            result = decode_error;
        } else if (read_length(record.data() + 3) != static_cast<uint16_t>(epoch_)) {
            result = internal_error;
        } else {
            read_sequence_ = crypto_detail::load_be64(record.data() + 3);
            record.erase(3, 8);
        }
    }
    if (result.is_none() && (record.size() <= 4 || record.size() != 5 + read_length(record.data() + 3)))
        result = decode_error;
    if (!result.is_none()) {
        record.clear();
        return result;
    }

    decryptor::padding_check padding;
    const alert decrypted = decryptor_->decrypt(read_sequence_, record, read_mac_->mac_length, padding);
    result = check_mac(record, decrypted, padding);

    if (transport_kind_ == transport_kind::tls) {
        if (read_sequence_ == ~uint64_t{0})
            read_exhausted_ = true;
        else
            ++read_sequence_;
    }
    if (!result.is_none()) record.clear();
    return result;
}

alert connection_state::check_mac(byte_array& record, alert decrypted, const decryptor::padding_check& padding) {
    mac::computer& mac = *read_mac_;
    const int32_t mac_length = mac.mac_length;
    // Decryptor alerts depend on public lengths and tags only.
    if (mac_length == 0 || !decrypted.is_none()) return decrypted;
    const int32_t size = record.size() - 5;
    if (size < mac_length) return decode_error;

    // Content length and the MAC position depend on the (secret) padding; the work below does not.
    const int32_t longest = size - mac_length;
    const int32_t content = longest - padding.length;
    write_length(record, content);
    unsigned char sequence[8];
    crypto_detail::store_be64(sequence, read_sequence_);
    mac.update({sequence, 8});
    mac.update({record.data(), 5 + content});
    mac.finish();
    // Bring the hash work up to that of the longest possible content.
    const int32_t extra = mac.inner_compressions(13 + longest) - mac.inner_compressions(13 + content);
    static const unsigned char dummy[128] = {};
    for (int32_t i = 0; i < extra; ++i) mac.update({dummy, mac.hash_block_bytes});
    mac.restart();

    unsigned char received[48];
    copy_mac(record.data() + 5, size, content, mac_length, received);
    const bool equal = bytes::constant_time_equals(mac.mac(), {received, mac_length});
    explicit_bzero(received, sizeof received);
    const uint32_t good = padding.good & (0u - static_cast<uint32_t>(equal));
    ZEL_CONSTANT_TIME_PUBLIC(&good, sizeof good);
    if (good != ~0u) return bad_record_mac;
    record.resize(5 + content);
    return alert::none();
}

}  // namespace zel::protocol::tls::record_protection
