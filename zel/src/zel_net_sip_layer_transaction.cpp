#include "zel_net_sip_layer_transaction.h"

#include "zel_net_sip_layer_transaction_impl.h"
#include "zel_net_sip_layer_transport2.h"
// (before the message headers; see the server side)
#include "zel_exception.h"
#include "zel_format.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_address.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_net_socket_error.h"
#include "zel_random_token.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace msg = layer::message;

namespace {

constexpr int32_t timer_d_ms = 40000;
constexpr int32_t timer_k_ms = 5000;

// Hands the tree to a handler when handled.
class delivery_message final : public zel::message {
public:
    delivery_message(transaction::message_handler handler, uint32_t id, auto_ptr<xml::tree> tree)
        : handler_(std::move(handler)), id_(id), tree_(std::move(tree)) {}
    void handle() override { handler_(id_, std::move(tree_)); }

private:
    transaction::message_handler handler_;
    uint32_t id_;
    auto_ptr<xml::tree> tree_;
};

// Posts an owned object to a callback when handled.
template <class T>
class handoff_message final : public zel::message {
public:
    handoff_message(zel::callback<void(auto_ptr<T>)> handler, auto_ptr<T> object)
        : handler_(std::move(handler)), object_(std::move(object)) {}
    void handle() override { handler_(std::move(object_)); }

private:
    zel::callback<void(auto_ptr<T>)> handler_;
    auto_ptr<T> object_;
};

const char* const trace_start = "zel::network::sip::transaction::start_client_transaction";

bool is_provisional(const xml::tree& response) {
    const stable_array<char>& code = msg::attribute(response, "code");
    return !code.empty() && code.data()[0] == '1';
}
bool is_success(const xml::tree& response) {
    const stable_array<char>& code = msg::attribute(response, "code");
    return !code.empty() && code.data()[0] == '2';
}

bool over_udp(const xml::tree& request) { return msg::attribute(request, "transport") == "udp"; }

// Sets the top Via's branch, creating the Via when missing.
void set_branch(xml::tree& message) {
    const msg::tree_names& n = msg::names();
    xml::tree& headers = msg::get_or_add(message, n.headers);
    xml::tree& vias = msg::get_or_add(headers, n.via_list);
    xml::tree& via = msg::get_or_add(vias, n.via);
    xml::tree& params = msg::get_or_add(via, n.params);
    params.attributes.set_move("branch", stable_array<char>::adopt_unpooled(transaction::new_branch()));
}

bool has_entry(const error_stack& errors, int32_t code, const error_domain& domain) {
    for (const error_stack::entry& e : errors) {
        if (e.code == code && e.domain == &domain) return true;
    }
    return false;
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------------------

int32_t transport_kind(array_const_ref<char> transport) noexcept {
    if (transport.empty()) return 0;
    if (transport == array_const_ref<char>("tcp")) return 2;
    if (transport == array_const_ref<char>("tls") || transport == array_const_ref<char>("tls+sip:")) return 3;
    return 1;
}

void client_match_key(std::string& out, const xml::tree& message) {
    const xml::tree& via = msg::top_via(message);
    out.assign(std::string_view(msg::attribute(msg::child(via, "Params"), "branch")));
    out.push_back('\n');
    out.append(std::string_view(msg::attribute(msg::child(msg::headers_of(message), "CSeq"), "method")));
}

void server_match_key(std::string& out, const xml::tree& message, array_const_ref<char> method) {
    const xml::tree& via = msg::top_via(message);
    out.assign(std::string_view(msg::attribute(msg::child(via, "Params"), "branch")));
    out.push_back('\n');
    out.append(std::string_view(msg::attribute(via, "host")));
    out.push_back('\n');
    out.append(std::string_view(msg::attribute(via, "port")));
    out.push_back('\n');
    out.append(method.data(), static_cast<std::size_t>(method.size()));
}

string transaction::new_branch() {
    string branch("z9hG4bK");
    branch.append(random::token_string(16));
    return branch;
}

// ---- construction --------------------------------------------------------------------------------------

transaction::impl::impl(transaction& layer, network::communicator2& hub, global& shared_state,
                        shared_ptr<abstract_transport> t, const transport_layer_settings* settings,
                        array_const_ref<char> owner_name)
    : owner(layer), communicator(hub), global_info(shared_state), transport(std::move(t)) {
    name.append(owner_name);
    name.append_bracketed_hex("SipTransaction", reinterpret_cast<uintptr_t>(&layer));
    if (!transport) transport = shared_ptr<abstract_transport>(new transport2(hub, &shared_state, *settings, name));
    dispatcher = transport->message_source();
    relay = shared_ptr<impl*>(new impl*(this));

    const shared_ptr<impl*> r = relay;
    transport->response_callback = [r](auto_ptr<xml::tree> response) {
        if (*r != nullptr) (*r)->receive_response(std::move(response));
    };
    transport->request_callback = [r](auto_ptr<xml::tree> request) {
        if (*r != nullptr) (*r)->receive_request(std::move(request));
    };
    transport->error_callback = [r](auto_ptr<abstract_transport::error_info> info) {
        if (*r != nullptr) (*r)->transport_failed(std::move(info));
    };
    transport->pre_send_callback = [r](xml::tree& message) {
        if (*r != nullptr && (*r)->owner.message_pre_send_handler) (*r)->owner.message_pre_send_handler(message);
    };
    transport->channel_addresses_callback = [r](auto_ptr<abstract_transport::channel_addresses_info> info) {
        if (*r == nullptr || !(*r)->owner.channel_addresses_handler) return;
        (*r)->dispatcher.post(auto_ptr<zel::message>(new handoff_message<abstract_transport::channel_addresses_info>(
            (*r)->owner.channel_addresses_handler, std::move(info))));
    };

    auto timeout = new error_stack;
    timeout->push(error::transaction_timed_out, error::domain(), location::current());
    timeout_error = shared_ptr<const error_stack>(timeout);
}

transaction::impl::~impl() {
    *relay = nullptr;
    for (int32_t slot = clients.slot_count() - 1; slot >= 0; --slot) {
        if (client_record* record = clients.at(slot)) client_terminate(*record);
    }
    for (int32_t slot = servers.slot_count() - 1; slot >= 0; --slot) {
        if (server_record* record = servers.at(slot)) server_terminate(*record);
    }
}

transaction::transaction(network::communicator2& communicator, global& global_info,
                         const transport_layer_settings& settings, array_const_ref<char> owner_name)
    : impl_(new impl(*this, communicator, global_info, {}, &settings, owner_name)) {}

transaction::transaction(network::communicator2& communicator, global& global_info,
                         shared_ptr<abstract_transport> transport, array_const_ref<char> owner_name)
    : impl_(new impl(*this, communicator, global_info, std::move(transport), nullptr, owner_name)) {}

transaction::~transaction() = default;

abstract_transport& transaction::transport() const noexcept { return *impl_->transport; }
int32_t transaction::client_transaction_count() const noexcept { return impl_->clients.size(); }
int32_t transaction::server_transaction_count() const noexcept { return impl_->servers.size(); }

// ---- shared operations ---------------------------------------------------------------------------------

void transaction::impl::deliver(const message_handler& handler, uint32_t id, auto_ptr<xml::tree> message) {
    dispatcher.post(auto_ptr<zel::message>(new delivery_message(handler, id, std::move(message))));
}

void transaction::impl::post_error(auto_ptr<transaction_error_message>& error, shared_ptr<const error_stack> errors) {
    if (!error) return;
    error->set_errors(std::move(errors));
    dispatcher.post(auto_ptr<zel::message>(error.release()));
}

void transaction::impl::authenticate(xml::tree& message) {
    if (owner.message_authenticate_handler) owner.message_authenticate_handler(message);
}

void transaction::impl::send(const xml::tree& message) { transport->send(auto_ptr<xml::tree>(new xml::tree(message))); }

void transaction::impl::log(array_const_ref<char> trace, const xml::tree& request, uint32_t id) {
    if (auto s = zel::incident::debug(location::current(), name)) {
        s.append_message(trace);
        s.set_detail_formatted("Method", "%{}", msg::attribute(request, "method").view());
        s.set_detail_formatted("Id", "%{}", id);
    }
}

void transaction::impl::transport_failed(auto_ptr<abstract_transport::error_info> info) {
    const shared_ptr<const error_stack> errors(new error_stack(info->errors));
    bool server_concerned = false;
    for (int32_t slot = servers.slot_count() - 1; slot >= 0; --slot) {
        server_record* record = servers.at(slot);
        if (record == nullptr) continue;
        const xml::tree& r = record->request;
        if (!info->matches(msg::attribute(r, "host"), msg::attribute(r, "port"), msg::attribute(r, "transport"))) {
            continue;
        }
        server_concerned = true;
        post_error(record->error, errors);
    }
    const bool failover_error = has_entry(info->errors, error::transport_dead_channel, error::domain()) ||
                                has_entry(info->errors, socket_error::cannot_connect, socket_error::domain());
    bool received = server_concerned;
    bool failed_over = false;
    for (int32_t slot = clients.slot_count() - 1; slot >= 0; --slot) {
        client_record* record = clients.at(slot);
        if (record == nullptr) continue;
        const xml::tree& r = record->request;
        if (!info->matches(msg::attribute(r, "host"), msg::attribute(r, "port"), msg::attribute(r, "transport"))) {
            continue;
        }
        if (!server_concerned && failover_error && try_next_target(*record)) {
            failed_over = true;
            continue;
        }
        received = true;
        post_error(record->error, errors);
        client_terminate(*record);
    }
    if (owner.transport_error_handler && (received || !failed_over)) {
        dispatcher.post(auto_ptr<zel::message>(
            new handoff_message<abstract_transport::error_info>(owner.transport_error_handler, std::move(info))));
    }
}

// ---- client transactions -------------------------------------------------------------------------------

unsigned long transaction::start_client_transaction(auto_ptr<xml::tree> request, message_handler on_response,
                                                    error_handler on_error) {
    return impl_->start_client(std::move(request), std::move(on_response), std::move(on_error));
}

unsigned long transaction::start_client_transaction(auto_ptr<xml::tree> request) {
    return impl_->start_client(std::move(request), response_handler, response_error_handler);
}

unsigned long transaction::impl::start_client(auto_ptr<xml::tree> request, message_handler on_response,
                                              error_handler on_error) {
    if (!on_response || !on_error) {
        throw general_exception("sip::layer::transaction::start_client_transaction: Missing callback");
    }
    const msg::tree_names& n = msg::names();
    if (!(msg::attribute(*request, "method") == "CANCEL")) set_branch(*request);
    authenticate(*request);
    const bool invite = msg::attribute(*request, "method") == "INVITE";

    auto_ptr<client_record> record(new client_record(dispatcher));
    record->state = invite ? client_state::invite_calling : client_state::trying;
    record->id = next_client_id;

    if (text::equals_ascii_ignore_case(msg::attribute(*request, "transport"), "auto")) {
        msg::set_attribute(*request, n.transport, stable_array<char>());
    }
    if (msg::attribute(*request, "transport").empty()) {
        const stable_array<char>& host = msg::attribute(*request, "host");
        if (!host.empty() && network::address::parse(host, 0, true).host.empty()) {
            if (auto s = zel::incident::debug(location::current(), name)) {
                s.append_message(trace_start);
                s.append_message(
                    "\nUnspecified transport and host is an IP address.\nSkipping DNS NAPTR query and "
                    "using default transport UDP.");
                s.set_detail_formatted("Method", "%{}", msg::attribute(*request, "method").view());
                s.set_detail_formatted("Host", "%{}", msg::attribute(*request, "host").view());
            }
            msg::set_attribute(*request, n.transport, stable_array<char>::intern("udp"));
        } else {
            attach_targets(*record, *request);
        }
    }
    record->request = *request;
    client_match_key(record->key, record->request);
    record->response_handler = std::move(on_response);
    record->error.reset(new transaction_error_message(std::move(on_error), record->id));
    client_record* added = clients.add(std::move(record));
    try {
        send_client_request(*added, *request);
    } catch (...) {
        client_terminate(*added);
        throw;
    }
    ++next_client_id;
    sent_requests.count(dns::now_ms(), msg::attribute(added->request, "method"));
    log(trace_start, added->request, added->id);
    return added->id;
}

namespace {

// Runs a routine of the layer for a transaction id. Posted on one of the transaction's timer slots, so it
// never outlives the transaction.
class timer_message final : public zel::message {
public:
    timer_message(transaction::impl* layer, void (transaction::impl::*routine)(uint32_t), uint32_t id)
        : layer_(layer), routine_(routine), id_(id) {}
    void handle() override { (layer_->*routine_)(id_); }

private:
    transaction::impl* layer_;
    void (transaction::impl::*routine_)(uint32_t);
    uint32_t id_;
};

}  // namespace

void transaction::impl::post_timer(zel::message::source& slot, void (impl::*routine)(uint32_t), uint32_t id,
                                   int32_t delay_ms) {
    slot.post_delayed(auto_ptr<zel::message>(new timer_message(this, routine, id)), delay_ms);
}

void transaction::impl::send_client_request(client_record& record, const xml::tree& request) {
    const stable_array<char>& transport_name = msg::attribute(request, "transport");
    if (transport_name == "udp") {
        record.retransmit_interval = first_retransmit_ms;
        post_timer(
            record.retransmit_timer,
            record.state == client_state::invite_calling ? &impl::client_invite_retransmit : &impl::client_retransmit,
            record.id, first_retransmit_ms);
    }
    if (transport_name.empty()) return;
    send(request);
    post_timer(record.transaction_timer, &impl::client_timeout, record.id, long_timer_ms);
}

void transaction::impl::client_invite_retransmit(uint32_t id) {
    client_record* record = clients.find(id);
    if (record == nullptr) return;
    log("zel::network::sip::transaction::CtransInviteRetransmit", record->request, id);
    send(record->request);
    record->retransmit_interval *= 2;
    post_timer(record->retransmit_timer, &impl::client_invite_retransmit, id, record->retransmit_interval);
}

void transaction::impl::client_retransmit(uint32_t id) {
    client_record* record = clients.find(id);
    if (record == nullptr) return;
    log("zel::network::sip::transaction::CtransRetransmit", record->request, id);
    send(record->request);
    if (record->state == client_state::trying) {
        record->retransmit_interval = std::min(record->retransmit_interval * 2, retransmit_cap_ms);
    } else {
        record->retransmit_interval = retransmit_cap_ms;
    }
    post_timer(record->retransmit_timer, &impl::client_retransmit, id, record->retransmit_interval);
}

void transaction::impl::client_timeout(uint32_t id) {
    client_record* record = clients.find(id);
    if (record == nullptr) return;
    log("zel::network::sip::transaction::CtransTimeout", record->request, id);
    if (over_udp(record->request) && try_next_target(*record)) return;
    if (record->state != client_state::invite_accepted) post_error(record->error, timeout_error);
    client_terminate(*record);
}

void transaction::impl::client_terminate_timer(uint32_t id) {
    if (client_record* record = clients.find(id)) client_terminate(*record);
}

void transaction::impl::client_terminate(client_record& record) {
    log("zel::network::sip::transaction::CtransTerminate", record.request, record.id);
    auto_ptr<client_record> removed = clients.take(&record);
}

bool transaction::impl::try_next_target(client_record& record) {
    if (record.state != client_state::invite_calling && record.state != client_state::trying) return false;
    if (!record.targets) return false;
    transaction_target_list& list = *record.targets;
    if (list.targets.empty()) return false;
    if (msg::attribute(record.request, "transport").view() == list.targets[list.current].transport.view()) {
        if (list.current + 1 >= list.targets.size()) return false;
        ++list.current;
    }
    apply_current_target(list, record.request);
    record.retransmit_timer.cancel_all();
    record.transaction_timer.cancel_all();
    send_client_request(record, record.request);
    return true;
}

void transaction::impl::receive_response(auto_ptr<xml::tree> response) {
    client_match_key(scratch_key, *response);
    client_record* record = clients.find_key(scratch_key);
    if (record == nullptr) return;
    // A response counts only over the kind of transport the request currently uses, so a datagram that
    // copies a branch cannot complete a TCP or TLS transaction.
    const int32_t kind = transport_kind(msg::attribute(record->request, "transport"));
    if (kind == 0 || kind != transport_kind(msg::attribute(*response, "transport"))) return;
    client_event(*record, std::move(response));
}

void transaction::impl::client_event(client_record& record, auto_ptr<xml::tree> response) {
    const uint32_t id = record.id;
    const bool provisional = is_provisional(*response);
    const bool success = !provisional && is_success(*response);
    const bool udp = over_udp(record.request);
    switch (record.state) {
        case client_state::invite_calling:
        case client_state::invite_proceeding:
            log(record.state == client_state::invite_calling ? "zel::network::sip::transaction::CtransInviteCalling"
                                                             : "zel::network::sip::transaction::CtransInviteProceeding",
                record.request, id);
            if (record.state == client_state::invite_calling) record.transaction_timer.cancel_all();
            if (provisional) {
                record.retransmit_timer.cancel_all();
                record.state = client_state::invite_proceeding;
                deliver(record.response_handler, id, std::move(response));
            } else if (success) {
                record.retransmit_timer.cancel_all();
                record.state = client_state::invite_accepted;
                deliver(record.response_handler, id, std::move(response));
                post_timer(record.transaction_timer, &impl::client_timeout, id, long_timer_ms);
            } else {
                auto_ptr<xml::tree> ack = msg::make_ack(record.request, *response);
                record.ack = std::move(*ack);
                authenticate(record.ack);
                send(record.ack);
                record.state = client_state::invite_completed;
                deliver(record.response_handler, id, std::move(response));
                if (!udp) {
                    client_terminate(record);
                } else {
                    record.retransmit_timer.cancel_all();
                    post_timer(record.transaction_timer, &impl::client_terminate_timer, id, timer_d_ms);
                }
            }
            break;
        case client_state::invite_accepted:
            log("zel::network::sip::transaction::CtransInviteAccepted", record.request, id);
            if (success) deliver(record.response_handler, id, std::move(response));
            break;
        case client_state::invite_completed:
            log("zel::network::sip::transaction::CtransInviteCompleted", record.request, id);
            if (!provisional && !success) send(record.ack);
            break;
        case client_state::trying:
        case client_state::proceeding:
            log(record.state == client_state::trying ? "zel::network::sip::transaction::CtransTrying"
                                                     : "zel::network::sip::transaction::CtransProceeding",
                record.request, id);
            if (provisional) {
                record.state = client_state::proceeding;
                deliver(record.response_handler, id, std::move(response));
            } else {
                record.transaction_timer.cancel_all();
                record.retransmit_timer.cancel_all();
                record.state = client_state::completed;
                deliver(record.response_handler, id, std::move(response));
                if (!udp) {
                    client_terminate(record);
                } else {
                    post_timer(record.transaction_timer, &impl::client_terminate_timer, id, timer_k_ms);
                }
            }
            break;
        case client_state::completed:
            log("zel::network::sip::transaction::CtransCompleted", record.request, id);
            break;
    }
}

auto_ptr<xml::tree> transaction::create_cancel_request(unsigned long id) const {
    if (id > UINT32_MAX) return {};
    const client_record* record = impl_->clients.find(static_cast<uint32_t>(id));
    if (record == nullptr) return {};
    const msg::tree_names& n = msg::names();
    const xml::tree& invite = record->request;
    auto_ptr<xml::tree> cancel = xml::make_tree(n.request);
    msg::set_attribute(*cancel, n.method, stable_array<char>::intern("CANCEL"));
    for (const stable_array<char>* attribute : {&n.host, &n.port, &n.transport, &n.uri}) {
        if (msg::has_attribute(invite, *attribute))
            msg::set_attribute(*cancel, *attribute, msg::attribute(invite, *attribute));
    }
    xml::tree& headers = cancel->nodes.add_named_copy(n.headers);
    const xml::tree& invite_headers = msg::headers_of(invite);
    for (const char* header : {"Call-ID", "To", "From", "CSeq", "Via-List", "Route-List"}) {
        const xml::tree& node = msg::child(invite_headers, header);
        if (node.is_empty()) continue;
        xml::tree& copy = headers.nodes.add_copy(node);
        if (copy.name == "CSeq") msg::set_attribute(copy, n.method, stable_array<char>::intern("CANCEL"));
    }
    return cancel;
}

void transaction::terminate_client_transaction(unsigned long id) {
    if (id > UINT32_MAX) return;
    if (client_record* record = impl_->clients.find(static_cast<uint32_t>(id))) impl_->client_terminate(*record);
}

void transaction::send_stateless(auto_ptr<xml::tree> message) {
    if (message->name == msg::names().request && !(msg::attribute(*message, "method") == "CANCEL")) {
        set_branch(*message);
    }
    impl_->authenticate(*message);
    impl_->transport->send(std::move(message));
}

}  // namespace zel::network::sip::layer
