#include "zel_net_sip_layer_transport_address.h"

#include <algorithm>

#include "zel_incident.h"
#include "zel_net_ipv4_prefix.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

bool ipv6_less(const network::ipv6_address& x, const network::ipv6_address& y) noexcept {
    return std::lexicographical_compare(std::begin(x.words), std::end(x.words), std::begin(y.words), std::end(y.words));
}

array_const_ref<char> trim(array_const_ref<char> t) noexcept {
    int32_t b = 0;
    int32_t e = t.size();
    while (b < e && text::is_space(t[b])) ++b;
    while (e > b && text::is_space(t[e - 1])) --e;
    return array_const_ref<char>(t.data() + b, e - b);
}

array_const_ref<char> without_brackets(array_const_ref<char> t) noexcept {
    if (t.size() >= 2 && t[0] == '[' && t[t.size() - 1] == ']')
        return array_const_ref<char>(t.data() + 1, t.size() - 2);
    return t;
}

}  // namespace

uint32_t dns_refresh_interval(const destination_record& record) noexcept {
    if (record.addresses.empty()) return 86400;
    uint32_t smallest = record.addresses[0].ttl;
    for (const address_entry& e : record.addresses) smallest = std::min(smallest, e.ttl);
    return std::max<uint32_t>(std::min<uint32_t>(smallest, 86400), 600);
}

string advertised_address(const transport2& transport, array_const_ref<char> local) {
    const string& advertised = transport.advertised_address_text;
    if (advertised.empty()) return string(local);
    const network::address a = network::address::parse(advertised, 0, true);
    const network::address l = network::address::parse(local, 0, true);
    const bool a4 = a.host.empty() && a.ipv4.value != 0, l4 = l.host.empty() && l.ipv4.value != 0;
    const bool a6 = a.host.empty() && !a.ipv6.is_unspecified(), l6 = l.host.empty() && !l.ipv6.is_unspecified();
    if ((a4 && l4) || (a6 && l6)) return advertised;
    return string(local);
}

bool undo_address_rewriting(network::address& a, const network::address& local, const network::address& remote,
                            uint32_t bits, array_const_ref<char> id) {
    const uint32_t l = local.ipv4.value;
    if (a.ipv6.is_unspecified() || l < 0xC0000000u || l > 0xC0000007u || remote.ipv4.value == 0) return false;
    if (bits < 1 || bits > 32) return false;
    network::nat64_translation_rule rule;
    if (!rule.discover(a.ipv6, remote.ipv4.value, static_cast<int32_t>(bits))) return false;
    uint32_t embedded = 0;
    if (!rule.extract(a.ipv6, rule.prefix_length, embedded)) return false;
    const network::ipv4_address v4{embedded};
    if (zel::incident::custom s = zel::incident::warning(location::current(), id)) {
        s.append_message("zel::network::sip::layer::undo_address_rewriting");
        s.set_detail_formatted("Changing", "%{} -> %{}", a.ipv6.to_text(), v4.to_text());
    }
    a.ipv4 = v4;
    a.ipv6 = network::ipv6_address();
    return true;
}

bool host_name_for_address(const destination_record& record, network::address& a) {
    for (const address_entry& e : record.addresses) {
        if (e.host.empty()) continue;
        if ((a.ipv4.value != 0 && e.ipv4 == a.ipv4) || (!e.ipv6.is_unspecified() && e.ipv6 == a.ipv6)) {
            a.host = e.host;
            return true;
        }
    }
    return false;
}

void add_identical_destinations(const destination_record& record, xml::tree& message) {
    xml::tree& list = message.nodes.get_or_add("IdenticalDestinations");
    if (!record.info) return;
    for (const destination_name& n : record.info->names) {
        xml::tree& d = list.nodes.add(stable_array<char>::intern("Destination"));
        d.attributes.find_or_insert("host-name").value = stable_array<char>::unpooled(n.host_name);
        d.attributes.find_or_insert("host").value = stable_array<char>::unpooled(n.host);
        d.attributes.find_or_insert("port").value = stable_array<char>::unpooled(n.port);
    }
}

bool parse_known_addresses(array_const_ref<char> text, known_addresses& list) {
    known_addresses parsed;
    int32_t start = 0;
    while (start < text.size()) {
        int32_t end = start;
        while (end < text.size() && text[end] != ',') ++end;
        const array_const_ref<char> item = trim(array_const_ref<char>(text.data() + start, end - start));
        network::ipv4_prefix v4;
        network::ipv6_address v6;
        if (network::ipv4_prefix::parse(v4, item)) {
            if (v4.address != 0) parsed.ipv4.push_back(v4);
        } else if (network::ipv6_address::parse(v6, without_brackets(item))) {
            if (!v6.is_unspecified()) {
                auto at = std::lower_bound(parsed.ipv6.begin(), parsed.ipv6.end(), v6, ipv6_less);
                if (at == parsed.ipv6.end() || !(*at == v6))
                    parsed.ipv6.insert(static_cast<int32_t>(at - parsed.ipv6.begin()), v6);
            }
        } else {
            return false;
        }
        start = end + 1;  // a single trailing comma ends the text here
    }
    list = std::move(parsed);
    return true;
}

void format_known_addresses(const known_addresses& list, string& out) {
    bool first = true;
    for (const network::ipv4_prefix& p : list.ipv4) {
        if (!first) out += ",";
        first = false;
        network::ipv4_prefix::to_text(p, out);
    }
    for (const network::ipv6_address& a : list.ipv6) {
        if (!first) out += ",";
        first = false;
        out.append(a.to_text());
    }
}

array_const_ref<char> channel_state_name(int32_t state) noexcept {
    switch (state) {
        case 0:
            return "Stopped";
        case 1:
            return "Starting";
        case 2:
            return "Running";
        case 3:
            return "Error";
        default:
            return "!!!";
    }
}

array_const_ref<char> result_code_name(int32_t code) noexcept {
    switch (code) {
        case 0:
            return "no_error";
        case 1:
            return "general";
        default:
            return "!!!";
    }
}

void set_detail_destination(zel::incident::custom& s, array_const_ref<char> key, array_const_ref<char> format,
                            const network::address& a, const abstract_transport::error_info& info) {
    if (!s) return;
    string names;
    info.to_text(names);
    s.set_detail_formatted(key, format, a, names);
}

void set_detail_result_code(zel::incident::custom& s, array_const_ref<char> key, array_const_ref<char> format,
                            int32_t code) {
    if (!s) return;
    s.set_detail_formatted(key, format, result_code_name(code));
}

void describe_channel(zel::incident::custom& s, const network::address& current,
                      const abstract_transport::error_info& info, int32_t state) {
    set_detail_destination(s, "Destination", "%{} [%{}]", current, info);
    if (s) s.set_detail("State", channel_state_name(state));
}

string join_lines_crlf(array_const_ref<string> lines) {
    string out;
    for (const string& l : lines) {
        out.append(l);
        out += "\r\n";
    }
    return out;
}

}  // namespace zel::network::sip::layer
