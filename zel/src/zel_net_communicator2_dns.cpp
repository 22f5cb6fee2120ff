// The socket hub's name queries: the hosts file first, then the operating system's resolver or the own
// DNS client.

#include <string_view>
#include <type_traits>
#include <utility>

#include "zel_incident.h"
#include "zel_net_communicator2.h"
#include "zel_net_dns_client.h"
#include "zel_net_dns_system.h"

namespace zel::network {

namespace {

constexpr int64_t hosts_file_lifetime_ms = 300000;

std::string_view name_of(const dns::request& r) { return std::string_view(r.name.data(), r.name.size()); }

template <class Record>
constexpr bool is_a = std::is_same_v<Record, dns::a::record>;

// A handle that keeps a shared object until its last release.
template <class T>
handle2 holding(T kept) {
    if (!kept) return handle2();
    return handle2::from_callback([kept = std::move(kept)] {});
}

}  // namespace

template <class Record>
handle2 communicator2::dns_response_from_hosts_file(auto_ptr<dns::request>& request, dns_callback<Record>& done) {
    hosts_reader_.reload(hosts_table_, hosts_path_.view());
    const std::string_view name = name_of(*request);
    const address* found = nullptr;
    for (const address& entry : hosts_table_) {
        const bool usable = is_a<Record> ? entry.ipv4.value != 0 : !entry.ipv6.is_unspecified();
        if (usable && entry.host.size() == static_cast<int32_t>(name.size()) &&
            dns::names_equal(std::string_view(entry.host.data(), name.size()), name)) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) return handle2();
    auto_ptr<array<Record>> answer(new array<Record>());
    Record record;
    record.expires = dns::now_ms() + hosts_file_lifetime_ms;
    if constexpr (is_a<Record>) {
        record.address = found->ipv4.value;
    } else {
        for (int i = 0; i < 8; ++i) record.address[i] = found->ipv6.words[i];
    }
    answer->push_back(record);
    if (auto s = incident::debug_general()) {
        s.append_message("zel::network::communicator2::dns_response_from_hosts_file\n");
        s.set_detail("Name", array_const_ref<char>(name.data(), static_cast<int32_t>(name.size())));
        if constexpr (is_a<Record>) {
            s.append_message("Using hosts file to resolve DNS A query.");
            s.set_detail("IPv4", found->ipv4.to_text().view());
        } else {
            s.append_message("Using hosts file to resolve DNS AAAA query.");
            s.set_detail("IPv6", found->ipv6.to_text().view());
        }
        s.commit();
    }
    auto_ptr<message::source> delivery(new message::source(dispatcher_));
    delivery->post(auto_ptr<message>(new message::from_callback(
        [done = std::move(done), request = std::move(request), answer = std::move(answer)]() mutable {
            done(std::move(request), std::move(answer));
        })));
    return handle2::from_callback([delivery = std::move(delivery)] {});
}

template <class Record>
handle2 communicator2::query_address(auto_ptr<dns::request> request, dns_callback<Record> done) {
    if (handle2 h = dns_response_from_hosts_file<Record>(request, done)) return h;
    if (!settings_.dns_servers.empty()) return query_dns_client<Record>(std::move(request), std::move(done));
    if constexpr (is_a<Record>) {
        return holding(system_dns_query_a(std::move(request), std::move(done)));
    } else {
        return holding(system_dns_query_aaaa(std::move(request), std::move(done)));
    }
}

system::dns::request_handle communicator2::system_dns_query_a(auto_ptr<dns::request> request,
                                                              dns_callback<dns::a::record> done) {
    return system::dns::query_a(*system_resolver_, std::move(request), std::move(done));
}

system::dns::request_handle communicator2::system_dns_query_aaaa(auto_ptr<dns::request> request,
                                                                 dns_callback<dns::aaaa::record> done) {
    return system::dns::query_aaaa(*system_resolver_, std::move(request), std::move(done));
}

template <class Record>
handle2 communicator2::query_dns_client(auto_ptr<dns::request> request, dns_callback<Record> done) {
    return holding(dns_client_->add<Record>(std::move(request), std::move(done)));
}

void communicator2::refresh_effective_dns_servers() {
    active_dns_servers_.clear();
    system::dns::system_nameservers(active_dns_servers_,
                                    std::string_view(resolver_configuration_.data(), resolver_configuration_.size()));
    for (address& server : active_dns_servers_)
        if (server.port == 0) server.port = 53;
    if (!active_dns_servers_.empty()) {
        array<address> roots;
        dns::client::root_servers(roots);
        for (const address& root : roots) active_dns_servers_.push_back(root);
    }
    dns_client_->set_nameservers(active_dns_servers_);
}

handle2 communicator2::dns_query_a(auto_ptr<dns::request> request, dns_callback<dns::a::record> done) {
    return query_address<dns::a::record>(std::move(request), std::move(done));
}

handle2 communicator2::dns_query_aaaa(auto_ptr<dns::request> request, dns_callback<dns::aaaa::record> done) {
    return query_address<dns::aaaa::record>(std::move(request), std::move(done));
}

handle2 communicator2::dns_query_srv(auto_ptr<dns::request> request, dns_callback<dns::srv::record> done) {
    if (settings_.dns_servers.empty()) refresh_effective_dns_servers();
    // Callers take the targets in the order they get them: put them in their order of use here.
    return query_dns_client<dns::srv::record>(
        std::move(request), [done = std::move(done)](auto_ptr<dns::request> r, auto_ptr<array<dns::srv::record>> a) {
            if (a) dns::srv::arrange(*a);
            done(std::move(r), std::move(a));
        });
}

handle2 communicator2::dns_query_naptr(auto_ptr<dns::request> request, dns_callback<dns::naptr::record> done) {
    if (settings_.dns_servers.empty()) refresh_effective_dns_servers();
    return query_dns_client<dns::naptr::record>(std::move(request), std::move(done));
}

}  // namespace zel::network
