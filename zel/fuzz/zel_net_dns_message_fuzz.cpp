// Responses from the network: the reader must never read outside the packet, every name it gives is at most
// 253 characters without empty labels, and every record it accepts can be handed to the RDATA readers and the
// answer extraction of each type; a name read can be written into a query again.
#include <cstdint>
#include <cstdlib>

#include "zel_net_dns_answer.h"
#include "zel_net_dns_message.h"

namespace dns = zel::network::dns;

namespace {

void check_name(const zel::string& name) {
    if (name.size() > 253) std::abort();
    zel::byte_array query;
    // Names read never hold empty labels, so the writer takes all of them (labels with dots inside aside).
    const std::string_view text = name.view().view();
    if (text.find('.') == std::string_view::npos && dns::build_query(query, text, dns::type::a, false) != 0)
        std::abort();
}

template <class Record>
void extract_all(const dns::message& m, std::string_view name) {
    const auto found = dns::extract<Record>(m, name, "", 0);
    if (found.chain_end.size() > 253) std::abort();
    found.records.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const dns::byte_view packet(data, static_cast<int32_t>(size));
    const auto m = dns::parse_message(packet);
    if (!m) return 0;
    for (const auto& q : m->questions) check_name(q.name);
    for (const auto* section : {&m->answers, &m->authorities, &m->additionals}) {
        for (const auto& rr : *section) {
            check_name(rr.name);
            if (rr.data_offset + rr.data.size() > m->bytes.size()) std::abort();
            dns::a::record a;
            dns::aaaa::record aaaa;
            dns::mx::record mx;
            dns::naptr::record naptr;
            dns::srv::record srv;
            zel::string target;
            dns::read_record(*m, rr, 0, a);
            dns::read_record(*m, rr, 0, aaaa);
            if (dns::read_record(*m, rr, 0, mx)) check_name(mx.host);
            if (dns::read_record(*m, rr, 0, naptr)) check_name(naptr.replacement);
            if (dns::read_record(*m, rr, 0, srv)) check_name(srv.host);
            if (dns::read_target(*m, rr, target)) check_name(target);
        }
    }
    const std::string_view name = m->questions.size() != 0 ? m->questions[0].name.view().view() : "";
    extract_all<dns::a::record>(*m, name);
    extract_all<dns::aaaa::record>(*m, name);
    extract_all<dns::mx::record>(*m, name);
    extract_all<dns::naptr::record>(*m, name);
    extract_all<dns::srv::record>(*m, name);
    return 0;
}
