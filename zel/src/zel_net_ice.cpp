#include "zel_net_ice.h"

#include "zel_base_n.h"
#include "zel_number.h"
#include "zel_random_fortuna.h"
#include "zel_stable_array.h"
#include "zel_text_split.h"
#include "zel_xml_tree.h"

namespace zel::network::ice {

namespace {

void set_attribute(xml::tree& element, array_const_ref<char> key, array_const_ref<char> value) {
    element.attributes.set_move(key, stable_array<char>::intern(value));
}

string endpoint_text(const network::address& a) { return a.to_string(); }

uint32_t type_preference(candidate_type type) noexcept {
    switch (type) {
        case candidate_type::host:
            return 126;
        case candidate_type::server_reflexive:
        case candidate_type::peer_reflexive:
            return 100;
        default:
            return 0;
    }
}

// Bit k set when the type is not k.
unsigned char type_byte(candidate_type type) noexcept {
    const int32_t k = static_cast<int32_t>(type);
    return static_cast<unsigned char>(0x0F & ~(k >= 0 && k < 4 ? 1 << k : 0));
}

}  // namespace

string candidate_type_name(candidate_type type) {
    switch (type) {
        case candidate_type::host:
            return "Host";
        case candidate_type::server_reflexive:
            return "Server Reflexive";
        case candidate_type::peer_reflexive:
            return "Peer Reflexive";
        case candidate_type::relayed:
            return "Relayed";
    }
    string out("(Invalid Value) ");
    fixed_string number;
    number.append_int(static_cast<int32_t>(type));
    out.append(number.view());
    return out;
}

shared<candidate> make_candidate() { return shared<candidate>::adopt(new candidate()); }

uint32_t candidate_priority(const candidate& c, int32_t local_preference) noexcept {
    const uint32_t sum = (type_preference(c.type) << 16) + static_cast<uint32_t>(local_preference) + 1;
    return (sum << 8) - static_cast<uint32_t>(c.component);
}

void hash_address(hash::md5::computer_optimized& md5, const network::address& endpoint) {
    if (endpoint.ipv6.is_unspecified()) {
        const uint32_t v = endpoint.ipv4.value;
        const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        md5.put(bytes, 4);
        return;
    }
    unsigned char bytes[32] = {};
    for (int i = 0; i < 8; ++i) {
        bytes[4 * i] = static_cast<unsigned char>(endpoint.ipv6.words[i]);
        bytes[4 * i + 1] = static_cast<unsigned char>(endpoint.ipv6.words[i] >> 8);
    }
    md5.put(bytes, 32);
}

string candidate_foundation(const candidate& c) {
    hash::md5::computer_optimized md5;
    md5.put(type_byte(c.type));
    hash_address(md5, c.base ? c.base->address : c.address);
    if (c.type != candidate_type::host) hash_address(md5, c.turn_server_address);
    hash::md5::computer_optimized::digest digest;
    md5.finish(digest);
    string out;
    base64::append_encoded(out, array_const_ref<unsigned char>(digest.data(), 15), 0);
    return out;
}

shared<candidate> make_peer_reflexive(const shared<candidate>& base, const network::address& mapped) {
    shared<candidate> c = make_candidate();
    c->component = base->component;
    c->type = candidate_type::peer_reflexive;
    c->address = mapped;
    c->base = base;
    c->priority = base->peer_reflexive_priority;
    c->foundation = candidate_foundation(*c);
    c->related_address = base->address;
    return c;
}

void remove_redundant_candidates(candidates& list) {
    for (int32_t i = list.size() - 1; i >= 1; --i) {
        for (int32_t j = i - 1; j >= 0; --j) {
            if (!(list[j]->address == list[i]->address) || !(list[j]->base == list[i]->base)) continue;
            if (list[j]->priority < list[i]->priority) list[j].swap(list[i]);
            list.erase(i, 1);
            break;
        }
    }
}

default_candidate_merit default_candidate_merit::from_order(array_const_ref<char> list) {
    default_candidate_merit merit{0, 0, 0};
    array<array_const_ref<char>> items;
    text::split_to_list(items, list, ",", std::numeric_limits<int32_t>::max(), true);
    const int32_t n = items.size();
    for (int32_t i = 0; i < n; ++i) {
        if (items[i] == array_const_ref<char>("host"))
            merit.host = n - i;
        else if (items[i] == array_const_ref<char>("srflx"))
            merit.server_reflexive = n - i;
        else if (items[i] == array_const_ref<char>("relay"))
            merit.relayed = n - i;
    }
    return merit;
}

void default_candidate_merit::to_xml(const default_candidate_merit& merit, xml::tree& element) {
    element.attributes.find_or_insert("Host").set_value_int(merit.host);
    element.attributes.find_or_insert("ServerReflexive").set_value_int(merit.server_reflexive);
    element.attributes.find_or_insert("Relayed").set_value_int(merit.relayed);
}

int32_t choose_default_candidate(const candidates& list, int32_t component, const default_candidate_merit& merit) {
    int32_t chosen = list.size();
    int32_t best = 0;
    for (int32_t i = 0; i < list.size(); ++i) {
        const candidate& c = *list[i];
        if (c.component != component) continue;
        int32_t m;
        switch (c.type) {
            case candidate_type::host:
                m = merit.host;
                break;
            case candidate_type::server_reflexive:
                m = merit.server_reflexive;
                break;
            case candidate_type::relayed:
                m = merit.relayed;
                break;
            default:
                continue;
        }
        if (chosen == list.size() || m > best) {
            chosen = i;
            best = m;
        }
    }
    return chosen;
}

void credentials::generate(credentials& out) {
    unsigned char bytes[19];
    random::fill_secure(array_ref<unsigned char>(bytes, 19));
    out.ufrag.clear();
    out.ufrag.append_hex(array_const_ref<unsigned char>(bytes, 3), false);
    out.password.clear();
    out.password.append_hex(array_const_ref<unsigned char>(bytes + 3, 16), false);
    explicit_bzero(bytes, sizeof bytes);
}

bool credentials::conforming(const credentials& c) noexcept { return c.ufrag.size() >= 4 && c.password.size() >= 22; }

bool credentials::select(credentials& out, array_const_ref<char> media_ufrag, array_const_ref<char> media_password,
                         array_const_ref<char> session_ufrag, array_const_ref<char> session_password) {
    const array_const_ref<char> ufrag = !media_ufrag.empty() ? media_ufrag : session_ufrag;
    const array_const_ref<char> password = !media_password.empty() ? media_password : session_password;
    if (ufrag.size() < 4 || password.size() < 22) return false;
    out.ufrag.assign(ufrag);
    out.password.assign(password);
    return true;
}

void credentials::to_sdp(const credentials& c, string& ufrag, string& password) {
    ufrag.assign(c.ufrag);
    password.assign(c.password);
}

void credentials::to_xml(const credentials& c, xml::tree& element) {
    set_attribute(element, "Ufrag", c.ufrag);
    set_attribute(element, "Conforming", conforming(c) ? "Yes" : "No");
}

void candidate::to_xml(const candidate& c, xml::tree& element, bool with_base) {
    element.attributes.find_or_insert("Id").set_value_uint64(c.identity());
    element.attributes.find_or_insert("Component").set_value_int(c.component);
    set_attribute(element, "Type", candidate_type_name(c.type));
    element.attributes.find_or_insert("Priority").set_value_uint(c.priority);
    set_attribute(element, "Foundation", c.foundation);
    set_attribute(element, "Address", endpoint_text(c.address));
    set_attribute(element, "TurnServerAddress", endpoint_text(c.turn_server_address));
    set_attribute(element, "RelatedAddress", endpoint_text(c.related_address));
    element.attributes.find_or_insert("BaseId").set_value_uint64(c.base ? c.base->identity() : c.identity());
    if (!with_base) return;
    if (c.base) {
        to_xml(*c.base, element.nodes.add(stable_array<char>::intern("Base")), false);
    } else {
        xml::tree copy = element;
        copy.name = stable_array<char>::intern("Base");
        element.nodes.add_moved(std::move(copy));
    }
}

string candidate::to_string(const candidate& c, array_const_ref<char> layout) {
    xml::tree element(stable_array<char>::intern("Candidate"));
    to_xml(c, element, false);
    string out;
    element.format_named(out, layout);
    return out;
}

bool parse_address(network::address& out, array_const_ref<char> text) {
    if (text.size() >= 2 && text[0] == '[' && text[text.size() - 1] == ']')
        text = array_const_ref<char>(text.data() + 1, text.size() - 2);
    ipv4_address v4;
    if (ipv4_address::parse(v4, text, true)) {
        out.ipv4 = v4;
        return true;
    }
    ipv6_address v6;
    if (ipv6_address::parse(v6, text)) {
        out.ipv6 = v6;
        return true;
    }
    return false;
}

}  // namespace zel::network::ice
