#include "zel_protocol_tls_client2.h"

#include <utility>

#include "zel_incident.h"
#include "zel_protocol_tls_client2_impl.h"

namespace zel::protocol::tls {

namespace {

constexpr int32_t handshake_timeout_ms = 15000;

}  // namespace

client2::impl::handshake_state::handshake_state(int32_t kind, const shared_ptr<message::dispatcher>& dispatcher)
    : log(kind == dtls ? 1 : 0), timer(dispatcher) {
    hello.datagram = kind == dtls ? 1 : 0;
}

client2::impl::impl(client2& o, int32_t k, shared_ptr<message::dispatcher> d)
    : connection_core(k, roles::client, d, "zel::protocol::tls::client2", &client2::state_name), owner(o) {
    group_inbox.set_callback([this] { handshake_incoming(); });
}

client2::impl::~impl() {
    handshake.reset();
    record_layer.close();
}

client2::client2(int32_t kind, shared_ptr<message::dispatcher> dispatcher)
    : impl_(new impl(*this, kind, std::move(dispatcher))) {}

client2::~client2() = default;

void client2::set_application_peer_inbox(inbox<byte_array>* peer) noexcept { impl_->application_peer = peer; }
void client2::set_network_peer_inbox(inbox<byte_array>* peer) noexcept { impl_->network_peer = peer; }
inbox<byte_array>& client2::application_outgoing() noexcept { return impl_->application_outgoing; }
inbox<byte_array>& client2::network_incoming() noexcept { return impl_->network_incoming; }
message::holder& client2::state_notifier() noexcept { return impl_->notifier; }

void client2::start(const options& o) { impl_->start(o); }

int32_t client2::state() const noexcept { return impl_->state; }

array_const_ref<char> client2::state_name(int32_t state) noexcept {
    switch (state) {
        case not_started:
            return "Not Started";
        case inactive:
            return "Inactive";
        case waiting_for_server_hello_done:
            return "Waiting for Server Hello Done";
        case received_server_hello_done:
            return "Received Server Hello Done";
        case connecting:
            return "Connecting";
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

bool client2::certificate_requested() const noexcept { return impl_->handshake && impl_->handshake->request; }

const array<byte_array>* client2::server_certificate_chain() const noexcept {
    return impl_->handshake ? &impl_->handshake->server_certificate_chain : nullptr;
}

const tls::server_hello* client2::server_hello() const noexcept {
    return impl_->handshake ? impl_->handshake->server_hello.get() : nullptr;
}

void client2::set_client_certificate(shared_ptr<private_certificate> certificate) {
    impl& c = *impl_;
    if (c.state != received_server_hello_done || !c.handshake || !c.handshake->request) return;
    if (!certificate || !certificate->is_usable()) return;
    c.handshake->client_certificate = std::move(certificate);
}

void client2::accept_server_certificate() {
    impl& c = *impl_;
    if (c.state != received_server_hello_done) return;
    c.set_state(connecting);
    if (c.state != connecting || !c.handshake) return;
    c.handshake->final_parameters_work.set_notification(
        impl::call(&c, &impl::generate_final_security_parameters_complete));
}

void client2::abort_with_alert(alert a, const location& where, string&& note) {
    impl& c = *impl_;
    if (c.record_layer.state() != record2::open) return;
    if (c.state != received_server_hello_done && c.state != connected) return;
    c.set_state_error(a, where, note);
    c.flush();
}

tls::exporter_secrets client2::exporter_secrets() const {
    tls::exporter_secrets out;
    out.assign(impl_->parameters);
    return out;
}

error_stack client2::errors() const {
    error_stack out = impl_->errors;
    out.append_copies(impl_->record_layer.errors());
    return out;
}

void client2::impl::append_handshake_message(byte_array&& message, int32_t epoch) {
    handshake_message_entry e;
    e.epoch = epoch;
    e.message_seq = static_cast<uint16_t>(handshake->next_message_seq++);
    e.content_type = content_type::handshake;
    e.bytes = std::move(message);
    handshake->log.append(e.message_seq, e.bytes);
    handshake->outgoing.push_back(std::move(e));
}

void client2::impl::append_handshake_entry(uint8_t type, array_const_ref<unsigned char> body) {
    byte_array message;
    const int32_t body_start = begin_handshake_message(message, type);
    message.append(body);
    end_handshake_message(message, body_start);
    append_handshake_message(std::move(message), record_layer.write_epoch());
}

void client2::impl::send_client_hello() {
    byte_array body;
    handshake->hello.write(body);
    handshake->outgoing.clear();
    append_handshake_entry(handshake_type::client_hello, body);
    channel.outgoing_flights.push(std::move(handshake->outgoing));
    handshake->outgoing.clear();
}

void client2::impl::handshake_incoming() {
    if (state < waiting_for_server_hello_done || state > connected) return;
    while (!group_inbox.empty() && state != disconnected && state != error) {
        flight group = group_inbox.take();
        const uint8_t t = flight_message_type(group, 0);
        if (t == 0) {
            send_alert({alert_level::warning, alert_description::no_renegotiation});
        } else if (t == handshake_type::server_hello && state == waiting_for_server_hello_done) {
            handshake_server_hello_flight(group);
        } else if (t == handshake_type::hello_verify_request && state == waiting_for_server_hello_done) {
            handshake_hello_verify_request(group);
        } else if (group.size > 1 && flight_message_type(group, group.size - 1) == handshake_type::finished &&
                   state == connecting) {
            handshake_server_final_flight(group);
        } else {
            set_state_error(alert::fatal(alert_description::unexpected_message), location::current(), {});
        }
    }
    flush();
}

void client2::impl::handshake_hello_verify_request(flight& group) {
    if (group.size != 1) {
        set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
        return;
    }
    array_const_ref<unsigned char> body;
    hello_verify_request request;
    if (!read_handshake_message(group.entries[0].bytes, handshake_type::hello_verify_request, body) ||
        !request.read(body)) {
        set_state_error(alert::fatal(alert_description::decode_error), location::current(), {});
        return;
    }
    handshake->hello.cookie = std::move(request.cookie);
    handshake->log.clear();
    send_client_hello();
}

void client2::impl::handshake_server_final_flight(flight& group) {
    if (group.size != 2 || group.entries[0].content_type != content_type::change_cipher_spec ||
        group.entries[1].content_type != content_type::handshake) {
        set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
        return;
    }
    array_const_ref<unsigned char> body;
    if (!read_handshake_message(group.entries[1].bytes, handshake_type::finished, body) || body.size() != 12 ||
        !verify_server_finished(handshake->log, parameters, body)) {
        set_state_error(alert::fatal(alert_description::decode_error), location::current(), {});
        return;
    }
    set_state(connected);
}

void client2::impl::send_final_flight() {
    if (!handshake || state != connecting) return;
    handshake_state& h = *handshake;
    if (h.signature_work.valid()) {
        const optional<signature>& signed_log = h.signature_work.result();
        if (!signed_log || signed_log->bytes.empty()) {
            // No signature pair shared with the server's request: never send a CertificateVerify over
            // nothing.
            set_state_error(alert::fatal(alert_description::handshake_failure), location::current(), {});
            flush();
            return;
        }
        digitally_signed element;
        element.version = signed_log->version;
        element.algorithm = signed_log->algorithm;
        element.signature = signed_log->bytes;
        byte_array body;
        element.write(body);
        append_handshake_entry(handshake_type::certificate_verify, body);
    }
    const int32_t epoch = record_layer.write_epoch();
    handshake_message_entry ccs;
    ccs.epoch = epoch;
    ccs.message_seq = 0;
    ccs.content_type = content_type::change_cipher_spec;
    ccs.bytes.push_back(1);
    h.outgoing.push_back(std::move(ccs));

    byte_array finished;
    const int32_t body_start = begin_handshake_message(finished, handshake_type::finished);
    finished.resize(body_start + 12);
    make_client_finished(h.log, parameters, array_ref<unsigned char>(finished.data() + body_start, 12));
    end_handshake_message(finished, body_start);
    append_handshake_message(std::move(finished), epoch + 1);

    channel.outgoing_flights.push(std::move(h.outgoing));
    h.outgoing.clear();
    flush();
}

void client2::impl::handshake_timed_out() {
    set_state_error(generic_error::protocol_error, generic_error::domain(), location::current(),
                    "TLS handshake timed out.");
}

void client2::impl::set_state(int32_t next) {
    if (next == state) return;
    if (auto s = incident::debug_general(location::current())) {
        s.append_message("zel::protocol::tls::client2::set_state");
        s.set_detail("State", state_name(state));
        s.set_detail("Next State", state_name(next));
    }
    if ((state == waiting_for_server_hello_done || state == connecting) && handshake) handshake->timer.cancel_all();
    state = next;
    notifier.post();

    switch (next) {
        case waiting_for_server_hello_done:
            handshake->timer.post_delayed(call(this, &impl::handshake_timed_out), handshake_timeout_ms);
            channel.transport().start_handshake();
            record_layer.start(handshake->min_version, handshake->max_version);
            record_state_changed();
            break;
        case connecting:
            handshake->timer.post_delayed(call(this, &impl::handshake_timed_out), handshake_timeout_ms);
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

void client2::impl::drop_works() {
    if (!handshake) return;
    // Dropping a handle cancels its queued announcement; a work still queued or running stores nothing the
    // client reads.
    handshake->final_parameters_work = {};
    handshake->signature_work = {};
}

void client2::impl::arm_record_state_notification() {
    record_layer.state_notification.set(call(this, &impl::record_state_changed));
}

void client2::impl::record_state_changed() {
    arm_record_state_notification();
    const bool outgoing_was_empty = record_layer.outgoing.empty();
    if (record_layer.state() == record2::open) {
        if (state == waiting_for_server_hello_done) {
            send_client_hello();
            flush();
        } else {
            set_state_error(alert::fatal(alert_description::internal_error), location::current(), {});
        }
    } else {
        set_state_error(generic_error::subcomponent_failure, generic_error::domain(), location::current(), {});
    }
    if (outgoing_was_empty && !record_layer.outgoing.empty()) record_layer.outgoing.notify();
}

}  // namespace zel::protocol::tls
