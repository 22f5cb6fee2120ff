// Sending: the channel that carries a message, found, created for a literal address, or waited for while
// the destination's name is resolved.

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

constexpr const char* do_send_name = "zel::network::sip::layer::transport::do_send";

array_const_ref<char> attribute(xml::tree& t, const char* name) { return t.attributes.find_or_insert(name).value; }

void log_destination(incident::custom& s, const destination_name& d, array_const_ref<char> t) {
    s.set_detail("Host Name", d.host_name);
    s.set_detail("Host", d.host);
    s.set_detail("Port", d.port);
    s.set_detail("Transport", t);
}

// An explicit port is a decimal number 1..65535 that fills the whole text.
bool explicit_port(array_const_ref<char> text, uint16_t& port) noexcept {
    return network::parse_nonzero_port(port, text);
}

}  // namespace

void transport2::do_send(auto_ptr<xml::tree> message) {
    if (!message) return;
    xml::tree& root = *message;
    destination_name d;
    if (const stable_array_pair* host_name = root.attributes.find("host-name")) d.host_name = host_name->value;
    d.host = attribute(root, "host");
    d.port = attribute(root, "port");
    const string t(attribute(root, "transport"));

    if (!communication_desired()) {
        hold(std::move(message), d, t);
        return;
    }
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message(do_send_name);
        log_destination(s, d, t);
    }

    int32_t i = find_channel(d, t);
    if (i == channels_.size()) {
        array_const_ref<char> host = d.host;
        if (host.size() >= 2 && host[0] == '[' && host[host.size() - 1] == ']')
            host = array_const_ref<char>(host.data() + 1, host.size() - 2);
        network::ipv4_address v4;
        network::ipv6_address v6;
        bool translated = false;
        bool nat64_step = false;
        if (network::ipv4_address::parse(v4, host, true)) {
            nat64_step = true;
        } else if (network::ipv6_address::parse(v6, host) && nat64_is_well_known(v6, v4)) {
            nat64_step = translated = true;
        }
        if (nat64_step) {
            network::ipv6_address synthesized;
            if (nat64_synthesize(v4, synthesized)) {
                d.host.clear();
                d.host.append(synthesized.to_text());
                if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                    s.append_message(do_send_name).append_message("\nTrying IPv4 to IPv6 translation.");
                    log_destination(s, d, t);
                }
                i = find_channel(d, t);
            }
            if (i == channels_.size()) {
                d.host.clear();
                d.host.append(v4.to_text());
                if (translated) {
                    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                        s.append_message(do_send_name).append_message("\nReversed IPv4 to IPv6 translation.");
                        log_destination(s, d, t);
                    }
                    i = find_channel(d, t);
                }
            }
            root.attributes.find_or_insert("host").value = stable_array<char>::unpooled(d.host);
        }
    }

    channel* found = i < channels_.size() ? channels_[i].get() : nullptr;
    bool recheck = false;
    if (found && root.name == array_const_ref<char>("Request") &&
        attribute(root, "method") == array_const_ref<char>("REGISTER") && !found->dns_refresh_pending &&
        found->expires_at >= 0 && found->expires_at < now_ms())
        recheck = true;

    if (!found || recheck) {
        uint16_t port = 0;
        const bool explicit_ = explicit_port(d.port, port);
        if (!explicit_) port = transport_names::default_port(t);
        network::address e = network::address::parse(d.host, port, true);
        if (e.host.empty()) e.host = d.host_name;
        for (char& c : e.host) c = text::ascii_lower(c);

        if (e.ipv4.value == 0 && e.ipv6.is_unspecified()) {
            if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                s.append_message(do_send_name);
                s.append_message(recheck ? "\nGoing to check for changes in DNS records."
                                         : "\nNo matching channel found.");
            }
            int32_t j = find_address_job(a_jobs_, d, t);
            resolution_job* job = j < a_jobs_.size() ? a_jobs_[j].get() : nullptr;
            if (!job) {
                j = find_address_job(aaaa_jobs_, d, t);
                job = j < aaaa_jobs_.size() ? aaaa_jobs_[j].get() : nullptr;
            }
            if (job) {
                if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                    s.append_message(do_send_name)
                        .append_message_formatted("\nStill querying DNS A or AAAA record for '%{}'.", job->name);
                }
                job->record->info->add(d);
                queue_or_recheck(*job, message, recheck, found);
            } else if (explicit_) {
                auto_ptr<resolution_job> fresh(
                    new resolution_job(auto_ptr<destination_record>(new destination_record(d, e, t, error_callback))));
                fresh->name = e.host;
                queue_or_recheck(*fresh, message, recheck, found);
                dns_a(std::move(fresh));
            } else {
                const string name = srv_name(e.host, t, root);
                resolution_job* srv = nullptr;
                for (auto_ptr<resolution_job>& candidate : srv_jobs_) {
                    if (array_const_ref<char>(candidate->name) == array_const_ref<char>(name)) {
                        srv = candidate.get();
                        break;
                    }
                }
                if (srv) {
                    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                        s.append_message(do_send_name)
                            .append_message_formatted("\nStill querying DNS SRV record for '%{}'.", name);
                    }
                    srv->record->info->add(d);
                    queue_or_recheck(*srv, message, recheck, found);
                } else {
                    auto_ptr<resolution_job> fresh(new resolution_job(
                        auto_ptr<destination_record>(new destination_record(d, e, t, error_callback))));
                    fresh->name = name;
                    queue_or_recheck(*fresh, message, recheck, found);
                    start_srv(std::move(fresh));
                }
            }
            if (!recheck) return;
        } else if (!recheck) {
            const destination_name m = destination_from_endpoint(e);
            i = find_channel(m, t);
            if (i == channels_.size()) {
                auto_ptr<channel> c =
                    create_channel(auto_ptr<destination_record>(new destination_record(d, e, t, error_callback)));
                channels_.push_back(std::move(c));
                i = channels_.size() - 1;
            } else {
                channels_[i]->note_destination_name(d);
            }
            found = channels_[i].get();
        }
    }
    if (!message) return;
    bool alive = false;
    for (const auto_ptr<channel>& c : channels_) alive = alive || c.get() == found;
    if (!alive) {
        // The lookup that the REGISTER started finished at once and replaced the channel.
        do_send(std::move(message));
        return;
    }
    found->send(std::move(message));
}

void transport2::queue_or_recheck(resolution_job& job, auto_ptr<xml::tree>& message, bool recheck, channel* found) {
    if (recheck) {
        found->dns_refresh_pending = true;
    } else {
        job.queue(std::move(message));
    }
}

}  // namespace zel::network::sip::layer
