#pragma once
// SMS over IP: the relay-layer messages (RP-DATA, RP-ACK, RP-ERROR) and the transfer-layer PDUs
// (SMS-DELIVER, SMS-STATUS-REPORT, SMS-SUBMIT, SMS-DELIVER-REPORT) that a mobile station exchanges,
// with their address and timestamp elements.
//
// Guarantees:
// - decoders never read past their input; on failure they answer false with a static error text
//   naming the element that failed first and leave the record unchanged;
// - encoders append to a byte array and cannot fail;
// - the codec keeps no state; records are plain values.

#include <cstdint>

#include "zel_array.h"

namespace zel::sms {

using bytes = array_const_ref<unsigned char>;

// True for '0'-'9', '*', '#', 'A', 'B', 'C', 'a', 'b', 'c': the characters an address may carry.
bool is_address_character(char c) noexcept;
// The semi-octet of a dial character ('*' 10, '#' 11, 'A'/'a' 12, 'B'/'b' 13, 'C'/'c' 14); 15 for others.
uint8_t semi_octet(char c) noexcept;

// An address field: TP addresses count digits in their length octet, RP addresses octets.
struct address {
    static constexpr int32_t max_digits = 20;

    int32_t length = 0;
    char digits[max_digits + 1] = {};
    uint8_t type_of_number = 0;
    uint8_t numbering_plan = 0;

    address() = default;
    address(const address&) = default;
    address& operator=(const address&) = default;
    // Wipes the digits.
    ~address();

    // Sets the digits from text, at most 20 characters (no cleaning).
    void set_digits(array_const_ref<char> text) noexcept;
    array_const_ref<char> view() const noexcept { return array_const_ref<char>(digits, length); }

    bool decode(bool octet_length, bytes input, bytes* rest, const char** error);
    // Appends the element, reading at most 20 characters of the digits whatever `length` says and
    // skipping those that are not address characters.
    void encode(byte_array& out, bool octet_length) const;
};

struct timestamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint32_t fraction = 0;
    int32_t utc_offset_minutes = 0;

    bool decode(bytes input, bytes* rest, const char** error);
};

// A relative validity period: format 2 and its one octet.
struct validity {
    uint8_t format;
    uint8_t value;
};
validity relative_validity_period(uint32_t minutes) noexcept;

// Octets of user data that TP-UDL counts under the data coding scheme: septets for 7-bit data.
int32_t user_data_octets(uint8_t data_coding_scheme, uint8_t user_data_length) noexcept;

struct deliver {
    address originating_address;
    timestamp service_centre_timestamp;
    uint8_t user_data_length = 0;
    byte_array user_data;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool more_messages_to_send = false;
    bool loop_prevention = false;
    bool reply_path = false;
    bool user_data_header_indicator = false;
    bool status_report_indication = false;

    bool decode(bytes input, bytes* rest, const char** error);
};

struct status_report {
    uint8_t message_reference = 0;
    address recipient_address;
    timestamp service_centre_timestamp;
    timestamp discharge_time;
    uint8_t user_data_length = 0;
    byte_array user_data;
    uint8_t status = 255;
    uint8_t parameter_indicator = 0;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;
    bool more_messages_to_send = false;
    bool loop_prevention = false;
    bool status_report_qualifier = false;

    bool decode(bytes input, bytes* rest, const char** error);
};

struct submit {
    uint8_t message_reference = 0;
    address destination_address;
    uint8_t validity_period_format = 0;  // 0 none, 2 relative, 3 absolute
    uint8_t validity_period[7] = {};
    uint8_t user_data_length = 0;
    byte_array user_data;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool reject_duplicates = false;
    bool reply_path = false;
    bool user_data_header_indicator = false;
    bool status_report_request = false;

    void encode(byte_array& out) const;
};

struct deliver_report {
    uint8_t user_data_length = 0;
    byte_array user_data;
    uint8_t failure_cause = 0;
    uint8_t parameter_indicator = 0;
    uint8_t protocol_identifier = 0;
    uint8_t data_coding_scheme = 0;
    bool user_data_header_indicator = false;

    void encode(byte_array& out, bool error_report) const;
};

// RP-DATA from the network.
struct rp_mt_data {
    uint8_t message_reference = 0;
    address originator_address;
    byte_array user_data;

    bool decode(bytes input, bytes* rest, const char** error);
};

// RP-DATA to the network.
struct rp_mo_data {
    uint8_t message_reference = 0;
    address destination_address;
    byte_array user_data;

    void encode(byte_array& out) const;
};

struct rp_ack {
    uint8_t message_reference = 0;
    byte_array user_data;

    void encode(byte_array& out, uint8_t message_type) const;
};

struct rp_error {
    uint8_t message_reference = 0;
    uint8_t cause = 0;
    uint8_t diagnostic = 0;
    bool has_diagnostic = false;
    byte_array user_data;

    void encode(byte_array& out, uint8_t message_type) const;
};

// RP-MTI (low three bits of the first octet) and TP-MTI (low two bits); false on empty input.
bool rp_message_type(bytes input, uint8_t& type) noexcept;
bool tp_message_type(bytes input, uint8_t& type) noexcept;

}  // namespace zel::sms
