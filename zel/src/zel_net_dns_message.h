#pragma once
// The DNS message format (RFC 1035) as the client speaks it: the query it writes for a name and a record type
// (with one EDNS0 OPT record), the reading of a received packet into sections, and the readers of domain names
// (with compression pointers) and character-strings used on RDATA.
//
// Reading is bounded: a packet whose section counts its remaining bytes cannot hold is refused before
// anything is allocated; names longer than 255 octets on the wire, empty labels, reserved label types and
// pointer loops are refused.

#include <cstdint>
#include <optional>
#include <string_view>

#include "zel_array.h"
#include "zel_net_dns_records.h"

namespace zel::network::dns {

using byte_view = array_const_ref<unsigned char>;

// The longest name on the wire, length bytes and the final zero byte included.
inline constexpr int32_t max_name_octets = 255;
inline constexpr int32_t max_label_octets = 63;
// The UDP payload size offered in the OPT record of every query.
inline constexpr uint16_t udp_payload_size = 1410;

struct message {
    struct question {
        string name;  // labels joined by ".", bytes and case as received; the root is ""
        int32_t type = 0;
        int32_t record_class = 0;
    };
    struct resource_record {
        string name;
        int32_t type = 0;
        int32_t record_class = 0;
        uint32_t ttl = 0;         // seconds, at most 604 800
        int32_t data_offset = 0;  // position of the RDATA within `bytes`
        array<unsigned char> data;
    };

    array<unsigned char> bytes;
    int32_t id = 0;
    bool is_query = false;
    int32_t opcode = 0;
    bool authoritative = false;
    bool truncated = false;
    bool recursion_desired = false;
    bool recursion_available = false;
    int32_t response_code = 0;
    array<question> questions;
    array<resource_record> answers;
    array<resource_record> authorities;
    array<resource_record> additionals;
};

inline constexpr uint32_t max_ttl = 604800;

// Writes the query for `name` (dots between labels; one trailing dot and the empty name or "." stand for the
// root) into `packet` with id 0, RD set and an OPT record offering 1410 bytes (DO set when dnssec_ok).
// "Invalid Name" for an empty label, a label over 63 bytes or a name over 255 octets; the packet is then
// not to be used.
result build_query(array<unsigned char>& packet, std::string_view name, record_type type, bool dnssec_ok);

// The parsed packet, or none when it is not a well-formed DNS message.
std::optional<message> parse_message(byte_view packet);

// Reads the name at `position` (moved past it) and appends its dotted text. False when the name is malformed.
bool read_name(byte_view bytes, int32_t& position, string& name);
// Reads the rest of a name at the target of a compression pointer; `octets` is the wire length of the
// labels read before the pointer (names over 255 octets fail).
bool read_name_at(byte_view bytes, int32_t position, string& name, int32_t octets = 0);
// Reads the character-string at `position` (moved past it) and appends it.
bool read_character_string(byte_view bytes, int32_t& position, string& text);

// True when the packet's question is exactly one question equal to (name ignoring case, type, class 1).
bool has_question(const message& reply, std::string_view name, record_type type) noexcept;

}  // namespace zel::network::dns
