#pragma once
// Stand-ins for the security parameters, the handshake log and the PRF until the connection-state facility
// lands; removed then.

#include <cstdint>

#include "zel_array.h"
#include "zel_hash_computer.h"

namespace zel::protocol::tls {

struct security_parameters {
    uint32_t key_exchange = 0;
    uint32_t cipher = 0;
    uint32_t mac = 0;
    uint32_t prf = 0;
    uint8_t compression_method = 0;
    unsigned char client_random[32] = {};
    unsigned char server_random[32] = {};
    unsigned char master_secret[48] = {};

    void client_server_randoms(unsigned char out[64]) const noexcept;
};

class handshake_messages {
public:
    struct entry {
        uint16_t message_seq = 0;
        byte_array bytes;
    };
    explicit handshake_messages(bool datagram) : datagram_(datagram) {}
    void append(uint16_t message_seq, array_const_ref<unsigned char> message);
    void hash_into(hash::computer& computer) const;

private:
    bool datagram_;
    array<entry> entries_;
};

namespace prf {
// Fills out with PRF(secret, label, seed) of the PRF id (1 legacy, 2 SHA-256, 3 SHA-384).
void generate(uint32_t prf_id, array_const_ref<unsigned char> secret, array_const_ref<char> label,
              array_const_ref<unsigned char> seed, array_ref<unsigned char> out);
}  // namespace prf

}  // namespace zel::protocol::tls
