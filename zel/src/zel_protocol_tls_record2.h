#pragma once
// The record layer of one TLS or DTLS connection, client or server. Outgoing, it turns {epoch, content type,
// fragment} writes into protected records in wire form; incoming, it cuts the received byte stream (TLS) or
// datagrams (DTLS) into records, opens them and hands {epoch, content type, fragment} upward. It owns the
// connection states of the current, the pending and (DTLS) the previous epoch and switches epochs at
// ChangeCipherSpec in both directions.
//
// All traffic goes through inboxes: the layer owns `outgoing` (writes to send) and `incoming` (received
// chunks or datagrams) and pushes into the owner's `record_inbox` (opened records) and `record_output`
// (sealed records, one per item), which the owner points at its own inboxes before start. A write longer
// than 16384 bytes becomes several records of the same epoch and content type.
//
// TLS failures are fatal: one alert goes out unless the output has ended, an entry lands on `errors` and
// the layer enters `failed`. DTLS drops bad datagrams and records silently. Every state change posts the
// message armed in `state_notification`. The layer belongs to its owner's loop thread; nothing is locked.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_error.h"
#include "zel_inbox.h"
#include "zel_message.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_record2_connection_state.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls {

class record2 {
public:
    using connection_state = record_protection::connection_state;

    // An opened record or a write to send.
    struct record {
        int32_t epoch = 0;
        uint8_t content_type = 0;
        byte_array fragment;
    };

    enum state_type : int32_t { closed = 0, open = 1, failed = 2 };

    static constexpr int32_t max_fragment = 16384;
    // Whole records, header included: a protected fragment may reach 16384 + 2048 bytes.
    static constexpr int32_t max_tls_record = 5 + 18432;
    static constexpr int32_t max_dtls_record = 13 + 18432;

    // role: record_protection::role::client or server; transport kind: record_protection::transport_kind.
    record2(int32_t role, int32_t transport_kind, zel::shared_ptr<message::dispatcher> dispatcher = {});
    ~record2();
    record2(const record2&) = delete;
    record2& operator=(const record2&) = delete;

    // Only in state closed: both versions set, the null state of the current epoch made, state open.
    void start(protocol_version initial_version, protocol_version maximum_version);
    // Cancels the state notification, then returns to closed: inboxes, versions, errors, epochs and the
    // stream buffer are cleared and every connection state destroyed.
    void close();
    // Only in state open: the negotiated version, required on every incoming header from now on.
    void set_version(protocol_version version);
    // Only in state open: key expansion for the next epoch. When a TLS ChangeCipherSpec already arrived,
    // incoming records are opened with the new state at once.
    void set_pending_security_parameters(const security_parameters& parameters);

    // The epoch outgoing writes are tagged with: N + 1 after this side's ChangeCipherSpec, else N.
    int32_t write_epoch() const noexcept;
    int32_t epoch() const noexcept { return epoch_; }
    int32_t state() const noexcept { return state_; }
    protocol_version record_version() const noexcept { return record_version_; }
    bool version_fixed() const noexcept { return version_fixed_; }
    const error_stack& errors() const noexcept { return errors_; }

    inbox<record>* record_inbox = nullptr;
    inbox<record> outgoing;
    inbox<byte_array> incoming;
    inbox<byte_array>* record_output = nullptr;
    message::holder state_notification;

private:
    connection_state* state_for_epoch(int32_t epoch) const noexcept;
    void process_outgoing();
    void process_tls_incoming();
    void process_dtls_incoming();
    bool accepts_version(protocol_version version) const noexcept;
    // Opens a cut record; on success hands it to the record inbox.
    alert open_record(connection_state& state, byte_array&& bytes, int32_t epoch);
    void switch_write();
    void switch_read();
    void advance_epoch_when_switched();
    void fail(alert a, const location& where, string&& note);
    void set_state(state_type s);
    void notify_output(bool added);

    const int32_t role_;
    const int32_t transport_kind_;
    protocol_version maximum_version_;
    protocol_version record_version_;
    bool version_fixed_ = false;
    state_type state_ = closed;
    error_stack errors_;
    int32_t epoch_ = 0;
    byte_array stream_;
    auto_ptr<connection_state> previous_;
    auto_ptr<connection_state> current_;
    auto_ptr<connection_state> pending_;
    connection_state* write_state_ = nullptr;
    connection_state* read_state_ = nullptr;
    bool alert_added_ = false;
    bool records_added_ = false;
};

}  // namespace zel::protocol::tls
