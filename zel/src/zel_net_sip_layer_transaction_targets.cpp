// Target selection: the transports (and SRV names) a request to a host name is tried over, from the host's
// NAPTR records or, when they give nothing usable, a best-effort list from the Request-URI. A list lives
// until the smallest lifetime of the records it was made from (600 s to 86400 s; 600 s for a best-effort
// list); a transaction started after that makes a new query and starts again at the first target.

#include "zel_net_sip_layer_transaction.h"
#include "zel_net_sip_layer_transaction_impl.h"
// (before the message headers; see the server side)
#include <algorithm>

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_message.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace msg = layer::message;

namespace {

constexpr int64_t shortest_list_life_ms = 600 * 1000;
constexpr int64_t longest_list_life_ms = 86400 * 1000;

const char* const trace_start = "zel::network::sip::transaction::start_client_transaction";
const char* const trace_done = "zel::network::sip::layer::transaction::DnsNaptrDone";

int64_t now_ms() { return dns::now_ms(); }

}  // namespace

void transaction::impl::fill_best_effort(transaction_target_list& list, array_const_ref<char> uri) {
    if (array_const_ref<char>::starts_with_ignore_case(uri, "sips:")) {
        list.targets.push_back({string("tls"), string()});
        return;
    }
    list.targets.push_back({string("udp"), string()});
    list.targets.push_back({string("tcp"), string()});
    list.targets.push_back({string("tls+sip:"), string()});
}

void transaction::impl::apply_current_target(const transaction_target_list& list, xml::tree& request) {
    const msg::tree_names& n = msg::names();
    const transaction_target& target = list.targets[list.current];
    msg::set_attribute(request, n.transport, stable_array<char>::intern(target.transport));
    if (!target.srv_name.empty()) {
        request.attributes.set_move("dns-srv-name", stable_array<char>::unpooled(target.srv_name));
    } else if (request.attributes.find("dns-srv-name") != nullptr) {
        xml::tree copy(request.name, request.data);
        copy.nodes = std::move(request.nodes);
        for (const stable_array_pair& attribute : request.attributes) {
            if (!(attribute.name == "dns-srv-name"))
                copy.attributes.find_or_insert(attribute.name).value = attribute.value;
        }
        request = std::move(copy);
    }
}

void transaction::impl::attach_targets(client_record& record, xml::tree& request) {
    string lowered;
    for (char c : msg::attribute(request, "host").view()) lowered.push_back(text::ascii_lower(c));
    const std::string key(lowered.data(), static_cast<std::size_t>(lowered.size()));
    auto found = target_lists.find(key);
    // An expired list stays with the transactions that use it; new ones start on a fresh query.
    if (found != target_lists.end() && found->second->expires_ms >= 0 && now_ms() >= found->second->expires_ms) {
        target_lists.erase(found);
        found = target_lists.end();
    }
    if (found == target_lists.end()) {
        shared_ptr<transaction_target_list> list(new transaction_target_list);
        list->name = lowered;
        auto query = auto_ptr<dns::request>(new dns::request);
        query->name = stable_array<char>::unpooled(lowered);
        query->context = reinterpret_cast<uintptr_t>(list.get());
        const shared_ptr<impl*> r = relay;
        list->query = communicator.dns_query_naptr(
            std::move(query), [r](auto_ptr<dns::request> done, auto_ptr<array<dns::naptr::record>> records) {
                if (*r != nullptr) (*r)->naptr_done(std::move(done), std::move(records));
            });
        if (auto s = zel::incident::debug(location::current(), name)) {
            s.append_message(trace_start);
            if (list->query) {
                s.append_message_formatted("\nQuerying DNS NAPTR record for '%{}'.", lowered.view());
            } else {
                s.append_message_formatted("\nCannot initiate DNS SRV query for '%{}'. Using best effort transport(s).",
                                           lowered.view());
            }
            s.set_detail_formatted("Method", "%{}", msg::attribute(request, "method").view());
        }
        if (!list->query) {
            fill_best_effort(*list, msg::attribute(request, "uri"));
            list->expires_ms = now_ms() + shortest_list_life_ms;
        }
        found = target_lists.emplace(key, std::move(list)).first;
    }
    transaction_target_list& list = *found->second;
    record.targets = found->second;
    if (list.query) {
        list.waiting.push_back(record.id);
        return;
    }
    if (list.targets.empty()) fill_best_effort(list, msg::attribute(request, "uri"));
    apply_current_target(list, request);
}

void transaction::impl::naptr_done(auto_ptr<dns::request> request, auto_ptr<array<dns::naptr::record>> records) {
    const std::string key(std::string_view(request->name));
    const auto found = target_lists.find(key);
    if (found == target_lists.end() || reinterpret_cast<uintptr_t>(found->second.get()) != request->context) return;
    const shared_ptr<transaction_target_list> held = found->second;
    transaction_target_list& list = *held;
    const handle2 finished = std::move(list.query);

    const int64_t now = now_ms();
    int64_t life_ms = -1;
    if (records) {
        if (auto s = zel::incident::debug(location::current(), name)) {
            s.append_message(trace_done);
            s.append_message("\nDNS NAPTR query provided the following records:");
            for (const dns::naptr::record& record : *records) {
                s.append_message("\n");
                s.append_message(record.service);
                for (const string& tag : record.protocols) {
                    s.append_message("+");
                    s.append_message(tag);
                }
                s.append_message(": ");
                s.append_message(record.replacement);
            }
        }
        for (const dns::naptr::record& record : *records) {
            if (!record.regexp.empty()) continue;
            auto has_tag = [&](const char* tag) {
                for (const string& t : record.protocols) {
                    if (text::equals_ascii_ignore_case(t, tag)) return true;
                }
                return false;
            };
            const char* transport_name = nullptr;
            if (text::equals_ascii_ignore_case(record.service, "SIP")) {
                transport_name = has_tag("D2U") ? "udp" : (has_tag("D2T") ? "tcp" : nullptr);
            } else if (text::equals_ascii_ignore_case(record.service, "SIPS") && has_tag("D2T")) {
                transport_name = "tls";
            }
            if (transport_name == nullptr) continue;
            list.targets.push_back({string(transport_name), record.replacement});
            if (record.expires >= 0) {
                const int64_t left = record.expires - now;
                life_ms = life_ms < 0 ? left : std::min(life_ms, left);
            }
        }
    }
    if (list.targets.empty()) {
        list.expires_ms = now + shortest_list_life_ms;
    } else {
        if (life_ms < 0) life_ms = longest_list_life_ms;
        list.expires_ms = now + std::clamp(life_ms, shortest_list_life_ms, longest_list_life_ms);
    }

    const array<uint32_t> waiting = std::move(list.waiting);
    for (uint32_t id : waiting) {
        client_record* record = clients.find(id);
        if (record == nullptr || record->targets.get() != &list) continue;
        if (list.targets.empty()) {
            if (auto s = zel::incident::debug(location::current(), name)) {
                s.append_message(trace_done);
                s.append_message_formatted(
                    "\nDNS NAPTR record for '%{}' is unusable or not available.\nUsing best effort transport(s).",
                    list.name.view());
            }
            fill_best_effort(list, msg::attribute(record->request, "uri"));
        }
        apply_current_target(list, record->request);
        send_client_request(*record, record->request);
    }
}

}  // namespace zel::network::sip::layer
