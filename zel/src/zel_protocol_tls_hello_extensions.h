#pragma once
// The extension block that ends a ClientHello or ServerHello: the record both sides fill and read, with a
// field for each extension the handshakes act on and raw entries for every other type.
//
// An empty field means that its extension is absent. Reading keeps the last occurrence of an understood
// type and every occurrence of other types, in order; a failed read leaves the record unchanged.

#include <cstdint>

#include "zel_array.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls {

// A raw entry of this type is never written.
inline constexpr uint16_t skipped_extension_type = 0xFFFF;

struct server_name_entry {
    uint8_t name_type = 255;
    zel::byte_array host_name;
};

struct use_srtp_data {
    zel::array<uint16_t> profiles;  // protection-profile ids in wire order
    zel::byte_array mki;
};

struct raw_extension {
    uint16_t type = 0;
    zel::byte_array data;
};

class hello_extensions {
public:
    zel::array<server_name_entry> server_names;
    zel::array<named_curve> elliptic_curves;
    zel::byte_array ec_point_formats;
    zel::array<signature_and_hash_algorithm> signature_algorithms;
    use_srtp_data use_srtp;
    zel::array<zel::byte_array> alpn_protocols;
    zel::array<raw_extension> other_extensions;

    // Appends the block (2-byte length, then the extensions in the fixed order server_name, elliptic_curves,
    // ec_point_formats, signature_algorithms, use_srtp, ALPN, raw entries), or nothing when `wire_size` is 0.
    void write(zel::byte_array& out) const;
    // The block's size with its length prefix; 0 when no extension would be written or the extensions add
    // up to more than 65535 bytes (the block is then left out).
    uint32_t wire_size() const;
    // Reads a block from all bytes of the view; an empty view is an empty block. Bytes after the declared
    // block are not examined.
    bool read(array_const_ref<unsigned char> view);
    // Parses one extension's data into its field (replacing an earlier value) or appends a raw entry.
    bool read_extension(uint16_t type, array_const_ref<unsigned char> data);

    // The first raw entry of that type, or null.
    const raw_extension* find_other(uint16_t type) const noexcept;

    // Appends renegotiation_info carrying `renegotiated_connection` (empty on a first handshake).
    void add_renegotiation_info(array_const_ref<unsigned char> renegotiated_connection);
    // Appends extended_master_secret (empty data).
    void add_extended_master_secret();
};

// The renegotiated_connection field of a renegotiation_info extension's data: fails unless the data is
// exactly one vector ⟨1, 0, 255⟩.
bool read_renegotiation_info(array_const_ref<unsigned char> data,
                             array_const_ref<unsigned char>& renegotiated_connection);

// How a hello carries extended_master_secret: absent, present (empty data) or malformed (data not empty).
enum class extension_presence { absent, present, malformed };
extension_presence extended_master_secret_presence(const hello_extensions& extensions) noexcept;

}  // namespace zel::protocol::tls
