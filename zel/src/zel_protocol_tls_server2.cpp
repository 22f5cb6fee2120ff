#include "zel_protocol_tls_server2.h"

#include <cstring>
#include <utility>

#include "zel_bytes.h"
#include "zel_incident.h"
#include "zel_math_unbounded_unsigned_integer.h"
#include "zel_protocol_tls_server2_impl.h"

namespace zel::protocol::tls {

server2::impl::handshake_state::handshake_state(const options& o, int32_t kind,
                                                const shared_ptr<message::dispatcher>& dispatcher)
    : settings(o), log(kind == dtls), timer(dispatcher) {
    hello.datagram = kind == dtls ? 1 : 0;
    reply.datagram = kind == dtls ? 1 : 0;
}

server2::impl::impl(int32_t k, shared_ptr<message::dispatcher> d)
    : connection_core(k, roles::server, d, "zel::protocol::tls::server2", &server2::state_name) {
    parameters.key_exchange = key_exchange::null;
    parameters.bulk_cipher = bulk_cipher::null;
    parameters.mac = mac_algorithm::none;
    parameters.prf = prf_algorithm::legacy;
    group_inbox.set_callback([this] { handshake_incoming(); });
}

server2::impl::~impl() {
    handshake.reset();
    record_layer.close();
    explicit_bzero(&parameters.client_random, sizeof(parameters.client_random));
    explicit_bzero(&parameters.server_random, sizeof(parameters.server_random));
}

server2::server2(int32_t kind, shared_ptr<message::dispatcher> dispatcher)
    : impl_(new impl(kind, std::move(dispatcher))) {}

server2::~server2() = default;

void server2::set_application_peer_inbox(inbox<byte_array>* peer) noexcept { impl_->application_peer = peer; }
void server2::set_network_peer_inbox(inbox<byte_array>* peer) noexcept { impl_->network_peer = peer; }
inbox<byte_array>& server2::application_outgoing() noexcept { return impl_->application_outgoing; }
inbox<byte_array>& server2::network_incoming() noexcept { return impl_->network_incoming; }
message::holder& server2::state_notifier() noexcept { return impl_->notifier; }

void server2::start(const options& o) { impl_->start(o); }

int32_t server2::state() const noexcept { return impl_->state; }

array_const_ref<char> server2::state_name(int32_t state) noexcept {
    switch (state) {
        case not_started:
            return "Not Started";
        case inactive:
            return "Inactive";
        case waiting_for_client_hello:
            return "Waiting for Client Hello";
        case waiting_for_client_finished:
            return "Waiting for Client Finished";
        case received_client_finished:
            return "Received Client Finished";
        case connected:
            return "Connected";
        case disconnected:
            return "Disconnected";
        case error:
            return "Error";
        default:
            return "!!!";
    }
}

const array<byte_array>* server2::client_certificate_chain() const noexcept {
    return impl_->handshake ? &impl_->handshake->client_chain : nullptr;
}

const tls::server_hello* server2::server_hello() const noexcept {
    return impl_->handshake ? &impl_->handshake->reply : nullptr;
}

void server2::accept_client_certificate() {
    impl& s = *impl_;
    if (s.state != received_client_finished || !s.handshake) return;
    s.send_server_finished();
}

void server2::abort_with_alert(alert a, const location& where, string&& note) {
    impl& s = *impl_;
    if (s.record_layer.state() != record2::open) return;
    if (s.state != received_client_finished && s.state != connected) return;
    s.set_state_error(a, where, note);
    s.flush();
}

tls::exporter_secrets server2::exporter_secrets() const {
    tls::exporter_secrets out;
    out.assign(impl_->parameters);
    return out;
}

error_stack server2::errors() const {
    error_stack out = impl_->errors;
    out.append_copies(impl_->record_layer.errors());
    return out;
}

handshake_message_entry server2::impl::make_handshake_entry(byte_array&& whole_message) {
    handshake_message_entry e;
    e.epoch = record_layer.write_epoch();
    e.message_seq = static_cast<uint16_t>(handshake->next_message_seq++);
    e.content_type = content_type::handshake;
    e.bytes = std::move(whole_message);
    handshake->log.append(e.message_seq, e.bytes.view());
    return e;
}

handshake_message_entry server2::impl::make_handshake_entry(uint8_t type, array_const_ref<unsigned char> body) {
    byte_array message;
    message.push_back(type);
    bytes::append_be(message, static_cast<uint32_t>(body.size()), 3);
    message.append(body);
    return make_handshake_entry(std::move(message));
}

void server2::impl::handshake_incoming() {
    if (state < waiting_for_client_hello || state > connected) return;
    while (!group_inbox.empty() && state != disconnected && state != error) {
        flight group = group_inbox.take();
        const int32_t last = group.size - 1;
        if (state == waiting_for_client_hello && flight_message_type(group, last) == handshake_type::client_hello) {
            handshake_client_hello(group);
        } else if (state == waiting_for_client_finished &&
                   flight_entry_type(group, last) == content_type::change_cipher_spec) {
            handshake_client_key_exchange_flight(group);
        } else if (state == waiting_for_client_finished &&
                   flight_message_type(group, last) == handshake_type::finished) {
            handshake_client_finished(group);
        } else {
            set_state_error(alert::fatal(alert_description::unexpected_message), location::current(), {});
        }
    }
    flush();
}

void server2::impl::send_server_hello_flight() {
    handshake_state& h = *handshake;
    flight out;
    byte_array body;
    h.reply.write(body);
    out.push_back(make_handshake_entry(handshake_type::server_hello, body.view()));

    body.clear();
    array<byte_array> chain;
    for (const auto& der : h.certificate->chain()) chain.push_back(byte_array(der.view()));
    write_certificate_list(chain, body);
    out.push_back(make_handshake_entry(handshake_type::certificate, body.view()));

    if (h.ephemeral_work.valid() && h.ephemeral_work.result()) {
        const shared_ptr<server2_ephemeral_private_key>& key = *h.ephemeral_work.result();
        out.push_back(make_handshake_entry(std::move(key->server_key_exchange)));
    }

    if (h.settings.request_client_certificate) {
        certificate_request request;
        request.version = h.version;
        for (const uint8_t t : supported_certificate_types) request.certificate_types.push_back(t);
        for (const auto& pair : supported_signature_algorithms) request.supported_signature_algorithms.push_back(pair);
        for (const auto& name : h.settings.certificate_authorities) request.certificate_authorities.push_back(name);
        body.clear();
        request.write(body);
        out.push_back(make_handshake_entry(handshake_type::certificate_request, body.view()));
    }

    out.push_back(make_handshake_entry(handshake_type::server_hello_done, {}));
    channel.outgoing_flights.push(std::move(out));
}

namespace {

// The body of a received handshake message of the type whose 24-bit length fills the message exactly.
bool message_body(const handshake_message_entry& e, uint8_t type, array_const_ref<unsigned char>& body) {
    return e.content_type == content_type::handshake && read_handshake_message(e.bytes.view(), type, body);
}

}  // namespace

void server2::impl::handshake_client_key_exchange_flight(flight& group) {
    int32_t at = 0;
    alert failure = handshake_client_certificate(group, at);
    if (failure.is_none()) failure = handshake_client_key_exchange(group, at);
    if (failure.is_none()) failure = handshake_client_certificate_verify(group, at);
    if (failure.is_none() &&
        (flight_entry_type(group, at) != content_type::change_cipher_spec || at != group.size - 1)) {
        failure = alert::fatal(alert_description::unexpected_message);
    }
    if (!failure.is_none()) {
        set_state_error(failure, location::current(), {});
        return;
    }
    handshake_state& h = *handshake;
    if (h.verify_work.valid()) {
        h.verify_work.set_notification(call(this, &impl::handshake_client_certificate_verify_complete));
    } else {
        h.key_exchange_work.set_notification(call(this, &impl::handshake_client_key_exchange_complete));
    }
}

alert server2::impl::handshake_client_certificate(flight& group, int32_t& at) {
    handshake_state& h = *handshake;
    const bool present = flight_message_type(group, at) == handshake_type::certificate;
    if (present != h.settings.request_client_certificate) return alert::fatal(alert_description::unexpected_message);
    if (!present) return alert::none();

    array_const_ref<unsigned char> body;
    array<byte_array> chain;
    array_const_ref<unsigned char> rest;
    if (!message_body(group.entries[at], handshake_type::certificate, body) ||
        !read_certificate_list(body, chain, rest) || !rest.empty()) {
        return alert::fatal(alert_description::decode_error);
    }
    if (chain.empty()) return alert::fatal(alert_description::bad_certificate);
    auto certificate =
        auto_ptr<public_key_cryptography::x509::certificate>(new public_key_cryptography::x509::certificate());
    auto key = auto_ptr<peer_public_key>(new peer_public_key());
    const byte_array& leaf = chain[0];
    if (leaf.empty() || leaf[0] != 0x30 || !certificate->read_der(leaf.view()) ||
        !key->extract_peer_key(*certificate)) {
        return alert::fatal(alert_description::bad_certificate);
    }
    if (key->has_rsa_key()) {
        const int32_t bits = math::unbounded_unsigned_integer::bit_length_of_bytes(key->rsa_key().modulus.view());
        if (bits < h.settings.min_rsa_modulus_bits) return alert::fatal(alert_description::insufficient_security);
    } else if (key->has_ec_key()) {
        named_curve curve = 0;
        bool listed = false;
        if (named_curve_from_ecc_curve(key->ec_key().curve, curve)) {
            for (const uint16_t c : h.settings.elliptic_curves) listed = listed || c == curve;
        }
        if (!listed) return alert::fatal(alert_description::bad_certificate);
    } else {
        return alert::fatal(alert_description::internal_error);
    }
    h.client_certificate = std::move(certificate);
    h.client_key = std::move(key);
    h.client_chain = std::move(chain);
    h.log.append(group.entries[at].message_seq, group.entries[at].bytes.view());
    ++at;
    return alert::none();
}

alert server2::impl::handshake_client_key_exchange(flight& group, int32_t& at) {
    array_const_ref<unsigned char> body;
    if (flight_message_type(group, at) != handshake_type::client_key_exchange) {
        return alert::fatal(alert_description::unexpected_message);
    }
    if (!message_body(group.entries[at], handshake_type::client_key_exchange, body)) {
        return alert::fatal(alert_description::decode_error);
    }
    byte_array value;
    array_const_ref<unsigned char> rest;
    switch (parameters.key_exchange) {
        case key_exchange::rsa:
        case key_exchange::dhe_rsa:
            // RSA: the encrypted pre-master secret; DHE: dh_Yc. Both are one 16-bit vector.
            if (!read_optional_opaque16(body, value, rest) || !rest.empty() || value.empty()) {
                return alert::fatal(alert_description::decode_error);
            }
            break;
        case key_exchange::ecdhe_rsa:
        case key_exchange::ecdhe_ecdsa:
            if (!read_optional_opaque8(body, value, rest) || !rest.empty() || value.empty()) {
                return alert::fatal(alert_description::decode_error);
            }
            break;
        default:
            return alert::fatal(alert_description::internal_error);
    }
    handshake->log.append(group.entries[at].message_seq, group.entries[at].bytes.view());
    launch_key_exchange(std::move(value));
    ++at;
    return alert::none();
}

alert server2::impl::handshake_client_certificate_verify(flight& group, int32_t& at) {
    handshake_state& h = *handshake;
    const bool present = flight_message_type(group, at) == handshake_type::certificate_verify;
    if (present != h.settings.request_client_certificate) return alert::fatal(alert_description::unexpected_message);
    if (!present) return alert::none();
    array_const_ref<unsigned char> body;
    certificate_verify verify;
    verify.element.version = h.version;
    if (!message_body(group.entries[at], handshake_type::certificate_verify, body) || !verify.read(body)) {
        return alert::fatal(alert_description::decode_error);
    }
    launch_certificate_verify(std::move(verify.element));
    h.log.append(group.entries[at].message_seq, group.entries[at].bytes.view());
    ++at;
    return alert::none();
}

void server2::impl::handshake_client_finished(flight& group) {
    if (group.size != 1) {
        set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
        return;
    }
    array_const_ref<unsigned char> body;
    if (!message_body(group.entries[0], handshake_type::finished, body) || body.size() != verify_data_length ||
        !verify_client_finished(handshake->log, parameters, body)) {
        set_state_error(alert::fatal(alert_description::decode_error), location::current(), {});
        return;
    }
    handshake->log.append(group.entries[0].message_seq, group.entries[0].bytes.view());
    set_state(received_client_finished);
}

void server2::impl::send_server_finished() {
    handshake_state& h = *handshake;
    flight out;
    const int32_t epoch = record_layer.write_epoch();
    handshake_message_entry ccs;
    ccs.epoch = epoch;
    ccs.message_seq = 0;
    ccs.content_type = content_type::change_cipher_spec;
    ccs.bytes.push_back(1);
    out.push_back(std::move(ccs));

    unsigned char verify_data[verify_data_length];
    make_server_finished(h.log, parameters, array_ref<unsigned char>(verify_data, verify_data_length));
    handshake_message_entry finished =
        make_handshake_entry(handshake_type::finished, array_const_ref<unsigned char>(verify_data, verify_data_length));
    finished.epoch = epoch + 1;
    out.push_back(std::move(finished));
    channel.outgoing_flights.push(std::move(out));
    channel.outgoing_flights.notify();
    set_state(connected);
}

void server2::impl::handshake_timed_out() {
    const int32_t waited = handshake ? handshake->settings.max_client_response_ms : 0;
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::protocol::tls::server2::handshake_timed_out");
        s.append_message("\nThe client took too long to respond.");
        s.set_detail_int("Max Time to Wait for Client Response", "%{}", waited);
    }
    send_alert({alert_level::warning, alert_description::user_canceled});
    send_alert({alert_level::warning, alert_description::close_notify});
    set_state_error(alert_description::user_canceled, alert_description::domain(), location::current(),
                    "The client took too long to respond.");
    flush();
}

void server2::impl::set_state(int32_t next) {
    if (next == state) return;
    if ((state == waiting_for_client_hello || state == waiting_for_client_finished) && handshake) {
        handshake->timer.cancel_all();
    }
    state = next;
    notifier.post();

    switch (next) {
        case waiting_for_client_hello:
            handshake->timer.post_delayed(call(this, &impl::handshake_timed_out),
                                          handshake->settings.max_client_response_ms);
            channel.transport().start_handshake();
            record_layer.start(handshake->settings.min_version, handshake->settings.max_version);
            record_state_changed();
            break;
        case waiting_for_client_finished:
            handshake->timer.post_delayed(call(this, &impl::handshake_timed_out),
                                          handshake->settings.max_client_response_ms);
            break;
        case connected:
            handshake.reset();
            pass_held_application_data();
            break;
        case disconnected:
        case error:
            drop_works();
            break;
        default:
            break;
    }
}

void server2::impl::drop_works() {
    if (!handshake) return;
    // Dropping a handle cancels its queued announcement; a work still queued or running stores nothing the
    // server reads.
    handshake->ephemeral_work = {};
    handshake->verify_work = {};
    handshake->key_exchange_work = {};
}

void server2::impl::record_state_changed() {
    record_layer.state_notification.set(call(this, &impl::record_state_changed));
    const bool outgoing_was_empty = record_layer.outgoing.empty();
    if (record_layer.state() == record2::open) {
        if (state != waiting_for_client_hello) {
            set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
        }
    } else {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    }
    if (outgoing_was_empty && !record_layer.outgoing.empty()) record_layer.outgoing.notify();
}

}  // namespace zel::protocol::tls
