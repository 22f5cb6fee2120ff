#include "zel_protocol_tls_connection.h"

#include <utility>

#include "zel_incident.h"

namespace zel::protocol::tls {

namespace {

// The largest plaintext fragment of one record.
constexpr int32_t max_fragment = 16384;

}  // namespace

connection_core::connection_core(int32_t k, int32_t role, shared_ptr<message::dispatcher> d, const char* n,
                                 array_const_ref<char> (*state_text)(int32_t))
    : kind(k),
      name(n),
      name_of_state(state_text),
      dispatcher(d),
      notifier(d),
      channel(role == roles::server ? handshake::transport2::server_role : handshake::transport2::client_role,
              k == kinds::dtls ? 1 : 0, message::source(d)),
      record_layer(role, k, d) {
    application_outgoing.set_callback([this] { application_outgoing_ready(); });
    network_incoming.set_callback([this] { network_incoming_ready(); });
    record_inbox.set_callback([this] { record_application_incoming(); });
    record_output.set_callback([this] { record_output_ready(); });
    channel.groups = &group_inbox;
    channel.record_writes = &record_layer.outgoing;
    record_layer.record_inbox = &record_inbox;
    record_layer.record_output = &record_output;
}

connection_core::~connection_core() = default;

void connection_core::flush() {
    channel.outgoing_flights.notify();
    record_layer.outgoing.notify();
}

void connection_core::set_state_error(alert a, const location& where, array_const_ref<char> note) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message(name);
        s.append_message("::set_state_error");
        s.set_detail("State", name_of_state(state));
        s.set_detail_location("Location", where);
        s.set_detail("Alert", alert_description::to_text(a.description));
        s.set_detail("Note", note);
    }
    if (state == states::error) return;
    errors.push(a.description, alert_description::domain(), where, note);
    if (state >= states::first_handshake && state <= states::connected) send_alert(a);
    set_state(states::error);
}

void connection_core::set_state_error(int32_t code, const error_domain& domain, const location& where,
                                      array_const_ref<char> note) {
    if (auto s = incident::debug_general(location::current())) {
        s.append_message(name);
        s.append_message("::set_state_error");
        s.set_detail("State", name_of_state(state));
        s.set_detail_location("Location", where);
        string text;
        domain.describe(text, code);
        s.set_detail("Code", text);
        s.set_detail("Note", note);
    }
    if (state == states::error) return;
    errors.push(code, domain, where, note);
    set_state(states::error);
}

void connection_core::missing_close_notify() {
    set_state_error(alert::fatal(alert_description::decode_error), location::current(),
                    "Incoming data finished without close notify alert.");
}

void connection_core::application_outgoing_ready() {
    if (state != states::connected) return;
    inbox<record2::record>& out = record_layer.outgoing;
    bool queued = false;
    while (!application_outgoing.empty()) {
        byte_array data = application_outgoing.take();
        const int32_t epoch = record_layer.write_epoch();
        if (data.size() <= max_fragment) {
            out.push(record2::record{epoch, content_type::application_data, std::move(data)});
        } else {
            for (int32_t at = 0; at < data.size(); at += max_fragment) {
                const int32_t n = data.size() - at < max_fragment ? data.size() - at : max_fragment;
                out.push(record2::record{epoch, content_type::application_data,
                                         byte_array(array_const_ref<unsigned char>(data.data() + at, n))});
            }
        }
        queued = true;
    }
    if (application_outgoing.end_of_data() && !out.end_of_data()) {
        send_alert({alert_level::warning, alert_description::close_notify});
        out.set_end_of_data(true);
        queued = true;
    }
    if (queued) out.notify();
}

void connection_core::network_incoming_ready() {
    if (state < states::first_handshake || state > states::connected) return;
    network_input_arriving();
    inbox<byte_array>& in = record_layer.incoming;
    const bool moved = !network_incoming.empty();
    network_incoming.move_all_to(in);
    in.set_end_of_data(network_incoming.end_of_data());
    if (moved || in.end_of_data()) in.notify();
}

void connection_core::record_output_ready() {
    if (network_peer == nullptr) return;
    const bool moved = !record_output.empty();
    record_output.move_all_to(*network_peer);
    if (record_output.end_of_data()) network_peer->set_end_of_data(true);
    if (moved || record_output.end_of_data()) {
        check_disconnected();
        network_peer->notify();
    }
}

void connection_core::send_alert(alert a) {
    inbox<record2::record>& out = record_layer.outgoing;
    if (out.end_of_data()) return;
    byte_array bytes;
    bytes.push_back(a.level);
    bytes.push_back(a.description);
    out.push(record2::record{record_layer.write_epoch(), content_type::alert, std::move(bytes)});
}

void connection_core::record_application_incoming() {
    if (state < states::first_handshake || state > states::connected) return;
    inbox<handshake::transport2::record>& handshake_in = channel.incoming_records;
    const int32_t handshake_before = handshake_in.size();
    const int32_t items_before = application_peer != nullptr ? application_peer->size() : 0;
    const int32_t newest_before =
        application_peer != nullptr && !application_peer->empty() ? application_peer->back().size() : 0;

    while (!record_inbox.empty() && received_alert.is_none()) {
        record2::record r = record_inbox.take();
        switch (r.content_type) {
            case content_type::change_cipher_spec:
            case content_type::handshake:
                handshake_in.push(std::move(r));
                break;
            case content_type::alert: {
                alert a;
                if (!alert::read(r.fragment.view(), a)) {
                    if (kind == kinds::tls) received_alert = alert::fatal(alert_description::internal_error);
                } else if (a.level != alert_level::warning || a.description == alert_description::close_notify) {
                    received_alert = a;
                }
                break;
            }
            case content_type::application_data:
                if (application_peer != nullptr) {
                    if (kind == kinds::tls && !application_peer->empty()) {
                        application_peer->back().append(r.fragment.view());
                    } else {
                        application_peer->push(std::move(r.fragment));
                    }
                }
                channel.transport().application_data_received();
                break;
            default:
                break;
        }
    }

    if (received_alert.is_none() && record_inbox.end_of_data()) missing_close_notify();
    const alert close_notify{alert_level::warning, alert_description::close_notify};
    if (!received_alert.is_none() && received_alert != close_notify) {
        set_state_error(received_alert.description, alert_description::domain(), location::current(), {});
    } else if (received_alert == close_notify) {
        // The alert ends the peer's data by itself: a peer that waits for our own close_notify before it
        // closes the connection must not leave the owner waiting for the end of the stream.
        if (record_inbox.empty()) {
            handshake_in.set_end_of_data(true);
            if (application_peer != nullptr) application_peer->set_end_of_data(true);
        } else {
            set_state_error(alert::fatal(alert_description::unexpected_message), location::current(),
                            "Unexpected incoming data after close notify alert.");
        }
    }

    if (handshake_in.size() > handshake_before || handshake_in.end_of_data()) handshake_in.notify();
    // The transport refuses handshake messages above its size limits.
    if (!channel.received_alert.is_none() && state != states::error) {
        set_state_error(channel.received_alert, location::current(), {});
        flush();
    }

    if (state == states::connected && application_peer != nullptr) {
        const bool grew = kind == kinds::dtls
                              ? application_peer->size() != items_before
                              : (application_peer->size() != items_before ||
                                 (!application_peer->empty() && application_peer->back().size() != newest_before));
        if (grew || application_peer->end_of_data()) {
            check_disconnected();
            application_peer->notify();
        }
    }
}

void connection_core::pass_held_application_data() {
    if (application_peer != nullptr &&
        ((!application_peer->empty() && !application_peer->front().empty()) || application_peer->end_of_data())) {
        check_disconnected();
        application_peer->notify();
    }
}

void connection_core::check_disconnected() {
    if (application_peer == nullptr || network_peer == nullptr) return;
    if (!application_peer->end_of_data() || !network_peer->end_of_data()) return;
    if (state == states::connected || state == states::inactive) {
        set_state(states::disconnected);
    } else if (state != states::error) {
        set_state_error(generic_error::precondition_violation, generic_error::domain(), location::current(),
                        "Disconnected condition in unexpected state.");
    }
}

}  // namespace zel::protocol::tls
