#include "zel_protocol_tls_hello_extensions.h"

#include "zel_protocol_tls_codec.h"

namespace zel::protocol::tls {

namespace {

using codec::byte_view;

constexpr int32_t max_block = 65535;

// Body length of the server_name list: the entries whose host name is 1 to 65535 bytes.
int64_t server_name_list_length(const hello_extensions& e) {
    int64_t n = 0;
    for (const auto& entry : e.server_names) {
        if (entry.host_name.size() >= 1 && entry.host_name.size() <= 65535) n += 3 + entry.host_name.size();
    }
    return n;
}

int64_t alpn_list_length(const hello_extensions& e) {
    int64_t n = 0;
    for (const auto& name : e.alpn_protocols) {
        if (name.size() >= 1 && name.size() <= 255) n += 1 + name.size();
    }
    return n;
}

bool in_bounds(int64_t n, int64_t lowest, int64_t highest) { return n >= lowest && n <= highest; }

bool profile_list_fits(const use_srtp_data& s) { return in_bounds(2 * int64_t{s.profiles.size()}, 2, 65534); }

// Data length of each understood extension, or -1 when it is not written.
struct sizes {
    int64_t server_name = -1, curves = -1, formats = -1, signatures = -1, srtp = -1, alpn = -1;
};

sizes data_sizes(const hello_extensions& e) {
    sizes s;
    if (int64_t n = server_name_list_length(e); !e.server_names.empty() && in_bounds(n, 1, 65535))
        s.server_name = 2 + n;
    if (int64_t n = 2 * int64_t{e.elliptic_curves.size()}; in_bounds(n, 2, 65534)) s.curves = 2 + n;
    if (int64_t n = e.ec_point_formats.size(); in_bounds(n, 1, 255)) s.formats = 1 + n;
    if (int64_t n = 2 * int64_t{e.signature_algorithms.size()}; in_bounds(n, 2, 65534)) s.signatures = 2 + n;
    if (!e.use_srtp.profiles.empty()) {
        s.srtp = 0;
        if (profile_list_fits(e.use_srtp)) s.srtp += 2 + 2 * int64_t{e.use_srtp.profiles.size()};
        if (e.use_srtp.mki.size() <= 255) s.srtp += 1 + e.use_srtp.mki.size();
    }
    if (int64_t n = alpn_list_length(e); in_bounds(n, 2, 65535)) s.alpn = 2 + n;
    return s;
}

int64_t extensions_length(const hello_extensions& e, const sizes& s) {
    int64_t total = 0;
    for (int64_t n : {s.server_name, s.curves, s.formats, s.signatures, s.srtp, s.alpn}) {
        if (n >= 0) total += 4 + n;
    }
    for (const auto& raw : e.other_extensions) {
        if (raw.type != skipped_extension_type) total += 4 + int64_t{raw.data.size()};
    }
    return total;
}

void write_header(zel::byte_array& out, uint16_t type, int64_t length) {
    bytes::append_be(out, type, 2);
    bytes::append_be(out, static_cast<uint64_t>(length), 2);
}

// Reads a list ⟨2, lowest, highest⟩ that must fill `data` exactly.
bool read_whole_list(byte_view data, int32_t lowest, int32_t highest, byte_view& list) {
    codec::reader r(data);
    return r.vector(2, lowest, highest, list) && r.at_end();
}

bool read_u16_list(byte_view data, zel::array<uint16_t>& out) {
    byte_view list;
    return read_whole_list(data, 2, 65534, list) && codec::read_u16_values(list, out);
}

bool read_server_names(byte_view data, zel::array<server_name_entry>& out) {
    zel::array<server_name_entry> names;
    if (!data.empty()) {
        byte_view list;
        if (!read_whole_list(data, 1, 65535, list)) return false;
        codec::reader r(list);
        while (!r.at_end()) {
            server_name_entry entry;
            if (!r.u8(entry.name_type) || !r.vector(2, 1, 65535, entry.host_name)) return false;
            names.push_back(std::move(entry));
        }
    }
    out = std::move(names);
    return true;
}

bool read_point_formats(byte_view data, zel::byte_array& out) {
    codec::reader r(data);
    byte_view list;
    if (!r.vector(1, 1, 255, list) || !r.at_end()) return false;
    out.assign(list);
    return true;
}

bool read_signature_algorithms(byte_view data, zel::array<signature_and_hash_algorithm>& out) {
    byte_view list;
    return read_whole_list(data, 2, 65534, list) && codec::read_signature_pairs(list, out);
}

bool read_use_srtp(byte_view data, use_srtp_data& out) {
    codec::reader r(data);
    byte_view list;
    use_srtp_data srtp;
    if (!r.vector(2, 2, 65534, list) || !codec::read_u16_values(list, srtp.profiles) ||
        !r.vector(1, 0, 255, srtp.mki) || !r.at_end()) {
        return false;
    }
    out = std::move(srtp);
    return true;
}

bool read_alpn(byte_view data, zel::array<zel::byte_array>& out) {
    byte_view list;
    return read_whole_list(data, 2, 65535, list) && codec::read_vector_list(list, 1, 1, 255, out);
}

}  // namespace

uint32_t hello_extensions::wire_size() const {
    const int64_t total = extensions_length(*this, data_sizes(*this));
    return total == 0 || total > max_block ? 0 : static_cast<uint32_t>(2 + total);
}

void hello_extensions::write(zel::byte_array& out) const {
    const sizes s = data_sizes(*this);
    const int64_t total = extensions_length(*this, s);
    if (total == 0 || total > max_block) return;
    out.reserve(out.size() + static_cast<int32_t>(2 + total));
    bytes::append_be(out, static_cast<uint64_t>(total), 2);
    if (s.server_name >= 0) {
        write_header(out, extension_type::server_name, s.server_name);
        bytes::append_be(out, static_cast<uint64_t>(s.server_name - 2), 2);
        for (const auto& entry : server_names) {
            if (entry.host_name.size() < 1 || entry.host_name.size() > 65535) continue;
            out.push_back(entry.name_type);
            codec::write_vector(out, 2, 1, 65535, entry.host_name);
        }
    }
    if (s.curves >= 0) {
        write_header(out, extension_type::elliptic_curves, s.curves);
        bytes::append_be(out, static_cast<uint64_t>(s.curves - 2), 2);
        for (named_curve c : elliptic_curves) bytes::append_be(out, static_cast<uint16_t>(c), 2);
    }
    if (s.formats >= 0) {
        write_header(out, extension_type::ec_point_formats, s.formats);
        codec::write_vector(out, 1, 1, 255, ec_point_formats);
    }
    if (s.signatures >= 0) {
        write_header(out, extension_type::signature_algorithms, s.signatures);
        codec::write_signature_pairs(out, signature_algorithms);
    }
    if (s.srtp >= 0) {
        write_header(out, extension_type::use_srtp, s.srtp);
        if (profile_list_fits(use_srtp)) {
            bytes::append_be(out, static_cast<uint64_t>(2 * use_srtp.profiles.size()), 2);
            for (uint16_t p : use_srtp.profiles) bytes::append_be(out, p, 2);
        }
        codec::write_vector(out, 1, 0, 255, use_srtp.mki);
    }
    if (s.alpn >= 0) {
        write_header(out, extension_type::application_layer_protocol_negotiation, s.alpn);
        bytes::append_be(out, static_cast<uint64_t>(s.alpn - 2), 2);
        for (const auto& name : alpn_protocols) codec::write_vector(out, 1, 1, 255, name);
    }
    for (const auto& raw : other_extensions) {
        if (raw.type == skipped_extension_type) continue;
        write_header(out, raw.type, raw.data.size());
        out.append(raw.data);
    }
}

bool hello_extensions::read(array_const_ref<unsigned char> view) {
    hello_extensions parsed;
    if (!view.empty()) {
        codec::reader r(view);
        byte_view block;
        if (!r.vector(2, 0, 65535, block)) return false;
        codec::reader b(block);
        while (!b.at_end()) {
            uint16_t type = 0;
            byte_view data;
            if (b.remaining() < 4 || !b.u16(type) || !b.vector(2, 0, 65535, data)) return false;
            if (!parsed.read_extension(type, data)) return false;
        }
    }
    *this = std::move(parsed);
    return true;
}

bool hello_extensions::read_extension(uint16_t type, array_const_ref<unsigned char> data) {
    switch (type) {
        case extension_type::server_name:
            return read_server_names(data, server_names);
        case extension_type::elliptic_curves: {
            zel::array<uint16_t> ids;
            if (!read_u16_list(data, ids)) return false;
            zel::array<named_curve> curves;
            curves.reserve(ids.size());
            for (uint16_t id : ids) curves.push_back(static_cast<named_curve>(id));
            elliptic_curves = std::move(curves);
            return true;
        }
        case extension_type::ec_point_formats:
            return read_point_formats(data, ec_point_formats);
        case extension_type::signature_algorithms:
            return read_signature_algorithms(data, signature_algorithms);
        case extension_type::use_srtp:
            return read_use_srtp(data, use_srtp);
        case extension_type::application_layer_protocol_negotiation:
            return read_alpn(data, alpn_protocols);
        default: {
            raw_extension raw;
            raw.type = type;
            raw.data.assign(data);
            other_extensions.push_back(std::move(raw));
            return true;
        }
    }
}

const raw_extension* hello_extensions::find_other(uint16_t type) const noexcept {
    for (const auto& raw : other_extensions) {
        if (raw.type == type) return &raw;
    }
    return nullptr;
}

void hello_extensions::add_renegotiation_info(array_const_ref<unsigned char> renegotiated_connection) {
    raw_extension raw;
    raw.type = extension_type::renegotiation_info;
    codec::write_vector(raw.data, 1, 0, 255, renegotiated_connection);
    other_extensions.push_back(std::move(raw));
}

void hello_extensions::add_extended_master_secret() {
    raw_extension raw;
    raw.type = extension_type::extended_master_secret;
    other_extensions.push_back(std::move(raw));
}

bool read_renegotiation_info(array_const_ref<unsigned char> data,
                             array_const_ref<unsigned char>& renegotiated_connection) {
    codec::reader r(data);
    byte_view field;
    if (!r.vector(1, 0, 255, field) || !r.at_end()) return false;
    renegotiated_connection = field;
    return true;
}

extension_presence extended_master_secret_presence(const hello_extensions& extensions) noexcept {
    const raw_extension* raw = extensions.find_other(extension_type::extended_master_secret);
    if (raw == nullptr) return extension_presence::absent;
    return raw->data.empty() ? extension_presence::present : extension_presence::malformed;
}

}  // namespace zel::protocol::tls
