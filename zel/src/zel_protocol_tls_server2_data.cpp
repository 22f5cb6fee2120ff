// The TLS server's own part of the data path: DTLS records of the next epoch that arrive before the keys
// to open them. The rest is the shared connection core's.

#include "zel_protocol_tls_server2_impl.h"

namespace zel::protocol::tls {

namespace {

// Kept for one handshake at most; a client's Finished record is a few dozen bytes.
constexpr int32_t max_next_epoch_bytes = 4096;
constexpr int32_t dtls_record_header = 13;

}  // namespace

void server2::impl::keep_next_epoch_records(const byte_array& datagram) {
    const int32_t next_epoch = record_layer.epoch() + 1;
    for (int32_t at = 0; datagram.size() - at >= dtls_record_header;) {
        const unsigned char* r = datagram.data() + at;
        const int32_t size = dtls_record_header + (r[11] << 8 | r[12]);
        if (size > datagram.size() - at) break;
        if ((r[3] << 8 | r[4]) == next_epoch && handshake->next_epoch_records.size() + size <= max_next_epoch_bytes) {
            handshake->next_epoch_records.append(array_const_ref<unsigned char>(r, size));
        }
        at += size;
    }
}

void server2::impl::replay_next_epoch_records() {
    handshake->keys_installed = true;
    if (handshake->next_epoch_records.empty()) return;
    record_layer.incoming.push(std::move(handshake->next_epoch_records));
    handshake->next_epoch_records.clear();
    record_layer.incoming.notify();
}

void server2::impl::network_input_arriving() {
    if (kind == dtls && state == waiting_for_client_finished && handshake && !handshake->keys_installed) {
        for (int32_t i = 0; i < network_incoming.size(); ++i) keep_next_epoch_records(network_incoming[i]);
    }
}

}  // namespace zel::protocol::tls
