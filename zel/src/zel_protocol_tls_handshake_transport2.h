#pragma once
// The handshake transports between a TLS or DTLS state machine, which thinks in whole messages and flights,
// and the record layer, which moves records. Outgoing, a flight becomes record writes (DTLS: fragmented to
// at most 1212 bytes of handshake data per record, kept and retransmitted on a doubling timer until the
// peer answers). Incoming, handshake and change_cipher_spec records become whole messages, handed up in
// groups the state machine can act on at once (DTLS: reassembled by message_seq within a window of five).
//
// A handshake message body may be at most 64 KiB, a Certificate body 256 KiB; bodies are stored as their
// bytes arrive, never sized by a declared length alone. DTLS skips fragments of larger messages; TLS stops
// taking input and sets the channel's `received_alert` to a fatal decode_error for the state machine to send.
//
// Everything runs on the thread of the loop that owns the channel; the retransmission timer is a delayed
// message on that loop.

#include <cstdint>
#include <new>

#include "zel_array.h"
#include "zel_inbox.h"
#include "zel_message.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_record2.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::handshake::transport2 {

// A record as the record layer takes and delivers it: epoch, content type, fragment.
using record = record2::record;

inline constexpr int32_t client_role = 0;
inline constexpr int32_t server_role = 1;

// The largest body accepted for a handshake message of `type`.
inline constexpr uint32_t max_message_body = 64 * 1024;
inline constexpr uint32_t max_certificate_body = 256 * 1024;
uint32_t max_body_length(uint8_t type) noexcept;

// The shape of the group to hand up next: the number of complete messages taken from the front and where the
// held change_cipher_spec goes among them (-1: not taken). Nothing to hand up when both are zero / -1.
struct group_shape {
    int32_t messages = 0;
    int32_t change_cipher_spec_at = -1;

    bool empty() const noexcept { return messages == 0 && change_cipher_spec_at < 0; }
};

// The grouping rule: `types` are the handshake types of the complete messages held, in order (at most five).
group_shape deliverable_kinds(const uint8_t* types, int32_t count, bool change_cipher_spec_held, int32_t role) noexcept;

class channel;

class abstract_transport : public noncopyable {
public:
    virtual ~abstract_transport();
    // A handshake starts: queues and reassembly state are emptied.
    virtual void start_handshake() = 0;
    // An application-data record was accepted: the peer has our last flight.
    virtual void application_data_received() = 0;
    // The connection went back to its initial state.
    virtual void reset() = 0;
};

// Shared by the state machine, its transport and the record layer. The state machine points `groups` at its
// inbox of incoming message groups and `record_writes` at the record layer's outgoing inbox, then pushes
// flights onto `outgoing_flights` and the handshake and change_cipher_spec records it opened onto
// `incoming_records`, notifying each inbox after pushing. Not movable: the transport's callbacks refer to it.
class channel : public noncopyable {
public:
    // role: client_role or server_role; datagram 1 selects DTLS. The DTLS timer posts through a copy of
    // `owner` (same dispatcher).
    channel(int32_t role, int32_t datagram, const zel::message::source& owner);
    ~channel();

    zel::inbox<flight>* groups = nullptr;
    // Its end-of-data flag (no more output) is passed on to `record_writes` with each TLS flight.
    zel::inbox<flight> outgoing_flights;
    // Its end-of-data flag (the peer's input ended) is copied to `groups` with each TLS delivery.
    zel::inbox<record> incoming_records;
    zel::inbox<record>* record_writes = nullptr;
    // A fatal alert the transport raised on received data ({255, 255}: none); input stops once it is set.
    alert received_alert = alert::none();

    abstract_transport& transport() noexcept { return *transport_; }

private:
    static constexpr std::size_t storage_size = 1024;
    alignas(std::max_align_t) unsigned char storage_[storage_size];
    abstract_transport* transport_ = nullptr;
};

}  // namespace zel::protocol::tls::handshake::transport2
