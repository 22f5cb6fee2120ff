#include "zel_net_dns_system.h"

#include "zel_file_contents.h"
#include "zel_text.h"
#include "zel_text_split.h"

namespace zel::network::system::dns {

namespace resolver {

void worker::process(server::record& r) {
    request& q = *r.request;
    const bool ipv6 = !q.a_query;
    const stable_array<char>& name = ipv6 ? q.aaaa_query->name : q.a_query->name;
    array_const_ref<char> literal(name.data(), name.size());
    if (literal.size() >= 2 && literal[0] == '[' && literal[literal.size() - 1] == ']') {
        literal = array_const_ref<char>(literal.data() + 1, literal.size() - 2);
    }
    if (!ipv6) {
        ipv4_address v4;
        if (ipv4_address::parse(v4, literal, true)) {
            r.response.reset(new response());
            if (v4.value != 0) {
                r.response->ipv4.reset(new array<records::a::record>());
                r.response->ipv4->push_back({-1, v4.value});
            }
            return;
        }
    } else {
        ipv6_address v6;
        if (ipv6_address::parse(v6, literal)) {
            r.response.reset(new response());
            if (!v6.is_unspecified()) {
                records::aaaa::record record;
                for (int i = 0; i < 8; ++i) record.address[i] = v6.words[i];
                r.response->ipv6.reset(new array<records::aaaa::record>());
                r.response->ipv6->push_back(record);
            }
            return;
        }
    }
    response answer;
    if (!platform::lookup(name.c_str(), ipv6, answer, *this)) return;
    if (is_cancelled()) return;
    r.response.reset(new response(std::move(answer)));
}

server::factory worker_factory() {
    return [] { return zel::auto_ptr<server::worker_base>(new worker()); };
}

}  // namespace resolver

request_handle query_a(server& s, zel::auto_ptr<records::request> query, completion<records::a::record> done) {
    zel::auto_ptr<request> r(new request());
    r->a_query = std::move(query);
    r->a_callback = std::move(done);
    return s.submit(std::move(r), &deliver_response);
}

request_handle query_aaaa(server& s, zel::auto_ptr<records::request> query, completion<records::aaaa::record> done) {
    zel::auto_ptr<request> r(new request());
    r->aaaa_query = std::move(query);
    r->aaaa_callback = std::move(done);
    return s.submit(std::move(r), &deliver_response);
}

void deliver_response(zel::auto_ptr<request>& query, zel::auto_ptr<response> answer) {
    if (query->a_query) {
        zel::auto_ptr<array<records::a::record>> ipv4;
        if (answer) ipv4 = std::move(answer->ipv4);
        query->a_callback(std::move(query->a_query), std::move(ipv4));
    } else {
        zel::auto_ptr<array<records::aaaa::record>> ipv6;
        if (answer) ipv6 = std::move(answer->ipv6);
        query->aaaa_callback(std::move(query->aaaa_query), std::move(ipv6));
    }
}

void nameservers_from_text(array<address>& out, array_const_ref<char> text) {
    array<address> v6;
    array<address> site_local;  // fec0:0:0:ffff::1 to ::3, last
    text::view rest = text;
    text::view line;
    while (text::take_line(line, rest)) {
        // "nameserver", blanks, the address, then blanks or the end of the line.
        const auto blank = [](char c) { return c == ' ' || c == '\t'; };
        const char* p = line.data();
        const char* end = p + line.size();
        while (p < end && blank(*p)) ++p;
        constexpr std::string_view keyword = "nameserver";
        if (end - p <= static_cast<std::ptrdiff_t>(keyword.size()) || std::string_view(p, keyword.size()) != keyword ||
            !blank(p[keyword.size()])) {
            continue;
        }
        p += keyword.size();
        while (p < end && blank(*p)) ++p;
        const char* word_end = p;
        while (word_end < end && !blank(*word_end)) ++word_end;
        const text::view value(p, static_cast<int32_t>(word_end - p));
        address entry;
        if (ipv4_address::parse(entry.ipv4, value, true)) {
            out.push_back(std::move(entry));
            continue;
        }
        // Zone-scoped addresses ("fe80::1%eth0") do not parse and are dropped.
        if (!ipv6_address::parse(entry.ipv6, value) || entry.ipv6.is_unspecified()) continue;
        const uint16_t* w = entry.ipv6.words;
        const bool well_known = w[0] == 0xfec0 && w[1] == 0 && w[2] == 0 && w[3] == 0xffff && w[4] == 0 && w[5] == 0 &&
                                w[6] == 0 && w[7] >= 1 && w[7] <= 3;
        (well_known ? site_local : v6).push_back(std::move(entry));
    }
    for (auto& a : v6) out.push_back(std::move(a));
    for (auto& a : site_local) out.push_back(std::move(a));
}

void system_nameservers(array<address>& out, std::string_view resolv_conf) {
    string text;
    if (!file_contents::read_all_text(
            array_const_ref<char>(resolv_conf.data(), static_cast<int32_t>(resolv_conf.size())), text)) {
        return;
    }
    nameservers_from_text(out, text.view());
}

}  // namespace zel::network::system::dns
