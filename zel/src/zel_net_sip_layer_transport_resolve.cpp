// Target resolution: SRV, then A and AAAA per unresolved target, NAT64 duplicates dropped, then the channel
// chosen, re-checked (failback, major change) or created, and the waiting messages sent.

#include <algorithm>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_socket_error.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* srv_done_name = "zel::network::sip::layer::transport::dns_srv_done";
constexpr const char* dns_a_name = "zel::network::sip::layer::transport::dns_a";
constexpr const char* dns_aaaa_name = "zel::network::sip::layer::transport::dns_aaaa";

uint32_t remaining_seconds(int64_t expires, int64_t now) noexcept {
    const int64_t s = dns::seconds_until_expiry(expires, now);
    return s > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// The TTL limited by a record's lifetime; a record without expiry changes nothing.
uint32_t limited_ttl(uint32_t ttl, int64_t expires, int64_t now) noexcept {
    return expires < 0 ? ttl : std::min(ttl, remaining_seconds(expires, now));
}

uint64_t cookie_of(const resolution_job* job) noexcept { return reinterpret_cast<uintptr_t>(job); }

// Takes the job with the cookie out of the list; empty when it is not there.
auto_ptr<resolution_job> take_by_cookie(array<auto_ptr<resolution_job>>& jobs, uint64_t cookie) {
    for (int32_t i = 0; i < jobs.size(); ++i) {
        if (cookie_of(jobs[i].get()) == cookie) {
            auto_ptr<resolution_job> job = std::move(jobs[i]);
            jobs.erase(i, 1);
            return job;
        }
    }
    return {};
}

// The first job of the list that waits for the name, or null.
resolution_job* first_with_name(const array<auto_ptr<resolution_job>>& jobs, array_const_ref<char> name) noexcept {
    for (const auto_ptr<resolution_job>& j : jobs) {
        if (array_const_ref<char>(j->name) == name) return j.get();
    }
    return nullptr;
}

bool has_name(const array<auto_ptr<resolution_job>>& jobs, array_const_ref<char> name) noexcept {
    return first_with_name(jobs, name) != nullptr;
}

network::ipv6_address ipv6_of(const dns::aaaa::record& r) noexcept {
    network::ipv6_address v6;
    std::copy(std::begin(r.address), std::end(r.address), v6.words);
    return v6;
}

void append_address(string& out, const dns::a::record& r) { out.append(network::ipv4_address{r.address}.to_text()); }
void append_address(string& out, const dns::aaaa::record& r) { out.append(ipv6_of(r).to_text()); }

// The addresses one per line for the log; "-" when no list came.
template <class Record>
string address_lines(const array<Record>* records) {
    string list;
    if (!records) list += "-";
    for (int32_t i = 0; records && i < records->size(); ++i) {
        if (i) list += "\n";
        append_address(list, (*records)[i]);
    }
    return list;
}

auto_ptr<dns::request> make_request(array_const_ref<char> name, const resolution_job* job) {
    auto_ptr<dns::request> r(new dns::request);
    r->name = stable_array<char>::unpooled(name);
    r->context = cookie_of(job);
    return r;
}

}  // namespace

string transport2::srv_name(array_const_ref<char> domain, array_const_ref<char> t, const xml::tree& message) {
    if (const stable_array_pair* named = message.attributes.find("dns-srv-name")) {
        if (!named->value.empty()) return string(array_const_ref<char>(named->value));
    }
    string name;
    if (t == array_const_ref<char>(transport_names::tls)) {
        name += "_sips._tcp";
    } else {
        name += "_sip._";
        name.append(t == array_const_ref<char>(transport_names::tls_sip) ? array_const_ref<char>("tls") : t);
    }
    name += ".";
    name.append(domain);
    return name;
}

// ---- SRV ----

void transport2::start_srv(auto_ptr<resolution_job> job) {
    job->request = queries_
                       ? queries_->query_srv(make_request(job->name, job.get()),
                                             [this](auto_ptr<dns::request> r, auto_ptr<array<dns::srv::record>> a) {
                                                 dns_srv_done(std::move(r), std::move(a));
                                             })
                       : handle2();
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::do_send");
        s.append_message_formatted(
            job->request ? "\nQuerying DNS SRV record for '%{}'." : "\nCannot initiate DNS SRV query for '%{}'.",
            job->name);
    }
    if (job->request) {
        srv_jobs_.push_back(std::move(job));
    } else {
        dns_a(std::move(job));
    }
}

void transport2::dns_srv_done(auto_ptr<dns::request> request, auto_ptr<array<dns::srv::record>> records) {
    auto_ptr<resolution_job> job = take_by_cookie(srv_jobs_, request->context);
    if (!job) return;
    job->request = handle2();
    destination_record& record = *job->record;
    const int64_t now = now_ms();
    if (records && !records->empty()) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(srv_done_name).append_message("\nDNS SRV query provided the following host:port pairs:");
            for (const dns::srv::record& r : *records) {
                s.append_message_formatted("\n%{}:%{d}", r.host, r.port);
                for (const dns::a::record& a : r.ipv4)
                    s.append_message_formatted("\n  IPv4: %{}", network::ipv4_address{a.address}.to_text());
                for (const dns::aaaa::record& a : r.ipv6)
                    s.append_message_formatted("\n  IPv6: %{}", ipv6_of(a).to_text());
            }
        }
        if (!settings_.enable_dns_aaaa) {
            for (dns::srv::record& r : *records) r.ipv6.clear();
        }
        const string q = record.addresses.back().host;
        for (int32_t n = 0; n < records->size(); ++n) {
            const dns::srv::record& r = (*records)[n];
            address_entry entry;
            entry.host = r.host;
            for (char& c : entry.host) c = text::ascii_lower(c);
            entry.port = r.port;
            entry.requested_name() = q;
            entry.priority = r.priority;
            entry.weight = r.weight;
            entry.ttl = r.expires < 0 ? address_entry::default_ttl : remaining_seconds(r.expires, now);
            int32_t at;
            if (n == 0) {
                at = record.addresses.size() - 1;
                record.addresses[at] = std::move(entry);
            } else {
                record.addresses.push_back(std::move(entry));
                at = record.addresses.size() - 1;
            }
            const int32_t extra = r.ipv4.size() + r.ipv6.size();
            if (extra > 0 && record.addresses[at].unresolved()) {
                const address_entry base = record.addresses[at];
                for (int32_t k = 1; k < extra; ++k) record.addresses.insert(at + k, address_entry(base));
                for (int32_t k = 0; k < extra; ++k) {
                    address_entry& copy = record.addresses[at + k];
                    if (k < r.ipv4.size()) {
                        copy.ipv4.value = r.ipv4[k].address;
                        copy.ttl = limited_ttl(copy.ttl, r.ipv4[k].expires, now);
                    } else {
                        const dns::aaaa::record& a = r.ipv6[k - r.ipv4.size()];
                        copy.ipv6 = ipv6_of(a);
                        copy.ttl = limited_ttl(copy.ttl, a.expires, now);
                    }
                }
            }
        }
        if (!settings_.enable_dns_aaaa) {
            for (int32_t k = record.addresses.size() - 1; k >= 0; --k) {
                if (!record.addresses[k].ipv6.is_unspecified()) record.addresses.erase(k, 1);
            }
        }
        dns_a(std::move(job));
        return;
    }
    const array_const_ref<char> name = request->name;
    const address_entry& fallback = record.addresses[0];
    if (name.size() >= 10 && array_const_ref<char>(name.data(), 10) == array_const_ref<char>("_sip._tls.")) {
        string alternative("_sips._tcp.");
        alternative.append(array_const_ref<char>(name.data() + 10, name.size() - 10));
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(srv_done_name)
                .append_message_formatted("\nDNS SRV record for '%{}' is unusable or not available.", name)
                .append_message_formatted("\nTrying alternative name: '%{}'.", alternative);
        }
        request->name = stable_array<char>::unpooled(alternative);
        job->request = queries_
                           ? queries_->query_srv(std::move(request),
                                                 [this](auto_ptr<dns::request> r, auto_ptr<array<dns::srv::record>> a) {
                                                     dns_srv_done(std::move(r), std::move(a));
                                                 })
                           : handle2();
        if (job->request) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                s.append_message(srv_done_name)
                    .append_message_formatted("\nQuerying DNS SRV record for '%{}'.", alternative);
            }
            srv_jobs_.push_back(std::move(job));
            return;
        }
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(srv_done_name)
                .append_message_formatted("\nCannot initiate DNS SRV query for '%{}'.", alternative)
                .append_message_formatted("\nUsing default address '%{}:%{}'.", fallback.host, fallback.port);
        }
    } else if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message(srv_done_name)
            .append_message_formatted("\nDNS SRV record for '%{}' is unusable or not available.", name)
            .append_message_formatted("\nUsing default address '%{}:%{}'.", fallback.host, fallback.port);
    }
    dns_a(std::move(job));
}

// ---- A ----

void transport2::dns_a(auto_ptr<resolution_job> job) {
    const array<address_entry>& addresses = job->record->addresses;
    int32_t k = addresses.size() - 1;
    while (k >= 0 && !addresses[k].unresolved()) --k;
    if (k < 0) {
        dns_finished(std::move(job));
        return;
    }
    job->name = addresses[k].host;
    const bool waiting = has_name(a_jobs_, job->name);
    resolution_job& j = *job;
    a_jobs_.push_back(std::move(job));
    if (waiting) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(dns_a_name).append_message_formatted("\nStill querying DNS A record for '%{}'.", j.name);
        }
        return;
    }
    j.request = queries_ ? queries_->query_a(make_request(j.name, &j),
                                             [this](auto_ptr<dns::request> r, auto_ptr<array<dns::a::record>> a) {
                                                 dns_a_done(std::move(r), std::move(a));
                                             })
                         : handle2();
    if (j.request) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(dns_a_name).append_message_formatted("\nQuerying DNS A record for '%{}'.", j.name);
        }
        return;
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message(dns_a_name).append_message_formatted("\nCannot initiate DNS A query for '%{}'.", j.name);
    }
    dns_aaaa(take_by_cookie(a_jobs_, cookie_of(&j)));
}

void transport2::dns_a_done(auto_ptr<dns::request> request, auto_ptr<array<dns::a::record>> records) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::dns_a_done").append_message("\nDNS A query finished.");
        s.set_detail("Name", request->name);
        s.set_detail("IPv4", address_lines(records.get()));
    }
    const int64_t now = now_ms();
    auto_ptr<resolution_job> j = take_by_cookie(a_jobs_, request->context);
    while (j) {
        j->request = handle2();
        resolution_job* k = first_with_name(a_jobs_, j->name);
        if (records && !records->empty()) {
            array<address_entry>& addresses = j->record->addresses;
            for (int32_t e = addresses.size() - 1; e >= 0; --e) {
                if (!addresses[e].unresolved() ||
                    array_const_ref<char>(addresses[e].host) != array_const_ref<char>(j->name))
                    continue;
                uint32_t ttl = addresses[e].ttl;
                for (int32_t r = 0; r < records->size(); ++r) {
                    address_entry copy = addresses[e + r];
                    ttl = limited_ttl(ttl, (*records)[r].expires, now);
                    copy.ipv4.value = (*records)[r].address;
                    copy.ttl = ttl;
                    addresses.insert(e + r, std::move(copy));
                }
            }
        }
        dns_aaaa(std::move(j));
        if (!k) break;
        j = take_by_cookie(a_jobs_, cookie_of(k));
    }
}

// ---- AAAA ----

handle2 transport2::skip_aaaa_query(auto_ptr<dns::request> request) {
    // A posted completion without records, withdrawn with the handle like a real query.
    auto_ptr<message::source> poster(new message::source(source_));
    message::source* raw = poster.get();
    raw->post(auto_ptr<message>(
        new message::from_callback([this, r = std::move(request)]() mutable { dns_aaaa_done(std::move(r), {}); })));
    return handle2::from_callback([p = std::move(poster)]() mutable { p.reset(); });
}

void transport2::dns_aaaa(auto_ptr<resolution_job> job) {
    for (;;) {
        array<address_entry>& addresses = job->record->addresses;
        int32_t k = addresses.size() - 1;
        while (k >= 0 && !addresses[k].unresolved()) --k;
        if (k < 0) break;
        job->name = addresses[k].host;
        const bool waiting = has_name(aaaa_jobs_, job->name);
        resolution_job& j = *job;
        aaaa_jobs_.push_back(std::move(job));
        if (waiting) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                s.append_message(dns_aaaa_name)
                    .append_message_formatted("\nStill querying DNS AAAA record for '%{}'.", j.name);
            }
            return;
        }
        if (settings_.enable_dns_aaaa) {
            j.request =
                queries_ ? queries_->query_aaaa(make_request(j.name, &j),
                                                [this](auto_ptr<dns::request> r, auto_ptr<array<dns::aaaa::record>> a) {
                                                    dns_aaaa_done(std::move(r), std::move(a));
                                                })
                         : handle2();
        } else {
            j.request = skip_aaaa_query(make_request(j.name, &j));
        }
        if (j.request) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                s.append_message(dns_aaaa_name)
                    .append_message_formatted(settings_.enable_dns_aaaa ? "\nQuerying DNS AAAA record for '%{}'."
                                                                        : "\nSkipping DNS AAAA query for '%{}'.",
                                              j.name);
            }
            return;
        }
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message(dns_aaaa_name)
                .append_message_formatted("\nCannot initiate DNS AAAA query for '%{}'.", j.name);
        }
        job = take_by_cookie(aaaa_jobs_, cookie_of(&j));
        job->record->addresses.erase(k, 1);
    }
    dns_finished(std::move(job));
}

void transport2::dns_aaaa_done(auto_ptr<dns::request> request, auto_ptr<array<dns::aaaa::record>> records) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::dns_aaaa_done")
            .append_message("\nDNS AAAA query finished.");
        s.set_detail("Name", request->name);
        s.set_detail("IPv6", address_lines(records.get()));
    }
    const int64_t now = now_ms();
    auto_ptr<resolution_job> j = take_by_cookie(aaaa_jobs_, request->context);
    while (j) {
        j->request = handle2();
        resolution_job* k = first_with_name(aaaa_jobs_, j->name);
        array<address_entry>& addresses = j->record->addresses;
        for (int32_t e = addresses.size() - 1; e >= 0; --e) {
            if (!addresses[e].unresolved() ||
                array_const_ref<char>(addresses[e].host) != array_const_ref<char>(j->name))
                continue;
            if (!records || records->empty()) {
                addresses.erase(e, 1);
                continue;
            }
            uint32_t ttl = addresses[e].ttl;
            for (int32_t r = 0; r < records->size(); ++r) {
                const dns::aaaa::record& rec = (*records)[r];
                ttl = limited_ttl(ttl, rec.expires, now);
                if (r == 0) {
                    addresses[e].ipv6 = ipv6_of(rec);
                    addresses[e].ttl = ttl;
                } else {
                    address_entry copy = addresses[e + r - 1];
                    copy.ipv6 = ipv6_of(rec);
                    copy.ttl = ttl;
                    addresses.insert(e + r, std::move(copy));
                }
            }
        }
        dns_a(std::move(j));
        if (!k) break;
        j = take_by_cookie(aaaa_jobs_, cookie_of(k));
    }
}

// ---- the result ----

void transport2::dns_prune_ipv6(resolution_job& job) {
    array<address_entry>& addresses = job.record->addresses;
    string removed;
    for (int32_t k = addresses.size() - 1; k >= 0; --k) {
        network::ipv4_address embedded;
        if (addresses[k].ipv6.is_unspecified() || !nat64_is_well_known(addresses[k].ipv6, embedded)) continue;
        bool duplicate = false;
        for (const address_entry& e : addresses) duplicate = duplicate || (e.ipv4.value != 0 && e.ipv4 == embedded);
        if (!duplicate) continue;
        format::format(removed, "\n%{}", addresses[k].ipv6.to_text());
        addresses.erase(k, 1);
    }
    if (removed.empty()) return;
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::dns_prune_ipv6")
            .append_message("\nDiscarded the following NAT64 addresses:")
            .append_message(removed);
    }
}

void transport2::dns_finished(auto_ptr<resolution_job> job) {
    destination_record& record = *job->record;
    const int64_t now = now_ms();
    if (record.addresses.empty()) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            string names;
            if (record.info) record.info->to_text(names);
            s.append_message("zel::network::sip::layer::transport::dns_finished")
                .append_message("\nCould not obtain any usable IP address for the following destination(s):\n")
                .append_message(names);
        }
        error_stack::entry e;
        e.code = network::socket_error::host_name_not_found;
        e.domain = &network::socket_error::domain();
        e.location = location::current();
        e.note = job->name;
        post_error(record, &e);
        return;
    }
    if (settings_.discard_nat64_duplicates) dns_prune_ipv6(*job);

    const array_const_ref<char> t = record.info->transport;
    channel* chosen = nullptr;
    int32_t c = record.info->names.empty() ? channels_.size() : find_channel(record.info->names[0], t);
    if (c < channels_.size()) {
        channel& existing = *channels_[c];
        if (!existing.dns_refresh_pending) {
            chosen = &existing;
        } else {
            existing.dns_refresh_pending = false;
            existing.expires_at = now + static_cast<int64_t>(dns_refresh_interval(record)) * 1000;
            const address_entry* in_use = existing.addresses && !existing.addresses->addresses.empty()
                                              ? &existing.addresses->addresses[0]
                                              : nullptr;
            int32_t w = -1;
            for (int32_t k = 0; in_use && k < record.addresses.size(); ++k) {
                if (record.addresses[k].port == in_use->port && record.addresses[k].same_address(*in_use)) {
                    w = k;
                    break;
                }
            }
            bool failback = false;
            for (int32_t k = w - 1; w > 0 && k >= 0; --k) {
                if (record.addresses[k].priority != record.addresses[w].priority &&
                    !(global_ && global_->recently_failed(record.addresses[k], now))) {
                    failback = true;
                    break;
                }
            }
            if (w < 0 || failback) {
                auto_ptr<channel> old = std::move(channels_[c]);
                channels_.erase(c, 1);
                auto_ptr<destination_record> old_record = std::move(old->addresses);
                old.reset();
                error_stack::entry e;
                e.domain = &sip::error::domain();
                e.location = location::current();
                if (failback) {
                    e.code = sip::error::transport_failback_attempt;
                    e.note = "Attempting failback to a more desired server.";
                } else {
                    e.code = sip::error::transport_disconnected;
                    e.note = "Detected major change in DNS records.";
                }
                if (old_record) post_error(*old_record, &e);
            } else {
                chosen = &existing;
            }
        }
        if (chosen && global_) global_->record_resolved_addresses(record, now);
    }
    if (!chosen) {
        int32_t hit = channels_.size();
        for (const address_entry& a : record.addresses) {
            hit = find_channel(destination_from_endpoint(a), t);
            if (hit < channels_.size()) break;
        }
        if (hit < channels_.size()) {
            if (global_) global_->record_resolved_addresses(record, now);
            chosen = channels_[hit].get();
            chosen->note_resolved_names(*record.info);
        } else {
            channels_.push_back(create_channel(std::move(job->record)));
            chosen = channels_.back().get();
        }
    }
    array<auto_ptr<xml::tree>> queued = std::move(job->queued);
    job.reset();
    // A send may end the channel (a failure reported at once): look it up before each message.
    for (auto_ptr<xml::tree>& m : queued) {
        bool alive = false;
        for (const auto_ptr<channel>& ch : channels_) alive = alive || ch.get() == chosen;
        if (!alive) break;
        chosen->send(std::move(m));
    }
}

}  // namespace zel::network::sip::layer
