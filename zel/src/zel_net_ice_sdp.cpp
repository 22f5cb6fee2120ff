// Conversions between ICE candidates and the candidate records of SDP session descriptions.

#include "zel_net_ice.h"
#include "zel_number.h"
#include "zel_sdp.h"

namespace zel::network::ice {

namespace {

struct type_word {
    candidate_type type;
    const char* word;
};

const type_word type_words[] = {
    {candidate_type::host, "host"},
    {candidate_type::server_reflexive, "srflx"},
    {candidate_type::peer_reflexive, "prflx"},
    {candidate_type::relayed, "relay"},
};

bool parse_bounded(uint64_t& out, array_const_ref<char> text, uint64_t low, uint64_t high) {
    array_const_ref<char> rest;
    uint64_t value = 0;
    if (!parse_decimal(value, low, high, text, &rest) || !rest.empty()) return false;
    out = value;
    return true;
}

bool is_udp(array_const_ref<char> text) noexcept {
    return text.size() == 3 && (text[0] | 0x20) == 'u' && (text[1] | 0x20) == 'd' && (text[2] | 0x20) == 'p';
}

// The IPv6 text when there is one, else the IPv4 text when it is not 0, else nothing.
string ip_text(const network::address& a) {
    string out;
    if (!a.ipv6.is_unspecified())
        out.append(a.ipv6.to_text().view());
    else if (a.ipv4.value != 0)
        out.append(a.ipv4.to_text().view());
    return out;
}

string decimal(uint64_t value) {
    fixed_string text;
    text.append_uint64(value);
    return string(text.view());
}

string signed_decimal(int32_t value) {
    fixed_string text;
    text.append_int(value);
    return string(text.view());
}

// A component 1..256, a port 1..65535 and an IP address text.
bool read_endpoint(int32_t& component, network::address& where, array_const_ref<char> component_text,
                   array_const_ref<char> address_text, array_const_ref<char> port_text) {
    uint64_t number = 0;
    uint16_t port = 0;
    network::address parsed;
    if (!parse_bounded(number, component_text, 1, 256) || !network::parse_nonzero_port(port, port_text) ||
        !parse_address(parsed, address_text))
        return false;
    component = static_cast<int32_t>(number);
    parsed.port = port;
    where = std::move(parsed);
    return true;
}

}  // namespace

bool candidate::from_sdp(candidate& out, const sdp::candidate& record) {
    if (!is_udp(record.transport) || record.foundation.empty()) return false;
    const type_word* found = nullptr;
    for (const type_word& t : type_words)
        if (record.type == array_const_ref<char>(t.word)) found = &t;
    uint64_t priority = 0;
    int32_t component = 0;
    network::address where;
    if (found == nullptr || !parse_bounded(priority, record.priority, 1, 2147483647) ||
        !read_endpoint(component, where, record.component, record.address, record.port))
        return false;
    out.component = component;
    out.type = found->type;
    out.priority = static_cast<uint32_t>(priority);
    out.foundation = record.foundation;
    out.address = std::move(where);
    return true;
}

void candidates_from_sdp(candidates& out, const array<sdp::candidate>& records) {
    out.clear();
    for (const sdp::candidate& record : records) {
        shared<candidate> c = make_candidate();
        if (candidate::from_sdp(*c, record)) out.push_back(std::move(c));
    }
}

void remote_candidates_from_sdp(array<remote_candidate>& out, const array<sdp::remote_candidate>& records) {
    out.clear();
    for (const sdp::remote_candidate& record : records) {
        remote_candidate entry;
        if (read_endpoint(entry.component, entry.address, record.component, record.address, record.port))
            out.push_back(std::move(entry));
    }
}

void candidate::to_sdp(const candidate& c, sdp::candidate& record) {
    record.foundation = c.foundation;
    record.component = signed_decimal(c.component);
    record.transport = "UDP";
    record.priority = decimal(c.priority);
    record.address = ip_text(c.address);
    record.port = decimal(c.address.port);
    for (const type_word& t : type_words)
        if (t.type == c.type) record.type = t.word;
    if (c.type != candidate_type::host) {
        record.related_address = ip_text(c.related_address);
        record.related_port = decimal(c.related_address.port);
    }
}

void candidate::add_to_sdp(const candidate& c, sdp::media& media) {
    array<sdp::candidate>& list = media.attributes.ice.candidates;
    list.emplace_back();
    to_sdp(c, list.back());
}

void candidate::to_sdp_remote(const candidate& c, sdp::remote_candidate& record) {
    record.component = signed_decimal(c.component);
    record.address = ip_text(c.address);
    record.port = decimal(c.address.port);
}

void candidate::add_remote_to_sdp(const candidate& c, sdp::media& media) {
    array<sdp::remote_candidate>& list = media.attributes.ice.remote_candidates;
    list.emplace_back();
    to_sdp_remote(c, list.back());
}

}  // namespace zel::network::ice
