#include "zel_protocol_tls_record2.h"

#include <cstring>
#include <utility>

namespace zel::protocol::tls {

namespace {

constexpr int32_t tls_header = 5;
constexpr int32_t dtls_header = 13;

int32_t read_u16(const unsigned char* at) noexcept { return at[0] << 8 | at[1]; }

}  // namespace

record2::record2(int32_t role, int32_t transport_kind, zel::shared_ptr<message::dispatcher> dispatcher)
    : state_notification(std::move(dispatcher)), role_(role), transport_kind_(transport_kind) {
    outgoing.set_callback([this] { process_outgoing(); });
    if (transport_kind_ == record_protection::transport_kind::dtls)
        incoming.set_callback([this] { process_dtls_incoming(); });
    else
        incoming.set_callback([this] { process_tls_incoming(); });
}

record2::~record2() { state_notification.reset(); }

void record2::start(protocol_version initial_version, protocol_version maximum_version) {
    if (state_ != closed) return;
    record_version_ = initial_version;
    maximum_version_ = maximum_version;
    version_fixed_ = false;
    security_parameters null_parameters;
    null_parameters.set_algorithms({key_exchange::null, bulk_cipher::null, mac_algorithm::none, prf_algorithm::legacy});
    current_.reset(new connection_state(role_, transport_kind_, record_version_, epoch_, null_parameters));
    read_state_ = write_state_ = current_.get();
    set_state(open);
}

void record2::close() {
    state_notification.reset();
    set_state(closed);
}

void record2::set_version(protocol_version version) {
    if (state_ != open) return;
    record_version_ = version;
    version_fixed_ = true;
}

void record2::set_pending_security_parameters(const security_parameters& parameters) {
    if (state_ != open) return;
    auto_ptr<connection_state> made(
        new connection_state(role_, transport_kind_, record_version_, epoch_ + 1, parameters));
    if (write_state_ == pending_.get() && write_state_ != nullptr) write_state_ = nullptr;
    pending_ = std::move(made);
    if (read_state_ == nullptr) {
        read_state_ = pending_.get();
        advance_epoch_when_switched();
        if (transport_kind_ == record_protection::transport_kind::tls) process_tls_incoming();
    }
}

int32_t record2::write_epoch() const noexcept {
    return write_state_ != nullptr && write_state_ == pending_.get() ? epoch_ + 1 : epoch_;
}

record2::connection_state* record2::state_for_epoch(int32_t epoch) const noexcept {
    if (epoch == epoch_) return current_.get();
    if (epoch + 1 == epoch_) return previous_.get();
    if (epoch == epoch_ + 1) return pending_.get();
    return nullptr;
}

bool record2::accepts_version(protocol_version version) const noexcept {
    return version_fixed_ ? version == record_version_ : !(maximum_version_ < version);
}

void record2::switch_write() {
    write_state_ = pending_.get();
    advance_epoch_when_switched();
}

void record2::switch_read() {
    read_state_ = pending_.get();
    advance_epoch_when_switched();
}

void record2::advance_epoch_when_switched() {
    if (pending_.get() == nullptr || write_state_ != pending_.get() || read_state_ != pending_.get()) return;
    ++epoch_;
    if (transport_kind_ == record_protection::transport_kind::dtls)
        previous_ = std::move(current_);
    else
        current_.reset();
    current_ = std::move(pending_);
}

void record2::process_outgoing() {
    if (state_ != open) return;
    bool added = false;
    while (!outgoing.empty()) {
        record item = outgoing.take();
        connection_state* state = state_for_epoch(item.epoch);
        if (state == nullptr) {
            fail(alert::fatal(alert_description::internal_error), location::current(), string("No state for epoch"));
            break;
        }
        // Every write becomes at least one record; longer ones are cut at the fragment limit.
        int32_t offset = 0;
        do {
            const int32_t piece = std::min(max_fragment, item.fragment.size() - offset);
            byte_array bytes;
            bytes.reserve(tls_header + piece + 128);
            unsigned char header[5] = {item.content_type, 0, 0, static_cast<unsigned char>(piece >> 8),
                                       static_cast<unsigned char>(piece)};
            store_protocol_version(record_version_, transport_kind_ == record_protection::transport_kind::dtls,
                                   {header + 1, 2});
            bytes.append({header, 5});
            bytes.append({item.fragment.data() + offset, piece});
            offset += piece;
            const alert a = state->seal(bytes);
            if (!a.is_none()) {
                fail(a, location::current(), string("Sealing failed"));
                notify_output(added);
                return;
            }
            record_output->push(std::move(bytes));
            added = true;
        } while (offset < item.fragment.size());
        if (item.content_type == content_type::change_cipher_spec && item.epoch == epoch_) switch_write();
    }
    if (state_ == open) record_output->set_end_of_data(outgoing.end_of_data() && outgoing.empty());
    notify_output(added);
}

void record2::notify_output(bool added) {
    if (record_output != nullptr && (added || alert_added_ || record_output->end_of_data())) {
        alert_added_ = false;
        record_output->notify();
    }
}

alert record2::open_record(connection_state& state, byte_array&& bytes, int32_t epoch) {
    const alert a = state.open(bytes);
    if (!a.is_none()) return a;
    const uint8_t type = bytes[0];
    if (role_ == record_protection::role::client && !version_fixed_ && type == content_type::handshake &&
        bytes.size() > tls_header && bytes[tls_header] == handshake_type::server_hello) {
        array_const_ref<unsigned char> rest;
        read_protocol_version(record_version_, transport_kind_ == record_protection::transport_kind::dtls,
                              {bytes.data() + 1, 2}, rest);
        version_fixed_ = true;
    }
    bytes.erase(0, tls_header);
    if (type == content_type::change_cipher_spec &&
        (transport_kind_ == record_protection::transport_kind::tls || epoch == epoch_))
        switch_read();
    record_inbox->push(record{epoch, type, std::move(bytes)});
    records_added_ = true;
    return alert::none();
}

void record2::process_tls_incoming() {
    if (state_ != open || read_state_ == nullptr) return;
    while (!incoming.empty()) {
        if (stream_.empty()) {
            stream_ = incoming.take();
        } else {
            stream_.append(incoming.front());
            incoming.pop();
        }
    }
    records_added_ = false;
    int32_t used = 0;
    while (read_state_ != nullptr && state_ == open) {
        const int32_t available = stream_.size() - used;
        if (available < tls_header) break;
        const unsigned char* at = stream_.data() + used;
        const int32_t size = tls_header + read_u16(at + 3);
        if (size > max_tls_record) {
            fail(alert::fatal(alert_description::decode_error), location::current(), string("Record too long"));
            break;
        }
        if (!accepts_version({at[1], at[2]})) {
            fail(alert::fatal(alert_description::protocol_version), location::current(),
                 string("Unexpected record version"));
            break;
        }
        if (available < size) break;
        const int32_t epoch = read_state_ == pending_.get() && pending_.get() != nullptr ? epoch_ + 1 : epoch_;
        byte_array bytes(array_const_ref<unsigned char>(at, size));
        used += size;
        const alert a = open_record(*read_state_, std::move(bytes), epoch);
        if (!a.is_none()) {
            fail(a, location::current(), string("Record could not be opened"));
            break;
        }
    }
    if (state_ == open) {
        stream_.erase(0, used);
        if (incoming.end_of_data() && read_state_ != nullptr) {
            if (!stream_.empty())
                fail(alert::fatal(alert_description::decode_error), location::current(),
                     string("Unexpected end of stream"));
            else
                record_inbox->set_end_of_data(true);
        }
    }
    if (records_added_ || (record_inbox != nullptr && record_inbox->end_of_data())) record_inbox->notify();
    if (alert_added_) notify_output(false);
}

void record2::process_dtls_incoming() {
    if (state_ != open) return;
    records_added_ = false;
    while (!incoming.empty() && state_ == open) {
        const byte_array datagram = incoming.take();
        int32_t used = 0;
        while (datagram.size() - used >= dtls_header) {
            const unsigned char* at = datagram.data() + used;
            const int32_t size = dtls_header + read_u16(at + 11);
            protocol_version version;
            array_const_ref<unsigned char> rest;
            read_protocol_version(version, true, {at + 1, 2}, rest);
            if (size > max_dtls_record || !accepts_version(version) || size > datagram.size() - used) break;
            used += size;
            const int32_t epoch = read_u16(at + 3);
            connection_state* state = state_for_epoch(epoch);
            if (state == nullptr) continue;
            open_record(*state, byte_array(array_const_ref<unsigned char>(at, size)), epoch);
        }
    }
    if (state_ != open) return;
    record_inbox->set_end_of_data(incoming.end_of_data());
    if (records_added_ || record_inbox->end_of_data()) record_inbox->notify();
}

void record2::fail(alert a, const location& where, string&& note) {
    string consumed = std::move(note);
    if (state_ == failed) return;
    // The alert goes out under the write state, that is for write_epoch().
    if (state_ == open && record_output != nullptr && !record_output->end_of_data() && write_state_ != nullptr) {
        byte_array bytes;
        const unsigned char alert_record[7] = {content_type::alert, 0, 0, 0, 2, alert_level::fatal, a.description};
        bytes.append({alert_record, 7});
        store_protocol_version(record_version_, transport_kind_ == record_protection::transport_kind::dtls,
                               {bytes.data() + 1, 2});
        if (write_state_->seal(bytes).is_none()) {
            record_output->push(std::move(bytes));
            alert_added_ = true;
        }
    }
    errors_.push(a.description, alert_description::domain(), where, consumed);
    set_state(failed);
}

void record2::set_state(state_type s) {
    if (s == state_) return;
    state_ = s;
    if (s == closed) {
        outgoing.reset();
        incoming.reset();
        record_version_ = {};
        maximum_version_ = {};
        version_fixed_ = false;
        errors_.clear();
        epoch_ = 0;
        stream_ = byte_array();
        read_state_ = write_state_ = nullptr;
        previous_.reset();
        current_.reset();
        pending_.reset();
        alert_added_ = false;
    }
    state_notification.post();
}

}  // namespace zel::protocol::tls
