#include "zel_net_dns_answer.h"

#include <algorithm>

#include "zel_format.h"
#include "zel_net_address.h"

namespace zel::network::dns {
namespace {

inline uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

int64_t expiry(const message::resource_record& rr, int64_t now) { return now + int64_t{rr.ttl} * 1000; }

bool chain_holds(const array<string>& chain, std::string_view name) {
    return std::any_of(chain.begin(), chain.end(), [&](const string& s) { return names_equal(s.view().view(), name); });
}

// The SRV targets' addresses from the additional section, each SRV record from the last to the first.
void attach_addresses(const message& m, std::string_view zone, int64_t now, array<srv::record>& records) {
    for (int32_t i = m.additionals.size() - 1; i >= 0; --i) {
        const auto& rr = m.additionals[i];
        if (rr.record_class != 1 || !in_zone(rr.name.view().view(), zone)) continue;
        a::record v4;
        aaaa::record v6;
        const bool is_v4 = rr.type == type::a && read_record(m, rr, now, v4);
        const bool is_v6 = !is_v4 && rr.type == type::aaaa && read_record(m, rr, now, v6);
        if (!is_v4 && !is_v6) continue;
        for (int32_t s = records.size() - 1; s >= 0; --s) {
            if (!names_equal(records[s].host.view().view(), rr.name.view().view())) continue;
            if (is_v4) {
                records[s].ipv4.push_back(v4);
            } else {
                records[s].ipv6.push_back(v6);
            }
        }
    }
}

}  // namespace

bool read_record(const message&, const message::resource_record& rr, int64_t now, a::record& out) {
    if (rr.data.size() != 4) return false;
    const unsigned char* p = rr.data.data();
    out.address = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (out.address == 0) return false;
    out.expires = expiry(rr, now);
    return true;
}

bool read_record(const message&, const message::resource_record& rr, int64_t now, aaaa::record& out) {
    if (rr.data.size() != 16) return false;
    bool zero = true;
    for (int i = 0; i < 8; ++i) {
        out.address[i] = read16(rr.data.data() + 2 * i);
        zero = zero && out.address[i] == 0;
    }
    if (zero) return false;
    out.expires = expiry(rr, now);
    return true;
}

bool read_record(const message& m, const message::resource_record& rr, int64_t now, mx::record& out) {
    if (rr.data.size() < 3) return false;
    int32_t position = rr.data_offset + 2;
    out.host.clear();
    if (!read_name(m.bytes.view(), position, out.host)) return false;
    out.preference = read16(rr.data.data());
    out.expires = expiry(rr, now);
    return true;
}

bool read_record(const message& m, const message::resource_record& rr, int64_t now, naptr::record& out) {
    if (rr.data.size() < 5) return false;
    const byte_view bytes = m.bytes.view();
    int32_t position = rr.data_offset + 4;
    string services;
    out.flags.clear();
    out.regexp.clear();
    out.replacement.clear();
    if (!read_character_string(bytes, position, out.flags) || !read_character_string(bytes, position, services) ||
        !read_character_string(bytes, position, out.regexp) || !read_name(bytes, position, out.replacement)) {
        return false;
    }
    if (!naptr::parse_services(services.view().view(), out.service, out.protocols)) return false;
    out.order = read16(rr.data.data());
    out.preference = read16(rr.data.data() + 2);
    out.expires = expiry(rr, now);
    return true;
}

bool read_record(const message& m, const message::resource_record& rr, int64_t now, srv::record& out) {
    if (rr.data.size() < 7) return false;
    int32_t position = rr.data_offset + 6;
    out.host.clear();
    if (!read_name(m.bytes.view(), position, out.host)) return false;
    const unsigned char* p = rr.data.data();
    out.priority = read16(p);
    out.weight = read16(p + 2);
    out.port = read16(p + 4);
    out.expires = expiry(rr, now);
    return true;
}

bool read_target(const message& m, const message::resource_record& rr, string& out) {
    int32_t position = rr.data_offset;
    out.clear();
    return read_name(m.bytes.view(), position, out);
}

bool in_zone(std::string_view name, std::string_view zone) noexcept {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (!zone.empty() && zone.back() == '.') zone.remove_suffix(1);
    if (zone.empty()) return true;
    if (name.size() == zone.size()) return names_equal(name, zone);
    if (name.size() < zone.size() + 1) return false;
    return name[name.size() - zone.size() - 1] == '.' && names_equal(name.substr(name.size() - zone.size()), zone);
}

template <class Record>
extraction<Record> extract(const message& m, std::string_view query_name, std::string_view zone, int64_t now) {
    constexpr record_type wanted = record_type_of<Record>();
    extraction<Record> out;
    array<string> chain;
    chain.push_back(string(query_name));
    const auto& section = m.answers;
    string target;
    for (int32_t i = section.size() - 1; i >= 0; --i) {
        const auto& rr = section[i];
        const std::string_view last = chain[chain.size() - 1].view().view();
        if (!names_equal(rr.name.view().view(), last)) continue;
        if (rr.type == wanted) {
            Record record;
            if (read_record(m, rr, now, record)) out.records.push_back(std::move(record));
        } else if (rr.type == type::cname && out.records.size() == 0) {
            // A CNAME leads on only inside the zone of the server that answered.
            if (!read_target(m, rr, target) || chain_holds(chain, target.view().view()) ||
                !in_zone(target.view().view(), zone)) {
                continue;
            }
            chain.push_back(target);
            i = section.size();
        }
    }
    if (chain.size() > 1) out.chain_end = chain[chain.size() - 1];
    if constexpr (std::is_same_v<Record, mx::record>) {
        const auto before = [](const mx::record& x, const mx::record& y) { return x.preference < y.preference; };
        std::make_heap(out.records.begin(), out.records.end(), before);
        std::sort_heap(out.records.begin(), out.records.end(), before);
    }
    if constexpr (std::is_same_v<Record, naptr::record>) {
        const auto before = [](const naptr::record& x, const naptr::record& y) {
            return x.order != y.order ? x.order < y.order : x.preference < y.preference;
        };
        std::make_heap(out.records.begin(), out.records.end(), before);
        std::sort_heap(out.records.begin(), out.records.end(), before);
    }
    if constexpr (std::is_same_v<Record, srv::record>) {
        if (out.records.size() != 0) attach_addresses(m, zone, now, out.records);
    }
    return out;
}

template extraction<a::record> extract(const message&, std::string_view, std::string_view, int64_t);
template extraction<aaaa::record> extract(const message&, std::string_view, std::string_view, int64_t);
template extraction<mx::record> extract(const message&, std::string_view, std::string_view, int64_t);
template extraction<naptr::record> extract(const message&, std::string_view, std::string_view, int64_t);
template extraction<srv::record> extract(const message&, std::string_view, std::string_view, int64_t);

// ---- answer_text ----------------------------------------------------------------------------------------------

namespace {

string ipv4_text_of(uint32_t address) {
    ipv4_address a;
    a.value = address;
    const auto text = a.to_text();
    return string(array_const_ref<char>(text.data(), text.size()));
}

// Lower-case hexadecimal groups; the longest run of two or more zero groups (the first of equal ones) is "::".
string ipv6_text_of(const uint16_t (&words)[8]) {
    int32_t best = -1, best_length = 1;
    for (int32_t i = 0; i < 8;) {
        int32_t j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > best_length) {
            best = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    string out;
    for (int32_t i = 0; i < 8; ++i) {
        if (i == best) {
            format::format(out, "::");
            i += best_length - 1;
            continue;
        }
        if (i != 0 && i != best + best_length) format::format(out, ":");
        format::format(out, "%{x}", words[i]);
    }
    return out;
}

template <class Record, class Row>
string table_text(const array<Record>* records, array_const_ref<char> header, Row row) {
    if (records == nullptr) return string("nullptr");
    string out(header);
    for (const auto& r : *records) row(out, r);
    return out;
}

}  // namespace

string answer_text(const array<a::record>* records, int64_t now) {
    return table_text(records, "TTL     IPv4", [now](string& out, const a::record& r) {
        format::format(out, "\n%{-6d}  %{}", seconds_until_expiry(r.expires, now), ipv4_text_of(r.address));
    });
}

string answer_text(const array<aaaa::record>* records, int64_t now) {
    return table_text(records, "TTL     IPv6", [now](string& out, const aaaa::record& r) {
        format::format(out, "\n%{-6d}  %{}", seconds_until_expiry(r.expires, now), ipv6_text_of(r.address));
    });
}

string answer_text(const array<mx::record>* records, int64_t now) {
    return table_text(records, "TTL         P  Host", [now](string& out, const mx::record& r) {
        format::format(out, "\n%{-6d}  %{5d}  %{}", seconds_until_expiry(r.expires, now), r.preference, r.host);
    });
}

string answer_text(const array<naptr::record>* records, int64_t now) {
    return table_text(records, "TTL         O      P  Flags, Services, Regexp, Replacement",
                      [now](string& out, const naptr::record& r) {
                          string services(r.service);
                          for (const auto& p : r.protocols) format::format(services, "+%{}", p);
                          format::format(out, "\n%{-6d}  %{5d}  %{5d}  %{}, %{}, %{}, %{}",
                                         seconds_until_expiry(r.expires, now), r.order, r.preference, r.flags, services,
                                         r.regexp, r.replacement);
                      });
}

string answer_text(const array<srv::record>* records, int64_t now) {
    return table_text(records, "TTL         P      W  Host:Port", [now](string& out, const srv::record& r) {
        format::format(out, "\n%{-6d}  %{5d}  %{5d}  %{}:%{d}", seconds_until_expiry(r.expires, now), r.priority,
                       r.weight, r.host, r.port);
        for (const auto& x : r.ipv4) {
            format::format(out, "\n%{-6d}                %{}", seconds_until_expiry(x.expires, now),
                           ipv4_text_of(x.address));
        }
        for (const auto& x : r.ipv6) {
            format::format(out, "\n%{-6d}                %{}", seconds_until_expiry(x.expires, now),
                           ipv6_text_of(x.address));
        }
    });
}

}  // namespace zel::network::dns
