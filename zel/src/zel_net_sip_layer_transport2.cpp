#include "zel_net_sip_layer_transport2.h"

#include <algorithm>

#include "zel_incident.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_nat64.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_sip_layer_transport_address.h"
#include "zel_net_socket_error.h"
#include "zel_text.h"

namespace zel::network::sip::layer {

namespace {

transport2::channel_factory& default_factory() {
    static transport2::channel_factory f;
    return f;
}

bool same_tls_options(const protocol::tls::options& a, const protocol::tls::options& b) noexcept {
    auto same_list = [](const array<protocol::tls::options::list_entry>& x,
                        const array<protocol::tls::options::list_entry>& y) {
        if (x.size() != y.size()) return false;
        for (int32_t i = 0; i < x.size(); ++i) {
            if (array_const_ref<char>(x[i].name) != array_const_ref<char>(y[i].name) ||
                x[i].enabled_by_default != y[i].enabled_by_default || x[i].enabled != y[i].enabled)
                return false;
        }
        return true;
    };
    return a.default_min_version == b.default_min_version && a.min_version == b.min_version &&
           a.default_max_version == b.default_max_version && a.max_version == b.max_version &&
           same_list(a.cipher_suites, b.cipher_suites) && same_list(a.elliptic_curves, b.elliptic_curves) &&
           a.default_min_rsa_modulus_bits == b.default_min_rsa_modulus_bits &&
           a.min_rsa_modulus_bits == b.min_rsa_modulus_bits &&
           a.default_min_dh_modulus_bits == b.default_min_dh_modulus_bits &&
           a.min_dh_modulus_bits == b.min_dh_modulus_bits && a.default_engine_setting == b.default_engine_setting &&
           a.engine_setting == b.engine_setting;
}

bool same_text_pairs(const array<string_pair>& a, const array<string_pair>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (int32_t i = 0; i < a.size(); ++i) {
        if (!text::equals_ascii_ignore_case(a[i].first, b[i].first) ||
            array_const_ref<char>(a[i].second) != array_const_ref<char>(b[i].second))
            return false;
    }
    return true;
}

template <typename T, typename Same>
bool same_optional(const shared_ptr<const T>& a, const shared_ptr<const T>& b, Same same) {
    if (!a || !b) return !a && !b;
    return same(*a, *b);
}

}  // namespace

bool known_addresses::contains(const network::address& a) const noexcept {
    if (!a.ipv6.is_unspecified()) {
        return std::binary_search(ipv6.begin(), ipv6.end(), a.ipv6,
                                  [](const network::ipv6_address& x, const network::ipv6_address& y) {
                                      return std::lexicographical_compare(std::begin(x.words), std::end(x.words),
                                                                          std::begin(y.words), std::end(y.words));
                                  });
    }
    for (int32_t i = ipv4.size() - 1; i >= 0; --i) {
        const int32_t bits = ipv4[i].prefix_length;
        if (bits <= 0) return true;
        const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
        if ((ipv4[i].address & mask) == (a.ipv4.value & mask)) return true;
    }
    return false;
}

bool operator==(const transport_layer_settings& a, const transport_layer_settings& b) noexcept {
    return a.hash_is_user_unreserved == b.hash_is_user_unreserved &&
           array_const_ref<char>(a.user_agent) == array_const_ref<char>(b.user_agent) &&
           a.stun_server == b.stun_server && a.ignore_symmetric_nat == b.ignore_symmetric_nat &&
           a.local_address == b.local_address && same_optional(a.tls, b.tls, same_tls_options) &&
           same_optional(a.tls_text_pairs, b.tls_text_pairs, same_text_pairs) &&
           same_optional(a.udp_sources, b.udp_sources,
                         [](const known_addresses& x, const known_addresses& y) { return x == y; }) &&
           a.rewrite_compare_bits == b.rewrite_compare_bits &&
           a.stream_channel_over_connection == b.stream_channel_over_connection &&
           a.stream_connect_option == b.stream_connect_option &&
           a.enable_udp_messages_from_unknown_addresses == b.enable_udp_messages_from_unknown_addresses &&
           a.keep_alive_all_addresses == b.keep_alive_all_addresses &&
           a.keep_registered_udp_socket == b.keep_registered_udp_socket && a.enable_dns_aaaa == b.enable_dns_aaaa &&
           a.discard_nat64_duplicates == b.discard_nat64_duplicates;
}

// ---- channel base ----

transport2::channel::channel(transport2& owner, auto_ptr<destination_record> record)
    : transport(&owner), addresses(std::move(record)) {
    // The channel is also known by its current address, so a message to that literal address finds it.
    if (addresses->info && !addresses->addresses.empty() && !addresses->addresses[0].unresolved())
        addresses->info->add(destination_from_endpoint(addresses->addresses[0]));
    expires_at = now_ms() + static_cast<int64_t>(dns_refresh_interval(*addresses)) * 1000;
}

transport2::channel::~channel() = default;

bool transport2::channel::note_destination_name(const destination_name& name) {
    return addresses->info && addresses->info->add(name);
}

bool transport2::channel::note_resolved_names(const abstract_transport::error_info& names) {
    bool added = false;
    for (const destination_name& n : names.names) added = note_destination_name(n) || added;
    return added;
}

void transport2::set_default_channel_factory(channel_factory factory) { default_factory() = std::move(factory); }

transport2::name_queries::~name_queries() = default;

// The communicator's name queries.
class transport2::hub_queries final : public name_queries {
public:
    explicit hub_queries(network::communicator2& hub) : hub_(hub) {}
    handle2 query_a(auto_ptr<dns::request> r, completion<dns::a::record> done) override {
        return hub_.dns_query_a(std::move(r), std::move(done));
    }
    handle2 query_aaaa(auto_ptr<dns::request> r, completion<dns::aaaa::record> done) override {
        return hub_.dns_query_aaaa(std::move(r), std::move(done));
    }
    handle2 query_srv(auto_ptr<dns::request> r, completion<dns::srv::record> done) override {
        return hub_.dns_query_srv(std::move(r), std::move(done));
    }

private:
    network::communicator2& hub_;
};

// ---- construction ----

transport2::transport2(network::communicator2& communicator, global* shared, transport_layer_settings settings,
                       array_const_ref<char> name)
    : observer_(communicator), global_(shared), settings_(std::move(settings)) {
    hash_is_user_unreserved = settings_.hash_is_user_unreserved;
    user_agent = settings_.user_agent;
    stun_server = settings_.stun_server;
    ignore_symmetric_nat = settings_.ignore_symmetric_nat;
    log_name.append(name);
    log_name.append_bracketed_hex("SipTransport", reinterpret_cast<uintptr_t>(this));
    ticker_ = &ticker::acquire_shared();
    source_ = communicator.message_source();
    factory_ = default_factory();
    queries_ = auto_ptr<name_queries>(new hub_queries(communicator));
    arm_communication_desired();
}

transport2::~transport2() {
    source_.cancel_all();
    write_result_callback_ = nullptr;
    keep_alive_entry_.reset();
    ticker::release_thread_registration();
    held_.clear();
    channels_.clear();
    aaaa_jobs_.clear();
    a_jobs_.clear();
    srv_jobs_.clear();
}

message::source& transport2::message_source() { return observer_.message_source(); }

int64_t transport2::now_ms() noexcept { return message_loop::now_us() / 1000; }

void transport2::set_name_queries(auto_ptr<name_queries> queries) { queries_ = std::move(queries); }

// ---- communication desired ----

bool transport2::communication_desired() noexcept { return communicator().network_change_watching(); }

void transport2::arm_communication_desired() {
    observer_.communication_holder.set(
        auto_ptr<message>(new message::from_callback([this] { communication_desired_changed(); })));
}

void transport2::communication_desired_changed() {
    const bool desired = communication_desired();
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::communication_desired_changed");
        s.set_detail("Is Communication Desired", desired ? "Yes" : "No");
    }
    arm_communication_desired();
    if (desired) {
        if (keep_alive_interval_ != 0 && !keep_alive_entry_) start_keep_alive();
        array<held_message> held = std::move(held_);
        const int64_t now = now_ms();
        for (held_message& h : held) {
            if (now - h.held_at_ms > held_message_lifetime_ms) {
                if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
                    s.append_message("zel::network::sip::layer::transport::communication_desired_changed");
                    s.append_message("\nDropping a held message: its transaction has timed out.");
                    s.set_detail_int64("Age", "%{} ms", now - h.held_at_ms);
                }
                continue;
            }
            do_send(std::move(h.message));
        }
    } else {
        nat64_reset();
        drop_jobs_and_channels();
        keep_alive_entry_.reset();
    }
}

void transport2::drop_jobs_and_channels() {
    // Taken out first: destroying a job or a channel must not see half-emptied lists.
    array<auto_ptr<resolution_job>> srv = std::move(srv_jobs_), a = std::move(a_jobs_), aaaa = std::move(aaaa_jobs_);
    srv.clear();
    a.clear();
    aaaa.clear();
    array<auto_ptr<channel>> channels = std::move(channels_);
    channels.clear();
}

void transport2::hold(auto_ptr<xml::tree> message, const destination_name& d, array_const_ref<char> t) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::do_send\nNot sending SIP message.");
        s.set_detail("Reason", "Network communication is not desired right now.");
        s.set_detail("Host Name", d.host_name);
        s.set_detail("Host", d.host);
        s.set_detail("Port", d.port);
        s.set_detail("Transport", t);
    }
    for (const held_message& h : held_) {
        if (*h.message == *message) return;
    }
    if (held_.size() >= held_message_limit) {
        if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
            s.append_message("zel::network::sip::layer::transport::do_send");
            s.append_message("\nDropping the oldest held message: too many messages are held.");
            s.set_detail_int("Held Messages", "%{}", held_.size());
        }
        held_.erase(0, 1);
    }
    held_.push_back(held_message{std::move(message), now_ms()});
}

// ---- keep-alive ----

void transport2::set_keep_alive(bool enable, uint32_t interval_ms) {
    const uint32_t n = enable ? interval_ms : 0;
    if (n == keep_alive_interval_) return;
    keep_alive_interval_ = n;
    keep_alive_entry_.reset();
    if (n != 0) {
        keep_alive_ticks_ = static_cast<int32_t>(std::max<uint64_t>((uint64_t{n} + 2999) / 3000, 1));
        start_keep_alive();
    }
}

void transport2::start_keep_alive() {
    keep_alive_entry_ = ticker_->add([this](int32_t elapsed) { keep_alive_tick(elapsed); }, keep_alive_period_ms);
}

void transport2::keep_alive_tick(int32_t elapsed) {
    for (int32_t i = channels_.size() - 1; i >= 0; --i) {
        if (i < channels_.size()) channels_[i]->keep_alive_tick(elapsed, keep_alive_ticks_);
    }
}

// ---- NAT64 ----

bool transport2::nat64_is_well_known(const network::ipv6_address& a, network::ipv4_address& v4) noexcept {
    const network::nat64_translation_rule well_known;
    uint32_t embedded = 0;
    if (!well_known.extract(a, well_known.prefix_length, embedded)) return false;
    v4.value = embedded;
    return true;
}

bool transport2::nat64_synthesize(network::ipv4_address v4, network::ipv6_address& out) {
    network::nat64_detector& detector = communicator().nat64();
    if (detector.state() != network::nat64_detector::state_ready) return false;
    out = detector.synthesize(v4.value);
    return true;
}

void transport2::nat64_reset() { communicator().nat64().reset(); }

// ---- network change ----

void transport2::do_network_parameters_changed() {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::do_network_parameters_changed");
    }
    nat64_reset();
    drop_jobs_and_channels();
    array<held_message> held = std::move(held_);
}

// ---- write results ----

void transport2::set_write_result_callback(write_result_callback_type callback) {
    write_result_callback_ = std::move(callback);
    for (int32_t i = channels_.size() - 1; i >= 0; --i) {
        channels_[i]->callback = write_result_callback_;
        channels_[i]->callback_changed();
    }
}

// ---- channels ----

auto_ptr<transport2::channel> transport2::create_channel(auto_ptr<destination_record> record) {
    if (zel::incident::custom s = zel::incident::debug(location::current(), log_name)) {
        s.append_message("zel::network::sip::layer::transport::create_channel\nInitiating a new channel.");
    }
    if (global_) global_->record_resolved_addresses(*record, now_ms());
    channel_request request;
    request.local_address = settings_.local_address;
    const array_const_ref<char> t = record->info->transport;
    if (t == array_const_ref<char>(transport_names::udp)) {
        request.cls = channel_class::udp;
    } else {
        request.cls = settings_.stream_channel_over_connection ? channel_class::stream_over_connection
                                                               : channel_class::stream_over_socket;
        request.kind = t == array_const_ref<char>(transport_names::tcp) ? 2
                       : transport_names::is_tls_transport(t)           ? 3
                                                                        : 0;
    }
    // A transport without channel classes is a set-up error, never a silent drop of the message.
    if (!factory_) throw_general_exception("factory_");
    auto_ptr<channel> c = factory_(*this, std::move(record), request);
    c->callback = write_result_callback_;
    c->callback_changed();
    return c;
}

void transport2::post_error(destination_record& record, error_stack::entry* entry, const location& where) {
    if (entry && record.info) record.info->errors.push(std::move(*entry));
    record.post_error(source_, where);
}

void transport2::channel_failed(channel& failed) {
    int32_t index = -1;
    for (int32_t i = 0; i < channels_.size(); ++i) {
        if (channels_[i].get() == &failed) index = i;
    }
    if (index < 0) return;
    auto_ptr<channel> c = std::move(channels_[index]);
    channels_.erase(index, 1);
    auto_ptr<destination_record> record = std::move(c->addresses);
    c.reset();
    if (!record) return;
    bool mark = false;
    if (record->info) {
        for (const error_stack::entry& e : record->info->errors) {
            if ((e.domain == &sip::error::domain() && e.code == sip::error::transport_dead_channel) ||
                (e.domain == &network::socket_error::domain() &&
                 (e.code == network::socket_error::host_unreachable ||
                  e.code == network::socket_error::network_unreachable)))
                mark = true;
        }
    }
    if (mark && global_ && !record->addresses.empty()) global_->record_failed_address(record->addresses[0], now_ms());
    post_error(*record);
}

int32_t transport2::find_channel(const destination_name& d, array_const_ref<char> t) const noexcept {
    for (int32_t i = 0; i < channels_.size(); ++i) {
        const destination_record* r = channels_[i]->addresses.get();
        if (r && r->info && r->info->matches(d.host, d.port, t)) return i;
    }
    if (!d.port.empty() && transport_names::is_tls_transport(t)) {
        const array_const_ref<char> other = t == array_const_ref<char>(transport_names::tls)
                                                ? array_const_ref<char>(transport_names::tls_sip)
                                                : array_const_ref<char>(transport_names::tls);
        for (int32_t i = 0; i < channels_.size(); ++i) {
            const destination_record* r = channels_[i]->addresses.get();
            if (r && r->info && r->info->matches(d.host, d.port, other)) return i;
        }
    }
    return channels_.size();
}

int32_t transport2::find_address_job(const array<auto_ptr<resolution_job>>& jobs, const destination_name& d,
                                     array_const_ref<char> t) noexcept {
    for (int32_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i]->record->info && jobs[i]->record->info->matches(d.host, d.port, t)) return i;
    }
    return jobs.size();
}

}  // namespace zel::network::sip::layer
