#pragma once
// The vocabulary of the DNS client shared with its requesters: record type codes and result codes with their
// text names, the record structures handed to requesters, record lifetimes, the NAPTR services rule and the
// order in which SRV records are used.
//
// Names are compared without regard to ASCII case everywhere in the client (A-Z folded to a-z, other bytes
// unchanged).

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zel_array.h"

namespace zel::network::dns {

// A code of the DNS type registry.
using record_type = int32_t;
namespace type {
inline constexpr record_type a = 1;
inline constexpr record_type ns = 2;
inline constexpr record_type cname = 5;
inline constexpr record_type soa = 6;
inline constexpr record_type mx = 15;
inline constexpr record_type aaaa = 28;
inline constexpr record_type srv = 33;
inline constexpr record_type naptr = 35;
inline constexpr record_type opt = 41;
}  // namespace type

// The text name of a record type ("A", "AAAA", ...; 255 is "ALL"); "!!!" for a code without a name.
std::string_view type_name(record_type code) noexcept;

// The outcome of one DNS transaction.
using result = int32_t;
namespace results {
inline constexpr result success = 0;
inline constexpr result invalid_name = 1;
inline constexpr result logic_error = 2;
inline constexpr result invalid_answer = 3;
inline constexpr result timeout = 4;
}  // namespace results

// "Success", "Invalid Name", "Logic Error", "Invalid Answer", "Timeout"; "!!!" for any other code.
std::string_view result_name(result code) noexcept;

// Times are signed milliseconds on the process's monotonic clock; a negative value is "not set".
// A set time before now is expired; an unset time never is.
inline bool is_expired(int64_t expires, int64_t now) noexcept { return expires >= 0 && expires < now; }
// 0 when unset or past, else (expires - now) / 1000 + 1 (so 1 to 999 ms left give 1).
inline int64_t seconds_until_expiry(int64_t expires, int64_t now) noexcept {
    return expires < 0 || expires < now ? 0 : (expires - now) / 1000 + 1;
}
// The monotonic clock of the client in milliseconds (the message loop's clock, which tests replace).
int64_t now_ms() noexcept;

// True when the names are equal ignoring ASCII case.
bool names_equal(std::string_view a, std::string_view b) noexcept;

namespace a {
struct record {
    int64_t expires = -1;
    uint32_t address = 0;  // first octet in the most significant byte
    friend bool operator==(const record&, const record&) = default;
};
}  // namespace a

namespace aaaa {
struct record {
    int64_t expires = -1;
    uint16_t address[8] = {};  // first group first
    friend bool operator==(const record&, const record&) = default;
};
}  // namespace aaaa

namespace mx {
struct record {
    int64_t expires = -1;
    uint16_t preference = 0;
    string host;
    friend bool operator==(const record&, const record&) = default;
};
}  // namespace mx

namespace naptr {
struct record {
    int64_t expires = -1;
    uint16_t order = 0;
    uint16_t preference = 0;
    string flags;
    string service;              // the first "+"-separated part of the services text
    array<string, 0> protocols;  // the remaining parts, in order
    string regexp;
    string replacement;
    friend bool operator==(const record&, const record&) = default;
};

// Splits a services text at "+" (blanks trimmed from each part, empty parts kept). The first part may be
// empty, else it is a letter followed by letters or digits; every other part must be such a non-empty
// token. False, with the outputs unspecified, when a part fails.
bool parse_services(std::string_view services, string& service, array<string, 0>& protocols);
}  // namespace naptr

namespace srv {
struct record {
    int64_t expires = -1;
    uint16_t priority = 0;
    uint16_t weight = 0;
    string host;
    uint16_t port = 0;
    array<a::record, 0> ipv4;  // addresses of `host` that came with the same answer
    array<aaaa::record, 0> ipv6;
    friend bool operator==(const record&, const record&) = default;
};

// Puts SRV records in their order of use: priority ascending; within one priority the records of non-zero
// weight in a random order weighted by their weights (drawn from the process-wide generator), then those of
// weight 0.
void arrange(array<record, 0>& records);
// The weighted shuffle of the group [start, end) whose weights add up to weight_sum.
void shuffle_by_weight(array<record, 0>& records, int32_t start, int32_t end, uint32_t weight_sum);
}  // namespace srv

// The type code of a record structure.
template <class Record>
constexpr record_type record_type_of() {
    if constexpr (std::is_same_v<Record, a::record>) return type::a;
    if constexpr (std::is_same_v<Record, aaaa::record>) return type::aaaa;
    if constexpr (std::is_same_v<Record, mx::record>) return type::mx;
    if constexpr (std::is_same_v<Record, naptr::record>) return type::naptr;
    if constexpr (std::is_same_v<Record, srv::record>) return type::srv;
}

}  // namespace zel::network::dns

#include "zel_stable_array.h"

namespace zel::network::dns {

// A requester's question: the name as written (dots between labels) and a value of the requester's own
// that comes back with the result unread.
struct request {
    stable_array<char> name;
    uint64_t context = 0;
};

}  // namespace zel::network::dns
