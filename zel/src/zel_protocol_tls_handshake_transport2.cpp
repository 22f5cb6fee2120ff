#include "zel_protocol_tls_handshake_transport2.h"

#include <algorithm>
#include <utility>

#include "zel_bytes.h"

namespace zel::protocol::tls::handshake::transport2 {

namespace {

constexpr uint8_t empty_slot = 255;
constexpr int32_t window_size = flight::capacity;
constexpr int32_t hello_request = 0;

// DTLS fragmentation: handshake bytes per record, and the least room worth starting a fragment in.
constexpr int32_t fragment_limit = 1200;
constexpr int32_t least_fragment_room = 24;
constexpr int32_t dtls_header = 12;

constexpr int32_t initial_timeout_ms = 1000;
constexpr int32_t maximum_timeout_ms = 60000;

handshake_message_entry change_cipher_spec_entry(int32_t epoch, zel::byte_array bytes) {
    handshake_message_entry e;
    e.epoch = epoch;
    e.content_type = content_type::change_cipher_spec;
    e.bytes = std::move(bytes);
    return e;
}

// A held change_cipher_spec record.
struct held_record {
    int32_t epoch = 0;
    uint8_t content_type = empty_slot;
    zel::byte_array bytes;

    bool held() const noexcept { return content_type != empty_slot; }
    void clear() noexcept {
        content_type = empty_slot;
        bytes = zel::byte_array();
    }
};

// Takes the most recent flight from the channel's queue, dropping older ones unsent.
bool take_latest_flight(zel::inbox<flight>& flights, flight& out) {
    if (flights.empty()) return false;
    out = std::move(flights.back());
    const bool end = flights.end_of_data();
    flights.reset();
    flights.set_end_of_data(end);
    return true;
}

void clear_queue(zel::inbox<flight>& q) {
    const bool end = q.end_of_data();
    q.reset();
    q.set_end_of_data(end);
}

void clear_queue(zel::inbox<record>& q) {
    const bool end = q.end_of_data();
    q.reset();
    q.set_end_of_data(end);
}

// A message held by a transport: the message in TLS form and the record it started in.
struct message_slot {
    uint16_t message_seq = 0;
    int32_t epoch = 0;
    uint8_t content_type = empty_slot;
    zel::byte_array bytes;
};

// Moves the group of `shape` out of the front of `slots` (the others move down) together with the held
// change_cipher_spec when the shape takes it.
template <class Slot>
flight take_group(Slot (&slots)[window_size], const group_shape& shape, held_record& change_cipher_spec) {
    flight group;
    const auto take_change_cipher_spec = [&] {
        group.push_back(change_cipher_spec_entry(change_cipher_spec.epoch, std::move(change_cipher_spec.bytes)));
        change_cipher_spec.clear();
    };
    for (int32_t i = 0; i < shape.messages; ++i) {
        if (i == shape.change_cipher_spec_at) take_change_cipher_spec();
        handshake_message_entry e;
        e.epoch = slots[i].epoch;
        e.message_seq = slots[i].message_seq;
        e.content_type = content_type::handshake;
        e.bytes = std::move(slots[i].bytes);
        group.push_back(std::move(e));
    }
    if (shape.change_cipher_spec_at == shape.messages) take_change_cipher_spec();
    for (int32_t i = 0; i < window_size; ++i) {
        slots[i] = i + shape.messages < window_size ? std::move(slots[i + shape.messages]) : Slot();
    }
    return group;
}

// ---------------------------------------------------------------- TLS

class tls_transport final : public abstract_transport {
public:
    tls_transport(channel& c, int32_t role) : channel_(c), role_(role) {
        channel_.outgoing_flights.set_callback([this] { send(); });
        channel_.incoming_records.set_callback([this] { receive(); });
    }

    void start_handshake() override {
        clear_queue(channel_.outgoing_flights);
        clear_queue(channel_.incoming_records);
    }
    void application_data_received() override {}
    void reset() override {
        start_handshake();
        for (auto& s : slots_) s = slot();
        complete_ = 0;
        change_cipher_spec_.clear();
        channel_.received_alert = alert::none();
    }

private:
    using slot = message_slot;

    static uint32_t body_length(const slot& s) { return bytes::load_be(s.bytes, 1, 3); }

    void send() {
        flight f;
        const bool had_flight = take_latest_flight(channel_.outgoing_flights, f);
        zel::inbox<record>& out = *channel_.record_writes;
        bool added = false;
        for (int32_t i = 0; had_flight && i < f.size; ++i) {
            handshake_message_entry& e = f.entries[i];
            // Consecutive entries of one epoch and content type share a write.
            if (i > 0 && f.entries[i - 1].epoch == e.epoch && f.entries[i - 1].content_type == e.content_type) {
                out.back().fragment.append(e.bytes);
                continue;
            }
            record w;
            w.epoch = e.epoch;
            w.content_type = e.content_type;
            w.fragment = std::move(e.bytes);
            out.push(std::move(w));
            added = true;
        }
        const bool finished = channel_.outgoing_flights.end_of_data();
        out.set_end_of_data(finished);
        if (added || finished) out.notify();
    }

    void receive() {
        bool added = false;
        while (!channel_.incoming_records.empty()) {
            record r = channel_.incoming_records.take();
            if (!channel_.received_alert.is_none()) continue;
            if (r.content_type == content_type::change_cipher_spec) {
                change_cipher_spec_.epoch = r.epoch;
                change_cipher_spec_.content_type = r.content_type;
                change_cipher_spec_.bytes = std::move(r.fragment);
            } else if (r.content_type == content_type::handshake) {
                cut(r);
            }
            added |= deliver();
        }
        const bool ended = channel_.incoming_records.end_of_data();
        channel_.groups->set_end_of_data(ended);
        if (added || ended || !channel_.received_alert.is_none()) channel_.groups->notify();
    }

    // Cuts a handshake record into the message slots.
    void cut(const record& r) {
        int32_t at = 0;
        const int32_t n = r.fragment.size();
        while (at < n && complete_ < window_size) {
            slot& s = slots_[complete_];
            if (s.content_type == empty_slot) {
                s.epoch = r.epoch;
                s.content_type = content_type::handshake;
            }
            if (s.bytes.size() < 4) {
                const int32_t take = std::min(4 - s.bytes.size(), n - at);
                s.bytes.append(r.fragment.data() + at, take);
                at += take;
                if (s.bytes.size() < 4) break;
                if (body_length(s) > max_body_length(s.bytes[0])) {
                    channel_.received_alert = alert::fatal(alert_description::decode_error);
                    return;
                }
            }
            const int32_t total = static_cast<int32_t>(body_length(s)) + 4;
            const int32_t take = std::min(total - s.bytes.size(), n - at);
            s.bytes.append(r.fragment.data() + at, take);
            at += take;
            if (s.bytes.size() == total) ++complete_;
        }
    }

    bool deliver() {
        bool added = false;
        for (;;) {
            uint8_t types[window_size];
            for (int32_t i = 0; i < complete_; ++i) types[i] = slots_[i].bytes[0];
            const group_shape g = deliverable_kinds(types, complete_, change_cipher_spec_.held(), role_);
            if (g.empty()) return added;
            flight group = take_group(slots_, g, change_cipher_spec_);
            complete_ -= g.messages;
            channel_.groups->push(std::move(group));
            added = true;
        }
    }

    channel& channel_;
    int32_t role_;
    int32_t complete_ = 0;
    slot slots_[window_size];
    held_record change_cipher_spec_;
};

// ---------------------------------------------------------------- DTLS

// One message being reassembled. The bytes are the 4-byte header, then the body received so far (grown to the
// highest byte seen). Received body bytes are marked in a bitmap, so that any pattern of duplicate or
// overlapping fragments costs time in proportion to the bytes that arrive.
struct dtls_slot : message_slot {
    zel::byte_array received_bits;
    uint32_t missing = 0;  // body bytes not received yet

    bool in_use() const noexcept { return content_type != empty_slot; }
    bool complete() const noexcept { return in_use() && missing == 0; }
    uint32_t length() const noexcept { return bytes::load_be(bytes, 1, 3); }

    // Marks the body bytes [begin, end) as received.
    void received(uint32_t begin, uint32_t end) {
        const int32_t needed = static_cast<int32_t>((end + 7) / 8);
        if (received_bits.size() < needed) received_bits.resize(needed);
        for (uint32_t i = begin; i < end; ++i) {
            unsigned char& bits = received_bits[static_cast<int32_t>(i / 8)];
            const unsigned char bit = static_cast<unsigned char>(1u << (i % 8));
            if ((bits & bit) == 0) {
                bits = static_cast<unsigned char>(bits | bit);
                --missing;
            }
        }
    }
};

struct window {
    uint32_t first = 0, end = 0;
    bool change_cipher_spec_expected = false;
    dtls_slot slots[window_size];
    held_record change_cipher_spec;

    void reset(uint32_t from, uint32_t to, bool expect_change_cipher_spec) {
        first = from;
        end = to;
        change_cipher_spec_expected = expect_change_cipher_spec;
        clear_contents();
    }
    void clear_contents() {
        for (auto& s : slots) s = dtls_slot();
        change_cipher_spec.clear();
    }
    // Complete messages from the front, without gaps.
    int32_t complete_run() const noexcept {
        int32_t n = 0;
        while (n < window_size && slots[n].complete()) ++n;
        return n;
    }
    group_shape next_group(int32_t role) const noexcept {
        uint8_t types[window_size];
        const int32_t n = complete_run();
        for (int32_t i = 0; i < n; ++i) types[i] = slots[i].bytes[0];
        return deliverable_kinds(types, n, change_cipher_spec.held(), role);
    }

    // Takes the fragments of a handshake record; true when at least one was taken.
    bool offer(const record& r) {
        codec_view in(r.fragment);
        bool accepted = false;
        while (in.remaining >= dtls_header) {
            const unsigned char* h = in.at;
            const uint8_t type = h[0];
            const uint32_t length = load24(h + 1);
            const uint32_t seq = static_cast<uint32_t>(h[4] << 8 | h[5]);
            const uint32_t offset = load24(h + 6);
            const uint32_t fragment_length = load24(h + 9);
            if (offset > length || offset + fragment_length > length ||
                fragment_length > static_cast<uint32_t>(in.remaining - dtls_header) || seq < first || seq >= end) {
                break;
            }
            const unsigned char* body = h + dtls_header;
            in.at += dtls_header + fragment_length;
            in.remaining -= dtls_header + static_cast<int32_t>(fragment_length);
            if (length > max_body_length(type)) continue;
            dtls_slot& s = slots[seq - first];
            if (s.in_use()) {
                if (s.bytes[0] != type || s.length() != length) continue;
            } else {
                s.message_seq = static_cast<uint16_t>(seq);
                s.epoch = r.epoch;
                s.content_type = content_type::handshake;
                s.bytes.clear();
                s.bytes.push_back(type);
                bytes::append_be(s.bytes, length, 3);
                s.received_bits.clear();
                s.missing = length;
            }
            if (fragment_length > 0) {
                const int32_t needed = 4 + static_cast<int32_t>(offset + fragment_length);
                if (s.bytes.size() < needed) s.bytes.resize(needed);
                std::copy(body, body + fragment_length, s.bytes.data() + 4 + offset);
                s.received(offset, offset + fragment_length);
            }
            accepted = true;
        }
        return accepted;
    }

    // Takes the group of `shape` from the front; the window moves up by the messages taken.
    flight take(const group_shape& shape) {
        if (shape.change_cipher_spec_at >= 0) change_cipher_spec_expected = false;
        flight group = take_group(slots, shape, change_cipher_spec);
        first += static_cast<uint32_t>(shape.messages);
        end += static_cast<uint32_t>(shape.messages);
        return group;
    }

private:
    struct codec_view {
        explicit codec_view(const zel::byte_array& a) : at(a.data()), remaining(a.size()) {}
        const unsigned char* at;
        int32_t remaining;
    };
    static uint32_t load24(const unsigned char* p) noexcept {
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

class dtls_transport final : public abstract_transport {
public:
    dtls_transport(channel& c, int32_t role, const zel::message::source& owner)
        : channel_(c), role_(role), timer_(owner) {
        channel_.outgoing_flights.set_callback([this] { send(); });
        channel_.incoming_records.set_callback([this] { receive(); });
        reset_windows();
    }
    ~dtls_transport() override { timer_.cancel_all(); }

    void start_handshake() override {
        clear_queue(channel_.outgoing_flights);
        clear_queue(channel_.incoming_records);
        timer_.cancel_all();
        timeout_ms_ = initial_timeout_ms;
        stored_.clear();
        reset_windows();
    }
    void application_data_received() override {
        if (stored_.empty()) return;
        stored_.clear();
        timer_.cancel_all();
    }
    void reset() override { start_handshake(); }

private:
    void reset_windows() {
        current_.reset(0, window_size, true);
        previous_.reset(0, 0, false);
    }

    void send() {
        flight f;
        if (!take_latest_flight(channel_.outgoing_flights, f)) return;
        stored_.clear();
        fragment(f);
        timeout_ms_ = initial_timeout_ms;
        transmit();
    }

    // Cuts the flight into record writes of at most fragment_limit handshake bytes.
    void fragment(flight& f) {
        record w;
        bool open = false;
        const auto close = [&] {
            if (open) stored_.push_back(std::move(w));
            w = record();
            open = false;
        };
        for (int32_t i = 0; i < f.size; ++i) {
            handshake_message_entry& e = f.entries[i];
            if (open && (w.epoch != e.epoch || w.content_type != e.content_type)) close();
            if (!open) {
                w.epoch = e.epoch;
                w.content_type = e.content_type;
                open = true;
            }
            if (e.content_type != content_type::handshake) {
                w.fragment.append(e.bytes);
                continue;
            }
            const uint32_t body_length = e.bytes.size() >= 4 ? bytes::load_be(e.bytes, 1, 3) : 0;
            const int32_t available = std::max(0, e.bytes.size() - 4);
            const int32_t body = std::min(static_cast<int32_t>(body_length), available);
            int32_t sent = 0;
            do {
                int32_t room = std::max(0, fragment_limit - w.fragment.size());
                if (!w.fragment.empty() && room < least_fragment_room) {
                    close();
                    w.epoch = e.epoch;
                    w.content_type = e.content_type;
                    open = true;
                    room = fragment_limit;
                }
                const int32_t piece = std::min(room, body - sent);
                w.fragment.push_back(e.bytes.empty() ? 0 : e.bytes[0]);
                bytes::append_be(w.fragment, body_length, 3);
                bytes::append_be(w.fragment, e.message_seq, 2);
                bytes::append_be(w.fragment, static_cast<uint32_t>(sent), 3);
                bytes::append_be(w.fragment, static_cast<uint32_t>(piece), 3);
                w.fragment.append(e.bytes.data() + 4 + sent, piece);
                sent += piece;
            } while (sent < body);
        }
        close();
    }

    void transmit() {
        timer_.cancel_all();
        timer_.post_delayed(zel::auto_ptr<zel::message>(new zel::message::from_callback([this] { transmit(); })),
                            timeout_ms_);
        timeout_ms_ = std::min(timeout_ms_ * 2, maximum_timeout_ms);
        zel::inbox<record>& out = *channel_.record_writes;
        if (!out.empty()) return;
        for (const record& w : stored_) out.push(w);
        out.notify();
    }

    void receive() {
        bool delivered = false;
        while (!channel_.incoming_records.empty()) {
            record r = channel_.incoming_records.take();
            if (r.content_type == content_type::handshake) {
                if (current_.offer(r)) {
                    delivered |= deliver();
                } else if (previous_.offer(r)) {
                    check_retransmitted_flight();
                }
            } else if (r.content_type == content_type::change_cipher_spec) {
                if (current_.change_cipher_spec_expected) {
                    hold(current_, std::move(r));
                    delivered |= deliver();
                } else if (previous_.change_cipher_spec_expected) {
                    hold(previous_, std::move(r));
                    check_retransmitted_flight();
                }
            }
        }
        if (delivered) channel_.groups->notify();
    }

    static void hold(window& w, record r) {
        w.change_cipher_spec.epoch = r.epoch;
        w.change_cipher_spec.content_type = r.content_type;
        w.change_cipher_spec.bytes = std::move(r.fragment);
    }

    bool deliver() {
        bool added = false;
        for (group_shape g = current_.next_group(role_); !g.empty(); g = current_.next_group(role_)) {
            const uint32_t from = current_.first;
            const bool took_change_cipher_spec = g.change_cipher_spec_at >= 0;
            flight group = current_.take(g);
            const bool lone_hello_request = group.size == 1 && flight_message_type(group, 0) == hello_request;
            if (!lone_hello_request) {
                previous_.reset(from, from + static_cast<uint32_t>(g.messages), took_change_cipher_spec);
            }
            channel_.groups->push(std::move(group));
            added = true;
        }
        if (added) {
            stored_.clear();
            timer_.cancel_all();
        }
        return added;
    }

    void check_retransmitted_flight() {
        if (previous_.next_group(role_).empty()) return;
        previous_.clear_contents();
        if (!stored_.empty()) transmit();
    }

    channel& channel_;
    int32_t role_;
    zel::message::source timer_;
    int32_t timeout_ms_ = initial_timeout_ms;
    zel::array<record> stored_;
    window previous_, current_;
};

}  // namespace

uint32_t max_body_length(uint8_t type) noexcept {
    return type == handshake_type::certificate ? max_certificate_body : max_message_body;
}

group_shape deliverable_kinds(const uint8_t* types, int32_t count, bool change_cipher_spec_held,
                              int32_t role) noexcept {
    group_shape none;
    if (role == client_role) {
        if (count == 0) return none;
        if (types[0] == handshake_type::server_hello) {
            if (count >= 2 && types[1] == handshake_type::finished) {
                return change_cipher_spec_held ? group_shape{2, 1} : none;
            }
            // ServerHello [Certificate] [ServerKeyExchange] [CertificateRequest] ServerHelloDone
            static constexpr uint8_t optional[] = {handshake_type::certificate, handshake_type::server_key_exchange,
                                                   handshake_type::certificate_request};
            int32_t i = 1;
            int32_t next_optional = 0;
            while (i < count) {
                if (types[i] == handshake_type::server_hello_done) return {i + 1, -1};
                while (next_optional < 3 && optional[next_optional] != types[i]) ++next_optional;
                if (next_optional == 3) return {1, -1};
                ++next_optional;
                ++i;
            }
            return none;
        }
        if (types[0] == handshake_type::finished) return change_cipher_spec_held ? group_shape{1, 0} : none;
        return {1, -1};
    }
    if (count == 0) return change_cipher_spec_held ? group_shape{0, 0} : none;
    int32_t i = 0;
    if (types[0] == handshake_type::certificate) {
        if (count == 1) return none;
        i = 1;
    }
    if (types[i] == handshake_type::client_key_exchange) {
        ++i;
        if (i < count && types[i] == handshake_type::certificate_verify) ++i;
        return change_cipher_spec_held ? group_shape{i, i} : none;
    }
    return {1, -1};
}

abstract_transport::~abstract_transport() = default;

channel::channel(int32_t role, int32_t datagram, const zel::message::source& owner) {
    static_assert(sizeof(tls_transport) <= storage_size && sizeof(dtls_transport) <= storage_size);
    if (datagram != 0) {
        transport_ = new (storage_) dtls_transport(*this, role, owner);
    } else {
        transport_ = new (storage_) tls_transport(*this, role);
    }
}

channel::~channel() { transport_->~abstract_transport(); }

}  // namespace zel::protocol::tls::handshake::transport2
