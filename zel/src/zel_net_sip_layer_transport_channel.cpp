#include "zel_net_sip_layer_transport_channel.h"

#include <algorithm>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* send_name = "zel::network::sip::layer::transport::channel::send";
constexpr const char* try_send_name = "zel::network::sip::layer::transport::channel::try_send";
constexpr const char* receive_name = "zel::network::sip::layer::transport::channel::receive";

using layer::message::attribute;
using layer::message::child;
using layer::message::has_attribute;

void set_attr(xml::tree& node, const char* name, array_const_ref<char> value) {
    node.attributes.find_or_insert(name).value = stable_array<char>::unpooled(value);
}

xml::tree& child_of(xml::tree& parent, const char* name) { return parent.nodes.get_or_add(name); }

xml::tree* find_child(xml::tree& parent, const char* name) {
    const int32_t i = parent.nodes.find_next(name);
    return i < 0 ? nullptr : parent.nodes[i].get();
}

bool is_request(const xml::tree& m) { return m.name == array_const_ref<char>("Request"); }
bool is_response(const xml::tree& m) { return m.name == array_const_ref<char>("Response"); }

string decimal(uint32_t v) { return string::formatted("%{}", v); }

// The first "Via" of "Via-List", or null.
xml::tree* top_via_of(xml::tree& message) {
    xml::tree* headers = find_child(message, "Headers");
    xml::tree* list = headers ? find_child(*headers, "Via-List") : nullptr;
    return list ? find_child(*list, "Via") : nullptr;
}

// The record's addresses with the banned ones moved behind, banned longest ago first.
auto_ptr<destination_record> order_by_bans(transport2& owner, auto_ptr<destination_record> record) {
    global* shared = owner.shared_state();
    if (!shared || !record) return record;
    const int64_t now = message_loop::now_us() / 1000;
    array<address_entry>& list = record->addresses;
    struct item {
        address_entry* entry;
        int64_t age;
    };
    array<item> open, banned;
    for (address_entry& e : list) {
        int64_t age = 0;
        if (shared->recently_failed(e, now, &age))
            banned.push_back({&e, age});
        else
            open.push_back({&e, 0});
    }
    if (banned.empty()) return record;
    std::stable_sort(banned.begin(), banned.end(), [](const item& a, const item& b) { return a.age > b.age; });
    array<address_entry> ordered;
    for (const item& i : open) ordered.push_back(std::move(*i.entry));
    for (const item& i : banned) ordered.push_back(std::move(*i.entry));
    list = std::move(ordered);
    return record;
}

}  // namespace

// ---- construction ----

channel_base::channel_base(transport2& owner, auto_ptr<destination_record> record)
    : transport2::channel(owner, order_by_bans(owner, std::move(record))), source_(owner.message_source()) {
    alternatives_left_ = addresses->addresses.size() - 1;
    created_at_ms_ = now_ms();
    log_category_.append(owner.log_name);
    log_category_.append_bracketed_hex("SipTransportChannel", reinterpret_cast<uintptr_t>(this));
}

channel_base::~channel_base() {
    nat64_subscription_.reset();
    source_.cancel_all();
}

int64_t channel_base::now_ms() noexcept { return message_loop::now_us() / 1000; }

string channel_base::ip_text(const network::address& a) { return a.bracketed_address_text(""); }

array_const_ref<char> channel_base::transport_name() const noexcept {
    if (addresses && addresses->info) return addresses->info->transport;
    return transport_names::udp;
}

void channel_base::set_destination_detail(zel::incident::custom& s, array_const_ref<char> key) const {
    if (!s || !addresses || !addresses->info) return;
    const network::address none;
    set_detail_destination(s, key, "%{} [%{}]", addresses->addresses.empty() ? none : current_address(),
                           *addresses->info);
}

void channel_base::log_traffic(array_const_ref<char> method, array_const_ref<char> line, bool outgoing,
                               const network::address& remote, array_const_ref<char> text, bool escape) {
    auto body = [&] { return escape ? text::printable(text) : string(text); };
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message(method).append_message(line);
        s.set_detail_address("Local Address", local_address_);
        if (addresses->info) set_detail_destination(s, "Remote Address", "%{} [%{}]", remote, *addresses->info);
        s.set_detail_int("Message Size", "%{}", text.size());
        if (zel::incident::entry* e = s.get()) e->payload = body();
    }
    if (zel::incident::custom s = zel::incident::request_only(location::current(), log_category_,
                                                              {sip::incident::message, sip::incident::domain()})) {
        s.set_detail("Correlation Id", log_category_);
        s.set_detail("Direction", outgoing ? "Outgoing" : "Incoming");
        string l, r;
        local_address_.to_string_with_port(l);
        remote.to_string_with_port(r);
        s.set_detail("Local Address", l);
        s.set_detail("Remote Address", r);
        if (zel::incident::entry* e = s.get()) e->payload = body();
    }
}

// ---- addresses ----

bool channel_base::known_addresses_added(bool added) {
    if (added && is_set(local_address_) && is_set(remote_address_)) post_addresses_changed();
    return added;
}

bool channel_base::note_destination_name(const destination_name& name) {
    return known_addresses_added(transport2::channel::note_destination_name(name));
}

bool channel_base::note_resolved_names(const abstract_transport::error_info& names) {
    bool added = false;
    for (const destination_name& n : names.names) added = transport2::channel::note_destination_name(n) || added;
    return known_addresses_added(added);
}

void channel_base::post_addresses_changed() {
    if (!transport->channel_addresses_callback || !addresses || !addresses->info) return;
    auto_ptr<abstract_transport::channel_addresses_info> info(new abstract_transport::channel_addresses_info);
    for (const destination_name& n : addresses->info->names) {
        string text;
        if (!n.host_name.empty()) {
            text.append(n.host_name);
            text += "/";
        }
        text.append(n.host);
        if (!n.port.empty()) {
            text += ":";
            text.append(n.port);
        }
        info->known_addresses.push_back(std::move(text));
    }
    info->transport = addresses->info->transport;
    info->local_address = local_address_;
    info->public_address = public_address_;
    info->remote_address = remote_address_;
    source_.post(auto_ptr<zel::message>(new zel::message::from_callback(
        [t = transport, info = std::move(info)]() mutable { t->channel_addresses_callback(std::move(info)); })));
}

void channel_base::clear_local_addresses() {
    public_address_ = network::address();
    local_address_ = network::address();
}

network::address channel_base::adjust_desired_local_ip_address_if_necessary(network::address desired) {
    auto ignore = [&](const char* line) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
            s.append_message(
                "zel::network::sip::layer::transport::channel::adjust_desired_local_ip_address_if_"
                "necessary");
            s.append_message(line);
            s.set_detail("Reason", "It is not compatible with the current remote address.");
            s.set_detail_address("Desired Local Address", desired);
            s.set_detail_address("Remote Address", remote_address_);
        }
    };
    if (remote_address_.ipv4.value != 0 && !desired.ipv6.is_unspecified()) {
        ignore("\nIgnoring desired local IPv6 address.");
        desired.ipv6 = network::ipv6_address();
    }
    if (!remote_address_.ipv6.is_unspecified() && desired.ipv4.value != 0) {
        ignore("\nIgnoring desired local IPv4 address.");
        desired.ipv4 = network::ipv4_address();
    }
    return desired;
}

bool channel_base::has_ipv6_alternative() const noexcept {
    const array<address_entry>& list = addresses->addresses;
    for (int32_t i = 1; i <= alternatives_left_ && i < list.size(); ++i) {
        if (!list[i].ipv6.is_unspecified()) return true;
    }
    return false;
}

// ---- NAT64 ----

bool channel_base::wait_for_nat64_detector() {
    nat64_detector& detector = transport->communicator().nat64();
    if (detector.state() == nat64_detector::state_default) detector.start();
    if (detector.state() == nat64_detector::state_ready) {
        nat64_subscription_.reset();
        return true;
    }
    withdraw_notifications();
    if (!nat64_subscription_) {
        nat64_subscription_ = detector.subscribe(
            auto_ptr<zel::message>(new zel::message::from_callback([this] { nat64_detector_state_changed(); })));
    }
    return false;
}

void channel_base::nat64_detector_state_changed() {
    nat64_detector& detector = transport->communicator().nat64();
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category())) {
        s.append_message("zel::network::sip::layer::transport::channel::nat64_detector_state_changed");
        s.set_detail("NAT64 Detector State", nat64_detector::state_text(detector.state()));
    }
    nat64_subscription_.reset();
    if (detector.state() == nat64_detector::state_default) detector.start();
    if (detector.state() == nat64_detector::state_ready) {
        nat64_ready();
    } else {
        nat64_subscription_ = detector.subscribe(
            auto_ptr<zel::message>(new zel::message::from_callback([this] { nat64_detector_state_changed(); })));
    }
}

// ---- failure ----

void channel_base::ban_current_address() {
    if (global* shared = transport->shared_state(); shared && !addresses->addresses.empty())
        shared->record_failed_address(current_address(), now_ms());
}

bool channel_base::fail_current_and_select_alternative_address() {
    const network::address failed = addresses->addresses.empty() ? network::address() : current_address();
    ban_current_address();
    bool switched = false;
    if (alternatives_left_ > 0 && addresses->addresses.size() > 1) {
        --alternatives_left_;
        array<address_entry>& list = addresses->addresses;
        std::rotate(list.begin(), list.begin() + 1, list.end());
        transport2::channel::note_destination_name(destination_from_endpoint(list[0]));
        switched = true;
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message("zel::network::sip::layer::transport::channel::fail_current_and_select_alternative_address");
        s.set_detail_address("Current Address", failed);
        if (switched)
            s.set_detail_address("Alternative Address", current_address());
        else
            s.set_detail("Alternative Address", "No more viable alternative addresses.");
    }
    return switched;
}

void channel_base::post_error(error_stack error) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message("zel::network::sip::layer::transport::channel::post_error");
        set_destination_detail(s);
        string text;
        error.to_string(text);
        s.set_detail("Error", text);
    }
    if (addresses->info) std::swap(addresses->info->errors, error);
    source_.post(auto_ptr<zel::message>(new zel::message::from_callback([this] { transport->channel_failed(*this); })));
}

void channel_base::dead_channel_check() {
    if (outstanding_requests_ <= 1) return;
    if (now_ms() - created_at_ms_ - first_request_at_ < dead_channel_ms) return;
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message("zel::network::sip::layer::transport::channel::dead_channel_check");
        s.append_message_formatted(
            "\nWe have got %{} outstanding requests but we\ndid not receive any packets in 40 seconds;\nreporting "
            "error (dead channel).",
            outstanding_requests_);
    }
    error_stack e;
    e.push(sip::error::transport_dead_channel, sip::error::domain(), location::current());
    post_error(std::move(e));
}

// ---- keep-alive ----

void channel_base::keep_alive_tick(int32_t elapsed, int32_t ticks_per_keep_alive) {
    keep_alive_ticks_ += elapsed;
    if (keep_alive_ticks_ >= ticks_per_keep_alive) {
        send_keep_alive();
        keep_alive_ticks_ = 0;
    }
    dead_channel_check();
}

// ---- sending ----

void channel_base::send(auto_ptr<xml::tree> m) {
    if (!m) return;
    xml::tree& headers = child_of(*m, "Headers");
    int32_t next = 0;
    for (const char* name : {"Via-List", "Route-List", "Record-Route-List", "Contact-List"}) {
        const int32_t at = headers.nodes.find_next(name);
        if (at < 0) continue;
        if (at != next) headers.nodes.move_to(next, at);
        ++next;
    }
    for (int32_t i = queue_.size() - 1; i >= 0; --i) {
        if (*queue_[i] == *m) return;
    }
    const bool was_empty = queue_.empty();
    queue_.insert(0, std::move(m));
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message(send_name).append_message("\nMessage queued.");
        set_destination_detail(s);
        s.set_detail_int("Queue Size", "%{}", queue_.size());
    }
    if (was_empty) try_send();
}

void channel_base::try_send() {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message(try_send_name);
        set_destination_detail(s);
        s.set_detail_int("Entry Message Queue Size", "%{}", queue_.size());
    }
    while (!queue_.empty()) {
        if (!do_send(*queue_[queue_.size() - 1])) break;
        auto_ptr<xml::tree> sent = std::move(queue_[queue_.size() - 1]);
        queue_.pop_back();
        keep_alive_ticks_ = 0;
        if (is_request(*sent)) {
            const bool ack = attribute(*sent, "method") == array_const_ref<char>("ACK");
            if (!ack && outstanding_requests_ != UINT32_MAX) {
                if (++outstanding_requests_ == 1) first_request_at_ = now_ms() - created_at_ms_;
            }
            note_register(*sent);
            dead_channel_check();
        }
        if (global* shared = transport->shared_state(); shared && !addresses->addresses.empty())
            shared->find_or_create(current_address()).last_activity = now_ms();
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
        s.append_message(try_send_name);
        set_destination_detail(s);
        s.set_detail_int("Exit Message Queue Size", "%{}", queue_.size());
    }
}

void channel_base::note_register(const xml::tree& request) {
    if (attribute(request, "method") != array_const_ref<char>("REGISTER")) return;
    const array_const_ref<char> branch = attribute(child(layer::message::top_via(request), "Params"), "branch");
    if (branch.empty()) return;
    for (const string& b : register_branches_) {
        if (array_const_ref<char>(b) == branch) return;
    }
    if (register_branches_.size() >= register_branch_memory) register_branches_.erase(0, 1);
    register_branches_.push_back(string(branch));
}

bool channel_base::wrote_register(const xml::tree& response) const {
    const array_const_ref<char> branch = attribute(child(layer::message::top_via(response), "Params"), "branch");
    if (branch.empty()) return false;
    for (const string& b : register_branches_) {
        if (array_const_ref<char>(b) == branch) return true;
    }
    return false;
}

void channel_base::prepare_and_serialize(string& out, auto_ptr<xml::tree> m, const network::address& local) {
    const string l = ip_text(local);
    const string a = advertised_address(*transport, l);
    const string local_port = decimal(local.port);
    const array_const_ref<char> t = transport_name();
    xml::tree& headers = child_of(*m, "Headers");
    if (is_request(*m)) {
        xml::tree& max_forwards = child_of(headers, "Max-Forwards");
        max_forwards.data = stable_array<char>::intern("70");
        max_forwards.nodes.clear();
        xml::tree& via = child_of(child_of(headers, "Via-List"), "Via");
        set_attr(via, "protocol", "SIP");
        set_attr(via, "version", "2.0");
        const array_const_ref<char> token = transport_names::via_transport_token(t);
        set_attr(via, "transport", token);
        if (!has_attribute(via, "host")) set_attr(via, "host", a);
        if (!has_attribute(via, "port")) set_attr(via, "port", local_port);
        xml::tree& params = child_of(via, "Params");
        set_attr(params, "rport", "");
        if (token != array_const_ref<char>("UDP")) set_attr(params, "alias", "");
    }
    if (xml::tree* warnings = find_child(headers, "Warning-List")) {
        for (auto& w : warnings->nodes) {
            if (!has_attribute(*w, "host")) set_attr(*w, "host", a);
        }
    }
    xml::tree* contacts = find_child(headers, "Contact-List");
    const array_const_ref<char> code = attribute(*m, "code");
    if (contacts && !(is_response(*m) && !code.empty() && code[0] == '3')) {
        for (auto& contact : contacts->nodes) {
            xml::tree& uri = child_of(*contact, "Uri");
            if (!has_attribute(uri, "scheme"))
                set_attr(uri, "scheme", text::equals_ascii_ignore_case(t, "tls") ? "sips" : "sip");
            const array_const_ref<char> scheme = attribute(uri, "scheme");
            if (scheme == array_const_ref<char>("sip") || scheme == array_const_ref<char>("sips")) {
                if (!has_attribute(uri, "host")) set_attr(uri, "host", a);
                if (!has_attribute(uri, "port")) set_attr(uri, "port", local_port);
            }
            xml::tree& params = child_of(uri, "Params");
            if (has_attribute(params, "transport")) continue;
            if (text::equals_ascii_ignore_case(t, "udp")) continue;
            set_attr(params, "transport", transport_names::uri_transport_parameter(t));
        }
    }
    if (!transport->user_agent.empty()) {
        xml::tree& ua = child_of(headers, "User-Agent");
        if (ua.data.empty()) ua.data = stable_array<char>::unpooled(transport->user_agent);
    }
    if (transport->pre_send_callback) transport->pre_send_callback(*m);
    const uint8_t hash = transport->hash_is_user_unreserved ? 1 : 0;
    layer::message::serialize(out, *m, &hash);
}

// ---- receiving ----

void channel_base::receive(const network::address* public_addr, const network::address& local, network::address remote,
                           auto_ptr<xml::tree> m) {
    if (!m) return;
    global* shared = transport->shared_state();
    if (shared) shared->find_or_create(remote).last_activity = now_ms();
    if (host_name_for_address(*addresses, remote)) set_attr(*m, "host-name", remote.host);
    set_attr(*m, "host", ip_text(remote));
    set_attr(*m, "port", decimal(remote.port));
    set_attr(*m, "transport", transport_name());
    xml::tree& headers = child_of(*m, "Headers");
    {
        string origin = string::formatted("%{}:%{}", attribute(*m, "host"), attribute(*m, "port"));
        xml::tree& x = child_of(headers, "X-Origin-Address");
        x.nodes.clear();
        x.data = stable_array<char>::adopt_unpooled(std::move(origin));
    }
    note_destination_name(destination_from_endpoint(remote));
    m->nodes.remove_named("IdenticalDestinations");
    add_identical_destinations(*addresses, *m);
    set_attr(*m, "localhost", advertised_address(*transport, ip_text(local)));
    set_attr(*m, "localport", decimal(local.port));

    for (const char* list_name : {"Contact-List", "Route-List", "Record-Route-List"}) {
        xml::tree* list = find_child(headers, list_name);
        if (!list) continue;
        for (int32_t i = list->nodes.size() - 1; i >= 0; --i) {
            xml::tree* uri = find_child(*list->nodes[i], "Uri");
            if (!uri || !has_attribute(*uri, "host")) continue;
            array_const_ref<char> host = attribute(*uri, "host");
            if (host.size() >= 2 && host[0] == '[' && host[host.size() - 1] == ']')
                host = array_const_ref<char>(host.data() + 1, host.size() - 2);
            network::address parsed;
            if (!network::ipv4_address::parse(parsed.ipv4, host, true) &&
                !network::ipv6_address::parse(parsed.ipv6, host))
                continue;
            if (undo_address_rewriting(parsed, local, remote, transport->settings().rewrite_compare_bits,
                                       log_category_))
                set_attr(*uri, "host", ip_text(parsed));
            if (host_name_for_address(*addresses, parsed)) set_attr(*uri, "host-name", parsed.host);
        }
    }

    if (is_response(*m)) {
        if (public_addr) {
            if (xml::tree* via = top_via_of(*m)) {
                xml::tree& params = child_of(*via, "Params");
                if (attribute(params, "received").empty() || attribute(params, "rport").empty()) {
                    set_attr(params, "received", ip_text(*public_addr));
                    set_attr(params, "rport", decimal(public_addr->port));
                }
            }
        }
        const array_const_ref<char> code = attribute(*m, "code");
        const bool failure = code == array_const_ref<char>("503") || code == array_const_ref<char>("408");
        const bool to_register =
            attribute(child(headers, "CSeq"), "method") == array_const_ref<char>("REGISTER") && wrote_register(*m);
        if (failure && to_register) {
            ban_current_address();
            error_stack e;
            e.push(sip::error::transport_disconnected, sip::error::domain(), location::current());
            post_error(std::move(e));
            return;
        }
        if (code == array_const_ref<char>("408")) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_category_)) {
                s.append_message(receive_name);
                s.append_message_formatted("\nIntentionally ignoring \"%{} %{}\" response.", code,
                                           attribute(*m, "phrase"));
                s.set_detail_address("Remote Address", remote);
            }
            return;
        }
        transport->message_source().post(auto_ptr<zel::message>(
            new zel::message::from_callback([cb = transport->response_callback, m = std::move(m)]() mutable {
                if (cb) cb(std::move(m));
            })));
        return;
    }

    if (xml::tree* via = top_via_of(*m)) {
        xml::tree& params = child_of(*via, "Params");
        const bool rport = has_attribute(params, "rport");
        const string source = ip_text(remote);
        if (rport || attribute(*via, "host") != array_const_ref<char>(source))
            set_attr(params, "received", remote.address_text_2(""));
        if (rport) set_attr(params, "rport", attribute(*m, "port"));
    }
    transport->message_source().post(auto_ptr<zel::message>(
        new zel::message::from_callback([cb = transport->request_callback, m = std::move(m)]() mutable {
            if (cb) cb(std::move(m));
        })));
}

}  // namespace zel::network::sip::layer
