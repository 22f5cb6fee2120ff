#include "zel_net_sip_layer_transport.h"

#include "zel_text.h"

namespace zel::network::sip::layer {

namespace transport_names {

namespace {
bool is(array_const_ref<char> transport, const char* name) noexcept { return transport == array_const_ref<char>(name); }
}  // namespace

bool is_tls_transport(array_const_ref<char> transport) noexcept { return is(transport, tls) || is(transport, tls_sip); }

uint16_t default_port(array_const_ref<char> transport) noexcept { return is_tls_transport(transport) ? 5061 : 5060; }

array_const_ref<char> via_transport_token(array_const_ref<char> transport) noexcept {
    if (is(transport, tcp)) return "TCP";
    if (is_tls_transport(transport)) return "TLS";
    return "UDP";
}

array_const_ref<char> uri_transport_parameter(array_const_ref<char> transport) noexcept {
    if (is(transport, tcp) || is(transport, tls)) return "tcp";
    if (is(transport, tls_sip)) return "tls";
    return "udp";
}

}  // namespace transport_names

destination_name destination_from_endpoint(const network::address& e) {
    destination_name d;
    if (!e.ipv6.is_unspecified()) {
        d.host.append(e.ipv6.to_text());
    } else if (e.ipv4.value != 0) {
        d.host.append(e.ipv4.to_text());
    } else {
        d.host = e.host;
    }
    network::append_port_text(d.port, e.port);
    return d;
}

// ---- error info ----

bool abstract_transport::error_info::matches(array_const_ref<char> host, array_const_ref<char> port,
                                             array_const_ref<char> transport_name) const noexcept {
    if (array_const_ref<char>(transport) != transport_name) return false;
    for (int32_t i = names.size() - 1; i >= 0; --i) {
        const destination_name& n = names[i];
        if ((array_const_ref<char>(n.host) == host || array_const_ref<char>(n.host_name) == host) &&
            array_const_ref<char>(n.port) == port)
            return true;
    }
    return false;
}

bool abstract_transport::error_info::add(const destination_name& name) {
    for (const destination_name& n : names) {
        if (n == name) return false;
    }
    names.push_back(name);
    return true;
}

void abstract_transport::error_info::to_text(string& out) const {
    for (int32_t i = 0; i < names.size(); ++i) {
        const destination_name& n = names[i];
        if (i != 0) out += "; ";
        if (!n.host_name.empty()) (out += n.host_name) += "/";
        out.append(n.host);
        if (!n.port.empty()) (out += ":") += n.port;
    }
}

// ---- abstract transport ----

abstract_transport::~abstract_transport() = default;

void abstract_transport::set_write_result_callback(write_result_callback_type callback) {
    write_result_callback_type dropped(std::move(callback));
}

void abstract_transport::set_keep_alive(bool, uint32_t) {}

void abstract_transport::do_network_parameters_changed() {}

// ---- error message ----

void error_message_with_info::handle() {
    if (info_ && callback_) callback_(std::move(info_));
}

// ---- destination record ----

destination_record::destination_record(const destination_name& d, const network::address& e, array_const_ref<char> t,
                                       abstract_transport::error_callback_type error_callback)
    : info(new abstract_transport::error_info), error_message(new error_message_with_info(std::move(error_callback))) {
    address_entry& entry = addresses.emplace_back();
    static_cast<network::address&>(entry) = e;
    for (char& c : entry.host) c = text::ascii_lower(c);
    info->names.push_back(d);
    info->transport = t;
}

destination_record::~destination_record() = default;

void destination_record::post_error(message::source& source, const location& where) {
    if (!info || !error_message) return;
    error_message->info_ = std::move(info);
    source.post(std::move(error_message), where);
}

// ---- resolution job ----

resolution_job::~resolution_job() = default;

void resolution_job::queue(auto_ptr<xml::tree> message) {
    for (const auto_ptr<xml::tree>& q : queued) {
        if (*q == *message) return;
    }
    queued.push_back(std::move(message));
}

}  // namespace zel::network::sip::layer
