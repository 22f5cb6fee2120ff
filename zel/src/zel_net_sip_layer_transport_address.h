#pragma once
// Address services that the SIP transport, its target resolution and its channels share: the DNS refresh
// interval of a destination, the advertised local address, the restoration of addresses in received
// messages (NAT64 rewriting undone, host names of resolved addresses, the names a channel is known by), the
// known-address list with its text form, and the log details the channels write.

#include <cstdint>

#include "zel_array.h"
#include "zel_incident.h"
#include "zel_net_address.h"
#include "zel_net_sip_layer_transport.h"

namespace zel::network::sip::layer {

class transport2;
struct known_addresses;

// The smallest TTL of the record's addresses clamped to 600..86400 seconds; 86400 without addresses.
uint32_t dns_refresh_interval(const destination_record& record) noexcept;

// The transport's advertised text when it and `local` are addresses of the same family; otherwise `local`.
string advertised_address(const transport2& transport, array_const_ref<char> local);

// On a NAT64 path (local address inside 192.0.0.0/29, IPv4 remote), replaces the IPv6 address of `a` that
// embeds the remote's IPv4 address (its first `bits` bits compared, 1 to 32) by the embedded IPv4 address
// and logs the change as a Warning under `id`. False, with `a` unchanged, in every other case.
bool undo_address_rewriting(network::address& a, const network::address& local, const network::address& remote,
                            uint32_t bits, array_const_ref<char> id);

// Sets a's host to the name of the record's first named entry with a's IPv4 or IPv6 address; true then.
bool host_name_for_address(const destination_record& record, network::address& a);

// Adds a "Destination" element {"host-name", "host", "port"} per name of the record's info to the root's
// "IdenticalDestinations" child (added when missing).
void add_identical_destinations(const destination_record& record, xml::tree& message);

// "10.0.0.0/8, [2001:db8::1], ..." into the list; false (the list unchanged) when an item is neither an IPv4
// network nor an IPv6 address. An empty text gives an empty list; a single trailing comma is ignored.
bool parse_known_addresses(array_const_ref<char> text, known_addresses& list);
// The IPv4 networks, then the IPv6 addresses, separated by "," without spaces.
void format_known_addresses(const known_addresses& list, string& out);

// The text of a channel state: 0 "Stopped", 1 "Starting", 2 "Running", 3 "Error", any other "!!!".
array_const_ref<char> channel_state_name(int32_t state) noexcept;
// The name of a socket-layer result code: 0 "no_error", 1 "general", any other "!!!".
array_const_ref<char> result_code_name(int32_t code) noexcept;

// Log details of the channels.
void set_detail_destination(zel::incident::custom& s, array_const_ref<char> key, array_const_ref<char> format,
                            const network::address& a, const abstract_transport::error_info& info);
void set_detail_result_code(zel::incident::custom& s, array_const_ref<char> key, array_const_ref<char> format,
                            int32_t code);
// "Destination" (the address with the info's names) and "State".
void describe_channel(zel::incident::custom& s, const network::address& current,
                      const abstract_transport::error_info& info, int32_t state);

// The texts, each followed by CR LF.
string join_lines_crlf(array_const_ref<string> lines);

}  // namespace zel::network::sip::layer
