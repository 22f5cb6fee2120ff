#pragma once
// Reading the records of one type for one name out of a DNS response: the RDATA readers, the CNAME chain
// inside the response, the orders of MX and NAPTR answers and the addresses of SRV targets.
//
// Only the answer section answers a question. Addresses of SRV targets are taken from the additional section
// only for targets inside the zone of the server that answered, and never the unspecified addresses.

#include <cstdint>
#include <string_view>

#include "zel_array.h"
#include "zel_net_dns_message.h"
#include "zel_net_dns_records.h"

namespace zel::network::dns {

// The RDATA readers: true when the record's data is acceptable for its type, with the record built
// (`expires` = now + TTL). Names are read from the whole message, so compression pointers work.
bool read_record(const message& m, const message::resource_record& rr, int64_t now, a::record& out);
bool read_record(const message& m, const message::resource_record& rr, int64_t now, aaaa::record& out);
bool read_record(const message& m, const message::resource_record& rr, int64_t now, mx::record& out);
bool read_record(const message& m, const message::resource_record& rr, int64_t now, naptr::record& out);
bool read_record(const message& m, const message::resource_record& rr, int64_t now, srv::record& out);
// The target of a CNAME or the host of an NS record.
bool read_target(const message& m, const message::resource_record& rr, string& out);

// True when `name` is `zone` or lies below it, ignoring case ("" is the root, which holds every name).
bool in_zone(std::string_view name, std::string_view zone) noexcept;

template <class Record>
struct extraction {
    array<Record> records;  // in the reverse of their order in the answer section; MX and NAPTR sorted
    // The last name of the CNAME chain followed inside the response; empty when none was followed.
    string chain_end;
};

// The records of the type for `query_name` in the response's answer section, following CNAMEs inside it.
// `zone` is the zone of the server that answered ("" for the root or a configured recursive server).
template <class Record>
extraction<Record> extract(const message& m, std::string_view query_name, std::string_view zone, int64_t now);

// The records as a table for the log: a header line, then one line per record (each beginning with "\n")
// whose first column is the record's seconds left at `now`; SRV rows are followed by one line per address
// that came with them. "nullptr" for no array.
string answer_text(const array<a::record>* records, int64_t now);
string answer_text(const array<aaaa::record>* records, int64_t now);
string answer_text(const array<mx::record>* records, int64_t now);
string answer_text(const array<naptr::record>* records, int64_t now);
string answer_text(const array<srv::record>* records, int64_t now);

}  // namespace zel::network::dns
