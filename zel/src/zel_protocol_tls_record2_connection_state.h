#pragma once
// The protection of one epoch of one TLS or DTLS connection: sequence numbers, the MACs and the cipher of
// both directions, filled by key expansion from the negotiated security parameters. seal turns a record in
// TLS form (5-byte header, plaintext fragment) into its wire form in place; open does the reverse and
// leaves the TLS form. Failures come back as fatal alerts and empty the record; nothing is thrown except by
// key expansion for unknown algorithm ids.
//
// Opening a CBC record takes the same MAC work and the same memory pattern whatever its padding was, and
// MACs, tags and padding all fail alike with bad_record_mac. One thread at a time.

#include <cstdint>

#include "zel_array.h"
#include "zel_protocol_tls_mac.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_record2_decryptor.h"
#include "zel_protocol_tls_record2_encryptor.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::record_protection {

namespace transport_kind {
enum : int32_t { tls = 0, dtls = 1 };
}
namespace role {
enum : int32_t { client = 0, server = 1 };
}

// Copies the mac_length (at most 64) bytes at data[start] into out, where start is secret and lies in
// [size - mac_length - 256, size - mac_length]: every byte of that window is read and no branch or index
// depends on start.
void copy_mac(const unsigned char* data, int32_t size, int32_t start, int32_t mac_length, unsigned char* out);

class connection_state {
public:
    // Key expansion for `role` (0 client, 1 server) from the parameters' PRF, master secret and randoms; for
    // DTLS both sequence numbers start at epoch * 2^48. Throws for unknown PRF, MAC or cipher ids.
    connection_state(int32_t role, int32_t transport_kind, protocol_version record_version, int32_t epoch,
                     const security_parameters& parameters);
    connection_state(const connection_state&) = delete;
    connection_state& operator=(const connection_state&) = delete;

    // Protects the record in place: MAC, cipher, the header length and, for DTLS, the 8 bytes of epoch and
    // sequence number behind the version. internal_error once the write sequence is exhausted.
    alert seal(byte_array& record);
    // Opens a record in wire form in place, leaving the 5-byte TLS header and the plaintext. decode_error
    // for inconsistent lengths, internal_error for another DTLS epoch or an exhausted read sequence,
    // bad_record_mac for every padding, MAC and tag failure.
    alert open(byte_array& record);

    int32_t epoch() const noexcept { return epoch_; }
    uint64_t write_sequence() const noexcept { return write_sequence_; }
    uint64_t read_sequence() const noexcept { return read_sequence_; }
    // For tests and the record layer's accounting: start the sequences elsewhere.
    void set_sequences(uint64_t write, uint64_t read) noexcept {
        write_sequence_ = write;
        read_sequence_ = read;
    }

private:
    alert check_mac(byte_array& record, alert decrypted, const decryptor::padding_check& padding);
    uint64_t last_sequence() const noexcept;

    const int32_t transport_kind_;
    const int32_t epoch_;
    bool write_exhausted_ = false;
    bool read_exhausted_ = false;
    uint64_t write_sequence_ = 0;
    uint64_t read_sequence_ = 0;
    mac::holder write_mac_;
    mac::holder read_mac_;
    encryptor::holder encryptor_;
    decryptor::holder decryptor_;
};

}  // namespace zel::protocol::tls::record_protection
