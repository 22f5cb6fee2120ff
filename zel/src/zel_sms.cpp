// The SMS relay and transfer PDU codec.

#include "zel_sms.h"

#include <cstring>
#include <utility>

namespace zel::sms {

namespace {

// Reads octets from a view; every read checks what remains.
struct reader {
    bytes in;
    int32_t at = 0;

    int32_t remaining() const noexcept { return in.size() - at; }
    bool octet(uint8_t& v) noexcept {
        if (at >= in.size()) return false;
        v = in[at++];
        return true;
    }
    bytes rest() const noexcept { return bytes(in.data() + at, remaining()); }
    void skip(int32_t n) noexcept { at += n; }
};

bool fail(const char** error, const char* text) {
    if (error != nullptr) *error = text;
    return false;
}

void set_rest(bytes* rest, const reader& r) {
    if (rest != nullptr) *rest = r.rest();
}

const char digit_of_nibble[] = "0123456789*#ABC";

// Takes the user data that TP-UDL counts under the scheme; false when fewer octets remain.
bool take_user_data(reader& r, uint8_t data_coding_scheme, uint8_t user_data_length, byte_array& out) {
    const int32_t n = user_data_octets(data_coding_scheme, user_data_length);
    if (n > r.remaining()) return false;
    out.assign(bytes(r.rest().data(), n));
    r.skip(n);
    return true;
}

}  // namespace

bool is_address_character(char c) noexcept {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'C') || (c >= 'a' && c <= 'c');
}

uint8_t semi_octet(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    switch (c) {
        case '*':
            return 10;
        case '#':
            return 11;
        case 'A':
        case 'a':
            return 12;
        case 'B':
        case 'b':
            return 13;
        case 'C':
        case 'c':
            return 14;
        default:
            return 15;
    }
}

// ---- address ---------------------------------------------------------------------------------

address::~address() {
    explicit_bzero(digits, sizeof digits);
    *static_cast<volatile int32_t*>(&length) = 0x7FFFFFFF;
}

void address::set_digits(array_const_ref<char> text) noexcept {
    const int32_t n = text.size() < max_digits ? text.size() : max_digits;
    std::memset(digits, 0, sizeof digits);
    if (n > 0) std::memcpy(digits, text.data(), static_cast<std::size_t>(n));
    length = n;
}

bool address::decode(bool octet_length, bytes input, bytes* rest, const char** error) {
    reader r{input};
    uint8_t l = 0, type = 0;
    if (r.remaining() < 2) return fail(error, "Address: Unexpected end of data");
    r.octet(l);
    r.octet(type);
    if ((type & 0x80) == 0) return fail(error, "Address: Invalid address type field (bit7 == 0)");
    address scratch;
    scratch.type_of_number = static_cast<uint8_t>((type >> 4) & 7);
    scratch.numbering_plan = static_cast<uint8_t>(type & 0x0F);
    if (scratch.type_of_number == 5) return fail(error, "Address: Alphanumeric numbers are not supported");
    int32_t d = 0;
    if (octet_length) {
        if (l == 0) return fail(error, "Address: Invalid address length");
        d = l - 1;
    } else {
        d = (l + 1) / 2;
    }
    if (d > r.remaining() || d > 10) return fail(error, "Address: Invalid address length");
    int32_t n = 0;
    for (int32_t i = 0; i < d; ++i) {
        uint8_t o = 0;
        r.octet(o);
        for (const uint8_t nibble : {static_cast<uint8_t>(o & 0x0F), static_cast<uint8_t>(o >> 4)}) {
            if (nibble == 15) continue;
            if (n == max_digits) return fail(error, "Address: Address field too long");
            scratch.digits[n++] = digit_of_nibble[nibble];
        }
    }
    scratch.length = n;
    *this = scratch;
    set_rest(rest, r);
    return true;
}

void address::encode(byte_array& out, bool octet_length) const {
    const int32_t start = out.size();
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(0x80 | (type_of_number & 7) << 4 | (numbering_plan & 0x0F)));
    // The pair being packed is wiped when the encoder returns.
    struct pair {
        uint8_t held[2] = {};
        ~pair() { explicit_bzero(held, sizeof held); }
    } p;
    int32_t kept = 0;
    const int32_t n = length < 0 ? 0 : (length > max_digits ? max_digits : length);
    for (int32_t i = 0; i < n; ++i) {
        if (!is_address_character(digits[i])) continue;
        p.held[kept & 1] = semi_octet(digits[i]);
        if (kept & 1) out.push_back(static_cast<uint8_t>(p.held[0] | p.held[1] << 4));
        ++kept;
    }
    if (kept & 1) out.push_back(static_cast<uint8_t>(0xF0 | p.held[0]));
    out[start] = static_cast<uint8_t>(octet_length ? out.size() - start - 1 : kept);
}

// ---- timestamp -------------------------------------------------------------------------------

bool timestamp::decode(bytes input, bytes* rest, const char** error) {
    reader r{input};
    if (r.remaining() < 7) return fail(error, "Timestamp: Unexpected end of data");
    static const char* const texts[] = {"Timestamp: Invalid year encoding",   "Timestamp: Invalid month encoding",
                                        "Timestamp: Invalid day encoding",    "Timestamp: Invalid hour encoding",
                                        "Timestamp: Invalid minute encoding", "Timestamp: Invalid second encoding"};
    uint16_t values[6] = {};
    for (int i = 0; i < 6; ++i) {
        uint8_t o = 0;
        r.octet(o);
        if ((o & 0x0F) > 9 || (o >> 4) > 9) return fail(error, texts[i]);
        values[i] = static_cast<uint16_t>((o & 0x0F) * 10 + (o >> 4));
    }
    uint8_t zone = 0;
    r.octet(zone);
    if ((zone >> 4) > 9) return fail(error, "Timestamp: Invalid time-zone encoding");
    const int32_t quarters = (zone & 7) * 10 + (zone >> 4);
    timestamp t;
    t.year = static_cast<uint16_t>(2000 + values[0]);
    t.month = values[1];
    t.day = values[2];
    t.hour = values[3];
    t.minute = values[4];
    t.second = values[5];
    t.utc_offset_minutes = (zone & 8) != 0 ? -quarters * 15 : quarters * 15;
    *this = t;
    set_rest(rest, r);
    return true;
}

validity relative_validity_period(uint32_t m) noexcept {
    auto ceil_div = [](uint32_t a, uint32_t b) { return (a + b - 1) / b; };
    uint32_t v = 255;
    if (m <= 720) {
        v = m == 0 ? 0 : ceil_div(m, 5) - 1;
    } else if (m <= 1440) {
        v = 143 + ceil_div(m - 720, 30);
    } else if (m <= 43200) {
        v = 166 + ceil_div(m, 1440);
    } else if (m <= 635040) {
        v = 192 + ceil_div(m, 10080);
    }
    return validity{2, static_cast<uint8_t>(v)};
}

int32_t user_data_octets(uint8_t dcs, uint8_t udl) noexcept {
    const uint8_t group = dcs >> 4;
    bool octets = false;
    if ((group & 0xC) == 0) {
        const uint8_t alphabet = (dcs >> 2) & 3;
        octets = (dcs & 0x20) != 0 || alphabet == 1 || alphabet == 2;
    } else if (group == 0xE) {
        octets = true;
    } else if (group == 0xF) {
        octets = (dcs & 0x04) != 0;
    }
    return octets ? udl : (udl * 7 + 7) / 8;
}

// ---- transfer layer --------------------------------------------------------------------------

bool deliver::decode(bytes input, bytes* rest, const char** error) {
    static const char* const short_text = "Deliver: Unexpected end of data.";
    reader r{input};
    uint8_t first = 0;
    if (!r.octet(first)) return fail(error, short_text);
    if ((first & 3) != 0) return fail(error, "Deliver: Not a Deliver message.");
    deliver d;
    d.more_messages_to_send = (first & 0x04) != 0;
    d.loop_prevention = (first & 0x08) != 0;
    d.status_report_indication = (first & 0x20) != 0;
    d.user_data_header_indicator = (first & 0x40) != 0;
    d.reply_path = (first & 0x80) != 0;
    bytes after;
    if (!d.originating_address.decode(false, r.rest(), &after, error)) return false;
    r = reader{after};
    if (!r.octet(d.protocol_identifier) || !r.octet(d.data_coding_scheme)) return fail(error, short_text);
    if (r.remaining() < 7) return fail(error, short_text);
    if (!d.service_centre_timestamp.decode(r.rest(), &after, error)) return false;
    r = reader{after};
    if (!r.octet(d.user_data_length) || !take_user_data(r, d.data_coding_scheme, d.user_data_length, d.user_data))
        return fail(error, short_text);
    *this = std::move(d);
    set_rest(rest, r);
    return true;
}

bool status_report::decode(bytes input, bytes* rest, const char** error) {
    static const char* const short_text = "Status Report: Unexpected end of data.";
    reader r{input};
    if (r.remaining() < 2) return fail(error, short_text);
    uint8_t first = 0;
    r.octet(first);
    if ((first & 3) != 2) return fail(error, "Status Report: Not a Status Report message.");
    status_report s;
    s.more_messages_to_send = (first & 0x04) != 0;
    s.loop_prevention = (first & 0x08) != 0;
    s.status_report_qualifier = (first & 0x20) != 0;
    s.user_data_header_indicator = (first & 0x40) != 0;
    r.octet(s.message_reference);
    bytes after;
    if (!s.recipient_address.decode(false, r.rest(), &after, error)) return false;
    if (!s.service_centre_timestamp.decode(after, &after, error)) return false;
    if (!s.discharge_time.decode(after, &after, error)) return false;
    r = reader{after};
    if (!r.octet(s.status)) return fail(error, short_text);
    if (r.remaining() > 0) {
        uint8_t indicator = 0;
        r.octet(indicator);
        s.parameter_indicator = indicator & 7;
        while ((indicator & 0x80) != 0) {
            if (!r.octet(indicator)) return fail(error, "Parameter Indicator: Unexpected end of data.");
        }
        if ((s.parameter_indicator & 1) != 0 && !r.octet(s.protocol_identifier)) return fail(error, short_text);
        if ((s.parameter_indicator & 2) != 0 && !r.octet(s.data_coding_scheme)) return fail(error, short_text);
        if ((s.parameter_indicator & 4) != 0) {
            if (!r.octet(s.user_data_length) ||
                !take_user_data(r, s.data_coding_scheme, s.user_data_length, s.user_data))
                return fail(error, short_text);
        }
    }
    *this = std::move(s);
    set_rest(rest, r);
    return true;
}

void submit::encode(byte_array& out) const {
    out.push_back(static_cast<uint8_t>(0x01 | (reject_duplicates ? 0x04 : 0) | (validity_period_format & 3) << 3 |
                                       (status_report_request ? 0x20 : 0) | (user_data_header_indicator ? 0x40 : 0) |
                                       (reply_path ? 0x80 : 0)));
    out.push_back(message_reference);
    destination_address.encode(out, false);
    out.push_back(protocol_identifier);
    out.push_back(data_coding_scheme);
    if (validity_period_format == 2) out.push_back(validity_period[0]);
    if (validity_period_format == 3) out.append(validity_period, 7);
    out.push_back(user_data_length);
    out.append(user_data.view());
}

void deliver_report::encode(byte_array& out, bool error_report) const {
    out.push_back((parameter_indicator & 4) != 0 && user_data_header_indicator ? 0x40 : 0x00);
    if (error_report) out.push_back(failure_cause);
    out.push_back(parameter_indicator);
    if ((parameter_indicator & 1) != 0) out.push_back(protocol_identifier);
    if ((parameter_indicator & 2) != 0) out.push_back(data_coding_scheme);
    if ((parameter_indicator & 4) != 0) {
        out.push_back(user_data_length);
        out.append(user_data.view());
    }
}

// ---- relay layer -----------------------------------------------------------------------------

bool rp_mt_data::decode(bytes input, bytes* rest, const char** error) {
    static const char* const short_text = "MT Data: Unexpected end of data.";
    reader r{input};
    uint8_t first = 0;
    if (!r.octet(first)) return fail(error, short_text);
    if ((first & 7) != 1) return fail(error, "MT Data: Not an MT Data message.");
    rp_mt_data m;
    if (!r.octet(m.message_reference)) return fail(error, short_text);
    bytes after;
    if (!m.originator_address.decode(true, r.rest(), &after, error)) return false;
    r = reader{after};
    uint8_t destination_length = 0;
    if (!r.octet(destination_length)) return fail(error, short_text);
    if (destination_length != 0) return fail(error, "MT Data: Unexpected destination address length (not 0).");
    uint8_t n = 0;
    if (!r.octet(n) || n > r.remaining()) return fail(error, "MT Data: Invalid user data length.");
    m.user_data.assign(bytes(r.rest().data(), n));
    r.skip(n);
    *this = std::move(m);
    set_rest(rest, r);
    return true;
}

void rp_mo_data::encode(byte_array& out) const {
    out.push_back(0x00);
    out.push_back(message_reference);
    out.push_back(0x00);
    destination_address.encode(out, true);
    out.push_back(static_cast<uint8_t>(user_data.size() & 0xFF));
    out.append(user_data.view());
}

namespace {
void append_rp_user_data(byte_array& out, const byte_array& user_data) {
    if (user_data.empty()) return;
    out.push_back(0x41);
    out.push_back(static_cast<uint8_t>(user_data.size() & 0xFF));
    out.append(user_data.view());
}
}  // namespace

void rp_ack::encode(byte_array& out, uint8_t message_type) const {
    out.push_back(message_type & 7);
    out.push_back(message_reference);
    append_rp_user_data(out, user_data);
}

void rp_error::encode(byte_array& out, uint8_t message_type) const {
    out.push_back(message_type & 7);
    out.push_back(message_reference);
    out.push_back(has_diagnostic ? 2 : 1);
    out.push_back(cause);
    if (has_diagnostic) out.push_back(diagnostic);
    append_rp_user_data(out, user_data);
}

bool rp_message_type(bytes input, uint8_t& type) noexcept {
    if (input.empty()) return false;
    type = input[0] & 7;
    return true;
}

bool tp_message_type(bytes input, uint8_t& type) noexcept {
    if (input.empty()) return false;
    type = input[0] & 3;
    return true;
}

}  // namespace zel::sms
