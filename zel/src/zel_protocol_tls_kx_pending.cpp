#include "zel_protocol_tls_kx_pending.h"

#include <cstring>

#include "zel_hash_hmac.h"

namespace zel::protocol::tls {

void security_parameters::client_server_randoms(unsigned char out[64]) const noexcept {
    std::memcpy(out, client_random, 32);
    std::memcpy(out + 32, server_random, 32);
}

void handshake_messages::append(uint16_t message_seq, array_const_ref<unsigned char> message) {
    entry e;
    e.message_seq = message_seq;
    e.bytes.append(message);
    entries_.push_back(std::move(e));
}

void handshake_messages::hash_into(hash::computer& computer) const {
    for (const entry& e : entries_) {
        if (!datagram_ || e.bytes.size() < 4) {
            computer.put(e.bytes);
            continue;
        }
        const unsigned char* b = e.bytes.data();
        const unsigned char fragment[8] = {static_cast<unsigned char>(e.message_seq >> 8),
                                           static_cast<unsigned char>(e.message_seq),
                                           0,
                                           0,
                                           0,
                                           b[1],
                                           b[2],
                                           b[3]};
        computer.put(array_const_ref<unsigned char>(b, 4));
        computer.put(array_const_ref<unsigned char>(fragment, 8));
        computer.put(array_const_ref<unsigned char>(b + 4, e.bytes.size() - 4));
    }
}

namespace prf {
namespace {

template <class H>
void p_hash(array_const_ref<unsigned char> secret, array_const_ref<unsigned char> text, array_ref<unsigned char> out,
            bool xor_into) {
    hash::hmac<H> mac(secret);
    typename H::digest a, block;
    mac.put(text).finish(a);
    int32_t done = 0;
    while (done < out.size()) {
        mac.put(a.data(), H::digest_bytes).put(text).finish(block);
        for (int32_t i = 0; i < H::digest_bytes && done < out.size(); ++i, ++done)
            out[done] = xor_into ? static_cast<unsigned char>(out[done] ^ block[i]) : block[i];
        mac.put(a.data(), H::digest_bytes).finish(a);
    }
}

}  // namespace

void generate(uint32_t prf_id, array_const_ref<unsigned char> secret, array_const_ref<char> label,
              array_const_ref<unsigned char> seed, array_ref<unsigned char> out) {
    array<unsigned char> text;
    text.append(array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(label.data()), label.size()));
    text.append(seed);
    if (prf_id == 1) {
        const int32_t half = (secret.size() + 1) / 2;
        std::memset(out.data(), 0, out.size());
        p_hash<hash::md5::computer_optimized>(array_const_ref<unsigned char>(secret.data(), half), text, out, true);
        p_hash<hash::sha1::computer_optimized>(array_const_ref<unsigned char>(secret.data() + secret.size() / 2, half),
                                               text, out, true);
    } else if (prf_id == 3) {
        p_hash<hash::sha384::computer_optimized>(secret, text, out, false);
    } else {
        p_hash<hash::sha256::computer_optimized>(secret, text, out, false);
    }
}

}  // namespace prf

}  // namespace zel::protocol::tls
