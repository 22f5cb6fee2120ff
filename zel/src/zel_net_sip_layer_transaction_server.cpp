// Server transactions: matching received requests to the transactions they belong to, answering them and
// retransmitting final responses until the ACK.

#include "zel_net_sip_layer_transaction.h"
#include "zel_net_sip_layer_transaction_impl.h"
// The transport headers name zel::message unqualified inside the SIP layer's namespace: they come before the
// message headers, whose namespace of that name would hide it.
#include "zel_exception.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace msg = layer::message;

namespace {

constexpr int32_t timer_i_ms = 5000;

bool has_mandatory_headers(const xml::tree& request) {
    const xml::tree& headers = msg::headers_of(request);
    if (headers.is_empty()) return false;
    for (const char* name : {"To", "From", "CSeq", "Call-ID"}) {
        if (headers.nodes.find_next(name) < 0) return false;
    }
    const xml::tree& vias = msg::child(headers, "Via-List");
    return vias.nodes.find_next("Via") >= 0;
}

const stable_array<char>& tag_of(const xml::tree& message, const char* header) {
    return msg::attribute(msg::child(msg::child(msg::headers_of(message), header), "Params"), "tag");
}

bool same_header(const xml::tree& a, const xml::tree& b, const char* header) {
    return msg::child(msg::headers_of(a), header) == msg::child(msg::headers_of(b), header);
}

char response_class(const xml::tree& response) {
    const stable_array<char>& code = msg::attribute(response, "code");
    return code.empty() ? '\0' : code.data()[0];
}

// The placeholder of a missing From or To.
void add_missing_party(xml::tree& headers, array_const_ref<char> header, const stable_array<char>& scheme) {
    xml::tree& party = headers.nodes.add(stable_array<char>::intern(header));
    party.attributes.set_move("display-name", stable_array<char>::intern("This field was missing"));
    xml::tree& uri = party.nodes.add(stable_array<char>(msg::names().uri_tree));
    uri.attributes.set_move("scheme", stable_array<char>(scheme));
    uri.attributes.set_move("user", stable_array<char>::intern("missing"));
    uri.attributes.set_move("host", stable_array<char>::intern("missing"));
}

}  // namespace

auto_ptr<xml::tree> transaction::make_bad_request_response(array_const_ref<char> phrase, const xml::tree& request) {
    const msg::tree_names& n = msg::names();
    auto_ptr<xml::tree> response = xml::make_tree(n.response);
    msg::set_attribute(*response, n.version, n.sip_2_0);
    msg::set_attribute(*response, n.code, stable_array<char>::intern("400"));
    msg::set_attribute(*response, n.phrase, stable_array<char>::unpooled(phrase));
    for (const stable_array<char>* attribute : {&n.host, &n.port, &n.transport}) {
        if (msg::has_attribute(request, *attribute)) {
            msg::set_attribute(*response, *attribute, msg::attribute(request, *attribute));
        }
    }
    const stable_array<char>& transport_name = msg::attribute(request, "transport");
    const stable_array<char>& scheme = text::equals_ascii_ignore_case(transport_name, "tls") ? n.sips : n.sip;
    xml::tree& headers = response->nodes.add_named_copy(n.headers);
    const xml::tree& request_headers = msg::headers_of(request);
    auto copied = [&](const char* header) {
        const xml::tree& node = msg::child(request_headers, header);
        if (node.is_empty()) return false;
        headers.nodes.add_copy(node);
        return true;
    };
    if (!copied("From")) add_missing_party(headers, "From", scheme);
    if (!copied("Call-ID")) {
        headers.nodes.add_with_data(stable_array<char>(n.call_id), stable_array<char>::intern("ThisFieldWasMissing"));
    }
    if (!copied("CSeq")) {
        xml::tree& cseq =
            headers.nodes.add_with_data(stable_array<char>(n.cseq), stable_array<char>::intern("999999999"));
        msg::set_attribute(cseq, n.method, msg::attribute(request, "method"));
    }
    const xml::tree& vias = msg::child(request_headers, "Via-List");
    if (vias.nodes.find_next("Via") >= 0) {
        headers.nodes.add_copy(vias);
    } else {
        xml::tree& list = headers.nodes.add(stable_array<char>(n.via_list));
        xml::tree& via = list.nodes.add(stable_array<char>(n.via));
        via.attributes.set_move("protocol", stable_array<char>::intern("SIP"));
        via.attributes.set_move("version", stable_array<char>::intern("2.0"));
        via.attributes.set_move("transport",
                                stable_array<char>::intern(transport_names::via_transport_token(transport_name)));
        via.attributes.set_move("host", stable_array<char>::intern("missing"));
        via.attributes.set_move("port", stable_array<char>::intern("5060"));
        via.nodes.add(stable_array<char>(n.params))
            .attributes.set_move("this-field-was", stable_array<char>::intern("missing"));
    }
    if (!copied("To")) add_missing_party(headers, "To", scheme);
    return response;
}

void transaction::impl::receive_request(auto_ptr<xml::tree> request) {
    if (!has_mandatory_headers(*request)) {
        transport->send(make_bad_request_response("Bad Request", *request));
        return;
    }
    const stable_array<char>& method = msg::attribute(*request, "method");
    const bool ack = method == "ACK";
    const stable_array<char>& branch = msg::attribute(msg::child(msg::top_via(*request), "Params"), "branch");
    server_record* matched = nullptr;
    if (branch.size() >= 7 && std::string_view(branch).substr(0, 7) == "z9hG4bK") {
        server_match_key(scratch_key, *request, method);
        matched = servers.find_key(scratch_key);
        if (matched == nullptr && ack) {
            server_match_key(scratch_key, *request, "INVITE");
            matched = servers.find_key(scratch_key);
        }
    } else {
        matched = match_rfc2543(*request);
    }
    if (matched != nullptr) {
        server_request(*matched, std::move(request));
        return;
    }
    if (ack) {
        deliver(owner.request_handler, 0, std::move(request));
        return;
    }
    const bool invite = method == "INVITE";
    auto_ptr<server_record> record(new server_record(dispatcher));
    record->state = invite ? server_state::invite_proceeding : server_state::trying;
    record->id = next_server_id;
    record->request = *request;
    server_match_key(record->key, record->request, method);
    record->error.reset(new transaction_error_message(owner.request_error_handler, record->id));
    server_record* added = servers.add(std::move(record));
    if (invite) {
        auto_ptr<xml::tree> trying = msg::make_trying(*request);
        added->last_response = std::move(*trying);
        authenticate(added->last_response);
        send(added->last_response);
    }
    ++next_server_id;
    received_requests.count(dns::now_ms(), method);
    deliver(owner.request_handler, added->id, std::move(request));
}

server_record* transaction::impl::match_rfc2543(const xml::tree& request) const {
    const bool ack = msg::attribute(request, "method") == "ACK";
    const stable_array<char>& uri = msg::attribute(request, "uri");
    const xml::tree& via = msg::top_via(request);
    const xml::tree& headers = msg::headers_of(request);
    for (int32_t slot = 0; slot < servers.slot_count(); ++slot) {
        server_record* record = servers.at(slot);
        if (record == nullptr) continue;
        const xml::tree& stored = record->request;
        if (!(msg::attribute(stored, "uri") == uri) || !(tag_of(stored, "From") == tag_of(request, "From")) ||
            !same_header(stored, request, "Call-ID") || !(msg::top_via(stored) == via)) {
            continue;
        }
        if (ack) {
            if (msg::child(msg::headers_of(stored), "CSeq").data == msg::child(headers, "CSeq").data &&
                tag_of(record->last_response, "To") == tag_of(request, "To")) {
                return record;
            }
        } else if (tag_of(stored, "To") == tag_of(request, "To") && same_header(stored, request, "CSeq")) {
            return record;
        }
    }
    return nullptr;
}

void transaction::impl::server_request(server_record& record, auto_ptr<xml::tree> request) {
    const bool ack = msg::attribute(*request, "method") == "ACK";
    switch (record.state) {
        case server_state::invite_proceeding:
            if (ack) {
                deliver(owner.request_handler, 0, std::move(request));
            } else {
                send(record.last_response);
            }
            break;
        case server_state::invite_accepted:
            if (ack) deliver(owner.request_handler, 0, std::move(request));
            break;
        case server_state::invite_completed:
            if (!ack) {
                send(record.last_response);
                break;
            }
            record.state = server_state::invite_confirmed;
            record.retransmit_timer.cancel_all();
            record.transaction_timer.cancel_all();
            if (msg::attribute(record.request, "transport") == "udp") {
                post_timer(record.transaction_timer, &impl::server_terminate_timer, record.id, timer_i_ms);
            } else {
                server_terminate(record);
            }
            break;
        case server_state::invite_confirmed:
        case server_state::trying:
            break;
        case server_state::proceeding:
        case server_state::completed:
            send(record.last_response);
            break;
    }
}

void transaction::send_server_response(unsigned long id, auto_ptr<xml::tree> response) {
    if (id > UINT32_MAX) return;
    server_record* record = impl_->servers.find(static_cast<uint32_t>(id));
    if (record == nullptr) return;
    impl_->authenticate(*response);
    impl_->server_response(*record, std::move(response));
}

void transaction::impl::server_response(server_record& record, auto_ptr<xml::tree> response) {
    const char kind = response_class(*response);
    const bool udp = msg::attribute(record.request, "transport") == "udp";
    auto store_and_send = [&] {
        record.last_response = *response;
        transport->send(std::move(response));
    };
    switch (record.state) {
        case server_state::invite_proceeding:
            if (kind == '1') {
                store_and_send();
            } else if (kind == '2') {
                transport->send(std::move(response));
                post_timer(record.transaction_timer, &impl::server_terminate_timer, record.id, long_timer_ms);
                record.state = server_state::invite_accepted;
            } else {
                store_and_send();
                if (udp) {
                    record.retransmit_interval = first_retransmit_ms;
                    post_timer(record.retransmit_timer, &impl::server_retransmit, record.id, first_retransmit_ms);
                }
                post_timer(record.transaction_timer, &impl::server_timeout, record.id, long_timer_ms);
                record.state = server_state::invite_completed;
            }
            break;
        case server_state::invite_accepted:
            transport->send(std::move(response));
            break;
        case server_state::trying:
        case server_state::proceeding:
            store_and_send();
            if (kind == '1') {
                record.state = server_state::proceeding;
            } else {
                record.state = server_state::completed;
                if (udp) {
                    post_timer(record.transaction_timer, &impl::server_terminate_timer, record.id, long_timer_ms);
                } else {
                    server_terminate(record);
                }
            }
            break;
        case server_state::invite_completed:
        case server_state::invite_confirmed:
        case server_state::completed:
            throw general_exception("sip::transaction: Unexpected call to send_server_response");
    }
}

void transaction::impl::server_retransmit(uint32_t id) {
    server_record* record = servers.find(id);
    if (record == nullptr) return;
    send(record->last_response);
    record->retransmit_interval = std::min(record->retransmit_interval * 2, retransmit_cap_ms);
    post_timer(record->retransmit_timer, &impl::server_retransmit, id, record->retransmit_interval);
}

void transaction::impl::server_timeout(uint32_t id) {
    server_record* record = servers.find(id);
    if (record == nullptr) return;
    post_error(record->error, timeout_error);
    server_terminate(*record);
}

void transaction::impl::server_terminate_timer(uint32_t id) {
    if (server_record* record = servers.find(id)) server_terminate(*record);
}

void transaction::impl::server_terminate(server_record& record) {
    log("zel::network::sip::transaction::StransTerminate", record.request, record.id);
    auto_ptr<server_record> removed = servers.take(&record);
}

void transaction::terminate_server_transaction(unsigned long id) {
    if (id > UINT32_MAX) return;
    if (server_record* record = impl_->servers.find(static_cast<uint32_t>(id))) impl_->server_terminate(*record);
}

}  // namespace zel::network::sip::layer
