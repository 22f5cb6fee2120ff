#pragma once
// The SIP layer's error domain ("SIP"), in which it reports failures such as an ill-formed received
// message, and its incident domain ("SIP"), whose code 1 marks log entries that carry a whole SIP message.
// Codes and texts are fixed: the SIP core and log filters compare against them. One instance each per
// process.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"
#include "zel_incident.h"

namespace zel::network::sip {

namespace error {

enum code : int32_t {
    general = 0,                     // "General"
    protocol_violation = 1,          // "Protocol Violation": a received message is ill-formed
    transport_dead_channel = 2,      // "Transport Dead Channel"
    transport_disconnected = 3,      // "Transport Disconnected"
    transport_failback_attempt = 4,  // "Transport Failback Attempt"
    transaction_timed_out = 5,       // "Transaction Timed Out"
    redirection_failure = 6,         // "Redirection Failure"
};

// "SIP"; any code outside the table has the text "!!!".
class _domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override;
    void message(string& out, int32_t code) const override;
};

const error_domain& domain() noexcept;

}  // namespace error

namespace incident {

enum code : int32_t {
    unspecified = 0,  // "Unspecified"
    message = 1,      // "Message": the entry carries a whole SIP message as sent or received
};

// "SIP"; describes a code as "SIP: " and its text ("!!!" outside the table).
class _domain final : public zel::incident::domain {
public:
    array_const_ref<char> name() const noexcept override;
    void describe(string& out, int32_t code) const override;
};

const zel::incident::domain* domain() noexcept;

// True, with the code written out, when the entry's code belongs to the SIP incident domain.
bool code_of(const zel::incident::entry& e, int32_t& code) noexcept;

}  // namespace incident

}  // namespace zel::network::sip
