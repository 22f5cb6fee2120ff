#include "zel_sms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "zel_hash_crc32.h"
#include "zel_hex.h"
#include "zel_sms_tables.h"
#include "zel_sms_text.h"

namespace {

using namespace zel::sms;
using zel::byte_array;

byte_array hex_bytes(const std::string& hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits.push_back(c);
    byte_array out;
    zel::hex::append_decoded(out, zel::array_const_ref<char>(digits.data(), static_cast<int32_t>(digits.size())));
    return out;
}

std::string hex_of(const byte_array& b) {
    zel::string out;
    zel::hex::append_encoded(out, b.view(), false);
    return std::string(out.data(), static_cast<std::size_t>(out.size()));
}

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }

zel::array_const_ref<char> v(const std::string& s) {
    return zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size()));
}
int32_t count7(const std::string& t, int32_t l, int32_t s) { return zel::sms::count_gsm7_segments(v(t), l, s); }
int32_t count16(const std::string& t) { return zel::sms::count_ucs2_segments(v(t)); }
bool segment(zel::array<fragment>& out, const std::string& t, uint32_t reference, int32_t l) {
    return zel::sms::segment_text(out, v(t), reference, l);
}
zel::string fallback(const std::string& t) { return zel::sms::to_gsm_fallback(v(t)); }
int32_t pick(const std::string& t, int32_t l) { return zel::sms::pick_single_shift(v(t), l); }
bool fits(const std::string& t, int32_t l) { return zel::sms::fits_gsm7(v(t), l); }

address make_address(const char* digits, uint8_t ton, uint8_t npi, int32_t length = -1) {
    address a;
    a.set_digits(digits);
    if (length >= 0) a.length = length;
    a.type_of_number = ton;
    a.numbering_plan = npi;
    return a;
}

// ---- elements ---------------------------------------------------------------------------------

TEST(SmsAddress, DecodesAndEncodesTheDigitsForm) {
    const byte_array in = hex_bytes("0B 91 44 77 88 99 00 F1 AA");
    address a;
    bytes rest;
    const char* error = nullptr;
    ASSERT_TRUE(a.decode(false, in.view(), &rest, &error));
    EXPECT_EQ(str(a.view()), "44778899001");
    EXPECT_EQ(a.type_of_number, 1);
    EXPECT_EQ(a.numbering_plan, 1);
    EXPECT_EQ(rest.size(), 1);
    byte_array out;
    a.encode(out, false);
    EXPECT_EQ(hex_of(out), "0B914477889900F1");
}

TEST(SmsAddress, DecodingFailuresLeaveTheRecord) {
    const struct {
        bool octet_length;
        const char* hex;
        const char* error;
    } cases[] = {
        {false, "0B", "Address: Unexpected end of data"},
        {false, "0B 11 44", "Address: Invalid address type field (bit7 == 0)"},
        {false, "04 D0 41 42", "Address: Alphanumeric numbers are not supported"},
        {false, "15 91 11 11 11 11 11 11 11 11 11 11 11", "Address: Invalid address length"},
        {false, "05 91 21 43", "Address: Invalid address length"},
        {true, "00 91", "Address: Invalid address length"},
        {true, "0C 91 11 11 11 11 11 11 11 11 11 11 11", "Address: Invalid address length"},
    };
    for (const auto& c : cases) {
        address a = make_address("123", 2, 1);
        const char* error = nullptr;
        const byte_array in = hex_bytes(c.hex);
        EXPECT_FALSE(a.decode(c.octet_length, in.view(), nullptr, &error)) << c.hex;
        EXPECT_STREQ(error, c.error) << c.hex;
        EXPECT_EQ(str(a.view()), "123");
        EXPECT_EQ(a.type_of_number, 2);
    }
    // The octet-length form: type octet plus 10 digit octets is the longest; fillers anywhere vanish.
    address a;
    const byte_array longest = hex_bytes("0B 81 21 43 65 87 09 21 43 65 87 09");
    ASSERT_TRUE(a.decode(true, longest.view(), nullptr, nullptr));
    EXPECT_EQ(str(a.view()), "12345678901234567890");
    const byte_array fillers = hex_bytes("04 81 F1 2F 3A");
    ASSERT_TRUE(a.decode(true, fillers.view(), nullptr, nullptr));
    EXPECT_EQ(str(a.view()), "12*3");
}

TEST(SmsAddress, EncodesDialCharactersOnly) {
    const struct {
        const char* digits;
        bool octet_length;
        const char* hex;
    } cases[] = {
        {"12345", false, "05912143F5"},  {"12345", true, "04912143F5"}, {"+4917", false, "04919471"},
        {"+49 17-D", false, "04919471"}, {"", false, "0091"},           {"", true, "0191"},
        {"aA*#bc", false, "0691CCBAED"},
    };
    for (const auto& c : cases) {
        byte_array out;
        make_address(c.digits, 1, 1).encode(out, c.octet_length);
        EXPECT_EQ(hex_of(out), c.hex) << c.digits;
    }
    EXPECT_EQ(semi_octet('a'), 12);
    EXPECT_EQ(semi_octet('A'), 12);
    EXPECT_EQ(semi_octet('D'), 15);
    for (char c : std::string("0123456789*#ABCabc")) EXPECT_TRUE(is_address_character(c)) << c;
    for (char c : std::string("+ -Dd\0", 6)) EXPECT_FALSE(is_address_character(c)) << int(c);
}

TEST(SmsAddress, EncodesAtMostTwentyDigitsWhateverTheLengthSays) {
    address a = make_address("12345678901234567890", 1, 1);
    a.length = 1000;
    byte_array out;
    a.encode(out, false);
    EXPECT_EQ(hex_of(out), "149121436587092143658709");
    a.length = -5;
    out.clear();
    a.encode(out, false);
    EXPECT_EQ(hex_of(out), "0091");
}

TEST(SmsAddress, DestroyingWipesTheDigits) {
    alignas(address) unsigned char storage[sizeof(address)];
    address* a = new (storage) address(make_address("4917612345", 1, 1));
    a->~address();
    const address* gone = std::launder(reinterpret_cast<const address*>(storage));
    for (char c : gone->digits) EXPECT_EQ(c, 0);
    EXPECT_EQ(gone->length, 0x7FFFFFFF);
}

TEST(SmsTimestamp, DecodesSwappedNibblesAndTheZone) {
    timestamp t;
    const byte_array in = hex_bytes("42 30 21 01 54 00 88");
    ASSERT_TRUE(t.decode(in.view(), nullptr, nullptr));
    EXPECT_EQ(t.year, 2024);
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 12);
    EXPECT_EQ(t.hour, 10);
    EXPECT_EQ(t.minute, 45);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.utc_offset_minutes, -120);
    // The zone octet's low nibble holds the sign bit and the tens: 0x80 is +8 quarter hours, 0x08
    // is minus zero.
    const byte_array plus_two = hex_bytes("42 30 21 01 54 00 80");
    ASSERT_TRUE(t.decode(plus_two.view(), nullptr, nullptr));
    EXPECT_EQ(t.utc_offset_minutes, 120);
    const byte_array utc = hex_bytes("42 30 21 01 54 00 08");
    ASSERT_TRUE(t.decode(utc.view(), nullptr, nullptr));
    EXPECT_EQ(t.utc_offset_minutes, 0);
    const byte_array east = hex_bytes("42 30 21 01 54 00 40");
    ASSERT_TRUE(t.decode(east.view(), nullptr, nullptr));
    EXPECT_EQ(t.utc_offset_minutes, 60);

    const struct {
        const char* hex;
        const char* error;
    } bad[] = {
        {"42 30 21 01 54 00", "Timestamp: Unexpected end of data"},
        {"A1 30 21 01 54 00 80", "Timestamp: Invalid year encoding"},
        {"1A 30 21 01 54 00 80", "Timestamp: Invalid year encoding"},
        {"42 A0 21 01 54 00 80", "Timestamp: Invalid month encoding"},
        {"42 30 2B 01 54 00 80", "Timestamp: Invalid day encoding"},
        {"42 30 21 0F 54 00 80", "Timestamp: Invalid hour encoding"},
        {"42 30 21 01 F4 00 80", "Timestamp: Invalid minute encoding"},
        {"42 30 21 01 54 0C 80", "Timestamp: Invalid second encoding"},
        {"42 30 21 01 54 00 A0", "Timestamp: Invalid time-zone encoding"},
    };
    for (const auto& c : bad) {
        const char* error = nullptr;
        const byte_array b = hex_bytes(c.hex);
        EXPECT_FALSE(t.decode(b.view(), nullptr, &error));
        EXPECT_STREQ(error, c.error) << c.hex;
    }
}

TEST(SmsValidity, RelativeValuesRoundUp) {
    const struct {
        uint32_t minutes;
        uint8_t value;
    } cases[] = {{0, 0},      {1, 0},      {5, 0},       {10, 1},      {720, 143},    {721, 144},
                 {1440, 167}, {4320, 169}, {43200, 196}, {43201, 197}, {635040, 255}, {635041, 255}};
    for (const auto& c : cases) {
        const validity v = relative_validity_period(c.minutes);
        EXPECT_EQ(v.format, 2);
        EXPECT_EQ(v.value, c.value) << c.minutes;
    }
}

// ---- transfer and relay PDUs -------------------------------------------------------------------------

TEST(SmsDeliver, UserDataLengthCountsSeptetsOrOctets) {
    const std::string head = "04 0B 91 44 77 88 99 00 F1 00 ";
    const std::string ts = " 42 30 21 01 54 00 88 ";
    const std::string data140(140 * 3, ' ');
    std::string body;
    for (int i = 0; i < 140; ++i) body += "41 ";
    deliver d;
    const char* error = nullptr;
    const byte_array gsm = hex_bytes(head + "00" + ts + "A0 " + body + "99");
    bytes rest;
    ASSERT_TRUE(d.decode(gsm.view(), &rest, &error)) << error;
    EXPECT_EQ(d.user_data.size(), 140);
    EXPECT_EQ(rest.size(), 1);
    EXPECT_TRUE(d.more_messages_to_send);
    EXPECT_EQ(str(d.originating_address.view()), "44778899001");
    const byte_array ucs2 = hex_bytes(head + "08" + ts + "8C " + body);
    ASSERT_TRUE(d.decode(ucs2.view(), nullptr, &error));
    EXPECT_EQ(d.user_data.size(), 140);
    EXPECT_EQ(d.data_coding_scheme, 0x08);

    const struct {
        const char* hex;
        const char* error;
    } bad[] = {
        {"", "Deliver: Unexpected end of data."},
        {"01", "Deliver: Not a Deliver message."},
        {"04 0B 91 44", "Address: Invalid address length"},
        {"04 0B 91 44 77 88 99 00 F1 00", "Deliver: Unexpected end of data."},
        {"04 0B 91 44 77 88 99 00 F1 00 00 42 30 21", "Deliver: Unexpected end of data."},
        {"04 0B 91 44 77 88 99 00 F1 00 00 42 30 21 01 54 00 88", "Deliver: Unexpected end of data."},
        {"04 0B 91 44 77 88 99 00 F1 00 00 42 30 21 01 54 00 88 05 E8 32", "Deliver: Unexpected end of data."},
        {"04 0B 91 44 77 88 99 00 F1 00 00 4F 30 21 01 54 00 88 00", "Timestamp: Invalid year encoding"},
    };
    for (const auto& c : bad) {
        deliver kept;
        kept.protocol_identifier = 7;
        const byte_array b = hex_bytes(c.hex);
        EXPECT_FALSE(kept.decode(b.view(), nullptr, &error)) << c.hex;
        EXPECT_STREQ(error, c.error) << c.hex;
        EXPECT_EQ(kept.protocol_identifier, 7);
    }
}

TEST(SmsStatusReport, OptionalParameters) {
    const std::string head = "06 2A 0B 91 44 77 88 99 00 F1 42 30 21 01 54 00 88 42 30 21 01 55 00 88 00";
    status_report s;
    const char* error = nullptr;
    const byte_array bare = hex_bytes(head);
    ASSERT_TRUE(s.decode(bare.view(), nullptr, &error)) << error;
    EXPECT_EQ(s.message_reference, 0x2A);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.parameter_indicator, 0);
    EXPECT_EQ(s.discharge_time.minute, 55);
    const byte_array full = hex_bytes(head + " 87 00 00 08 05 E8 32 9B FD 06");
    ASSERT_TRUE(s.decode(full.view(), nullptr, &error)) << error;
    EXPECT_EQ(s.parameter_indicator, 7);
    EXPECT_EQ(s.data_coding_scheme, 8);
    EXPECT_EQ(s.user_data.size(), 5);
    const struct {
        std::string hex;
        const char* error;
    } bad[] = {
        {"06", "Status Report: Unexpected end of data."},
        {"04 2A", "Status Report: Not a Status Report message."},
        {head.substr(0, head.size() - 3), "Status Report: Unexpected end of data."},
        {head + " 80", "Parameter Indicator: Unexpected end of data."},
        {head + " 04 05", "Status Report: Unexpected end of data."},
        {head + " 01", "Status Report: Unexpected end of data."},
    };
    for (const auto& c : bad) {
        const byte_array b = hex_bytes(c.hex);
        EXPECT_FALSE(s.decode(b.view(), nullptr, &error)) << c.hex;
        EXPECT_STREQ(error, c.error) << c.hex;
    }
}

TEST(SmsRelay, EncodersAndTheMtDataDecoder) {
    rp_error e;
    e.message_reference = 0x11;
    e.cause = 41;
    byte_array out;
    e.encode(out, 4);
    EXPECT_EQ(hex_of(out), "04110129");
    e.has_diagnostic = true;
    e.diagnostic = 7;
    e.user_data = hex_bytes("00 00");
    out.clear();
    e.encode(out, 4);
    EXPECT_EQ(hex_of(out), "041102290741020000");

    rp_ack ack;
    ack.message_reference = 0x22;
    out.clear();
    ack.encode(out, 2);
    EXPECT_EQ(hex_of(out), "0222");

    submit s;
    s.message_reference = 5;
    s.destination_address = make_address("4917612345", 1, 1);
    s.validity_period_format = 2;
    s.validity_period[0] = relative_validity_period(4320).value;
    s.user_data_length = 10;
    s.user_data = hex_bytes("E8329BFD4697D9EC37");
    s.status_report_request = true;
    out.clear();
    s.encode(out);
    EXPECT_EQ(hex_of(out),
              "31050A91947116325400"
              "00A90AE8329BFD4697D9EC37");

    rp_mo_data mo;
    mo.message_reference = 9;
    mo.destination_address = make_address("4917000000", 1, 1);
    mo.user_data = out;
    byte_array rp;
    mo.encode(rp);
    EXPECT_EQ(hex_of(rp),
              "00090006919471000000"
              "16" +
                  hex_of(out));

    deliver_report report;
    report.parameter_indicator = 0x04;
    report.user_data_header_indicator = true;
    report.user_data_length = 2;
    report.user_data = hex_bytes("01 02");
    report.failure_cause = 0xD3;
    out.clear();
    report.encode(out, true);
    EXPECT_EQ(hex_of(out), "40D304020102");
    out.clear();
    report.parameter_indicator = 0;
    report.encode(out, false);
    EXPECT_EQ(hex_of(out), "0000");

    rp_mt_data mt;
    const char* error = nullptr;
    const byte_array in = hex_bytes("01 07 06 91 94 71 00 00 00 00 03 AA BB CC");
    ASSERT_TRUE(mt.decode(in.view(), nullptr, &error)) << error;
    EXPECT_EQ(mt.message_reference, 7);
    EXPECT_EQ(str(mt.originator_address.view()), "4917000000");
    EXPECT_EQ(hex_of(mt.user_data), "AABBCC");
    const struct {
        const char* hex;
        const char* error;
    } bad[] = {
        {"", "MT Data: Unexpected end of data."},
        {"00 07", "MT Data: Not an MT Data message."},
        {"01", "MT Data: Unexpected end of data."},
        {"01 07 02 91 21", "MT Data: Unexpected end of data."},
        {"01 07 02 91 21 01", "MT Data: Unexpected destination address length (not 0)."},
        {"01 07 02 91 21 00 03 AA", "MT Data: Invalid user data length."},
        {"01 07 02 91 21 00", "MT Data: Invalid user data length."},
        {"01 07 02 11 21 00 00", "Address: Invalid address type field (bit7 == 0)"},
    };
    for (const auto& c : bad) {
        const byte_array b = hex_bytes(c.hex);
        EXPECT_FALSE(mt.decode(b.view(), nullptr, &error)) << c.hex;
        EXPECT_STREQ(error, c.error) << c.hex;
    }
    uint8_t type = 0;
    EXPECT_FALSE(rp_message_type(bytes(), type));
    EXPECT_TRUE(rp_message_type(in.view(), type));
    EXPECT_EQ(type, 1);
    EXPECT_TRUE(tp_message_type(hex_bytes("06").view(), type));
    EXPECT_EQ(type, 2);
}

// ---- text ----------------------------------------------------------------------------------------

fragment gsm_fragment(const std::string& hex, uint32_t udl, bool udhi = false) {
    fragment f;
    f.user_data = hex_bytes(hex);
    f.user_data_length = udl;
    f.user_data_header_indicator = udhi;
    return f;
}

std::string decoded(const fragment& f, decode_status expected = decode_status::ok) {
    zel::string out;
    EXPECT_EQ(decode_text(out, f), expected);
    return str(out.view());
}

TEST(SmsTables, ChecksumOfTheGeneratedTables) {
    zel::hash::crc32 crc;
    for (const auto* set : {&tables::locking, &tables::single_shift})
        for (const auto& table : *set)
            for (char16_t cp : table) {
                const unsigned char b[2] = {static_cast<unsigned char>(cp & 0xFF), static_cast<unsigned char>(cp >> 8)};
                crc.put(b, 2);
            }
    EXPECT_EQ(crc.finish(), 0xF2C2131Du);
    EXPECT_EQ(tables::locking[0][0x09], u'\u00E7');
    EXPECT_EQ(tables::locking[1][0x09], u'\u00E7');
    EXPECT_EQ(tables::locking[0][0x1B], u' ');
    EXPECT_EQ(tables::single_shift[0][0x65], u'\u20AC');
}

TEST(SmsText, SeptetsPackLeastSignificantBitFirst) {
    zel::array<fragment> segments;
    ASSERT_TRUE(segment(segments, "hellohello", 0, 0));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(hex_of(segments[0].user_data), "E8329BFD4697D9EC37");
    EXPECT_EQ(segments[0].user_data_length, 10u);
    EXPECT_FALSE(segments[0].user_data_header_indicator);
    EXPECT_EQ(decoded(segments[0]), "hellohello");
}

TEST(SmsText, EscapesUseTheSingleShiftTable) {
    // Septets 1B 65 and 1B 41 packed.
    EXPECT_EQ(decoded(gsm_fragment("9B32", 2)), "\xE2\x82\xAC");
    EXPECT_EQ(decoded(gsm_fragment("9B20", 2)), " ");
    EXPECT_EQ(decoded(gsm_fragment("1B", 1)), "");  // a final escape gives nothing
}

TEST(SmsText, SegmentCounts) {
    const std::string a160(160, 'a');
    EXPECT_EQ(count7(a160, 0, 0), 1);
    EXPECT_EQ(count7(a160 + "a", 0, 0), 2);
    EXPECT_EQ(count7("\xE2\x82\xAC" + std::string(159, 'a'), 0, 0), 2);
    EXPECT_EQ(count7(std::string(158, 'a') + "\xE2\x82\xAC", 0, 0), 1);
    std::string u70;
    for (int i = 0; i < 70; ++i) u70 += "\xD0\x96";  // Cyrillic Zhe
    EXPECT_EQ(count16(u70), 1);
    EXPECT_EQ(count16(u70 + "\xD0\x96"), 2);
    EXPECT_EQ(count7(std::string(155, 'a'), 1, 0), 1);
    EXPECT_EQ(count7(std::string(156, 'a'), 1, 0), 2);
    EXPECT_EQ(count7(std::string(152, 'a'), 1, 1), 1);
    EXPECT_EQ(count7(std::string(153, 'a'), 1, 1), 2);
    EXPECT_EQ(count7(std::string(292, 'a'), 1, 1), 2);
    EXPECT_EQ(count7(std::string(293, 'a'), 1, 1), 3);

    zel::array<fragment> segments;
    ASSERT_TRUE(segment(segments, a160 + "a", 7, 0));
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].user_data_length, 7u + 153u);
    EXPECT_EQ(segments[1].user_data_length, 7u + 8u);
    EXPECT_EQ(hex_of(segments[1].user_data).substr(0, 12), "050003070202");
    ASSERT_TRUE(segment(segments, u70 + "\xD0\x96", 9, 0));
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].user_data.size(), 6 + 67 * 2);
    EXPECT_EQ(segments[1].user_data.size(), 6 + 4 * 2);
    EXPECT_EQ(segments[0].data_coding_scheme, 0x08);
}

TEST(SmsText, NationalLanguageHeaders) {
    zel::array<fragment> segments;
    // Turkish locking table: the dotless i needs no escape.
    ASSERT_TRUE(segment(segments, "\xC4\xB1{", 1, 1));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_TRUE(segments[0].user_data_header_indicator);
    EXPECT_EQ(hex_of(segments[0].user_data).substr(0, 8), "03250101");
    EXPECT_EQ(decoded(segments[0]), "\xC4\xB1{");
    EXPECT_EQ(pick("\xC3\x81", 0), 2);  // A with acute: Spanish single shift
    EXPECT_EQ(pick("", 0), 0);
    EXPECT_EQ(pick("\xD0\x96", 0), -1);
    EXPECT_FALSE(fits("\xF0\x9F\x98\x80", 0));
    ASSERT_TRUE(segment(segments, "\xC3\x81", 3, 0));
    EXPECT_EQ(hex_of(segments[0].user_data).substr(0, 8), "03240102");
    EXPECT_EQ(decoded(segments[0]), "\xC3\x81");
    EXPECT_EQ(str(national_language_name(1)), "Turkish");
    EXPECT_EQ(str(national_language_name(13)), "Urdu");
    EXPECT_EQ(str(national_language_name(14)), "!!!");
    EXPECT_EQ(str(national_language_name_or_empty(14)), "");
    EXPECT_EQ(str(national_language_name_or_empty(-1)), "");
}

TEST(SmsText, ConcatenationElements) {
    const struct {
        const char* hex;
        uint32_t reference, total, sequence;
    } cases[] = {
        {"0500030A0302", 10, 3, 2},
        {"060804ABCD0201", 0xABCD, 2, 1},
        {"0500030A0300", 0, 1, 1},
        {"0500030A0204", 0, 1, 1},
        {"C8000302", 0, 1, 1},
        {"", 0, 1, 1},
        {"0A0003"
         "0A0302"
         "0003"
         "0B0401",
         11, 4, 1},
        {"0500030A0000", 0, 1, 1},
    };
    for (const auto& c : cases) {
        fragment f;
        const byte_array ud = hex_bytes(c.hex);
        read_concatenation(ud.view(), f);
        EXPECT_EQ(f.reference, c.reference) << c.hex;
        EXPECT_EQ(f.total, c.total) << c.hex;
        EXPECT_EQ(f.sequence, c.sequence) << c.hex;
    }
}

TEST(SmsText, JoiningMarksGapsAndFailures) {
    const zel::array_const_ref<char> marker("(\xE2\x8B\xAF)");
    auto part = [](const char* text, uint32_t sequence, uint32_t total) {
        zel::array<fragment> one;
        segment(one, text, 0, 0);
        fragment f = one[0];
        f.sequence = sequence;
        f.total = total;
        return f;
    };
    zel::array<fragment> list;
    list.push_back(part("one", 1, 3));
    list.push_back(part("three", 3, 3));
    zel::string out;
    EXPECT_EQ(join_fragments(out, list.view(), marker), decode_status::incomplete);
    EXPECT_EQ(str(out.view()), "one(\xE2\x8B\xAF)three");
    zel::array<fragment> first_only;
    first_only.push_back(part("one", 1, 2));
    out.clear();
    EXPECT_EQ(join_fragments(out, first_only.view(), marker), decode_status::incomplete);
    EXPECT_EQ(str(out.view()), "one(\xE2\x8B\xAF)");
    // A UCS-2 fragment whose header is longer than its data becomes the marker.
    fragment bad;
    bad.data_coding_scheme = 0x08;
    bad.user_data_header_indicator = true;
    bad.user_data = hex_bytes("C8" + std::string(139 * 2, '0'));
    bad.user_data_length = 140;
    bad.sequence = 2;
    bad.total = 3;
    EXPECT_EQ(decoded(bad, decode_status::bad_header), "");
    zel::array<fragment> three;
    three.push_back(part("a", 1, 3));
    three.push_back(bad);
    three.push_back(part("c", 3, 3));
    out.clear();
    EXPECT_EQ(join_fragments(out, three.view(), marker), decode_status::bad_header);
    EXPECT_EQ(str(out.view()), "a(\xE2\x8B\xAF)c");
    out.clear();
    EXPECT_EQ(join_fragments(out, zel::array_const_ref<fragment>(), marker), decode_status::ok);
    EXPECT_EQ(out.size(), 0);
}

TEST(SmsText, CodingClasses) {
    for (int dcs = 0; dcs < 256; ++dcs) {
        const uint8_t d = static_cast<uint8_t>(dcs);
        fragment f = gsm_fragment("41", 1);
        f.data_coding_scheme = d;
        zel::string out;
        const decode_status s = decode_text(out, f);
        if (is_compressed(d)) {
            EXPECT_EQ(s, decode_status::compressed) << dcs;
        } else if (!is_gsm7(d) && !is_ucs2(d)) {
            EXPECT_EQ(s, decode_status::unsupported_coding) << dcs;
        }
    }
    EXPECT_TRUE(is_gsm7(0x00));
    EXPECT_TRUE(is_gsm7(0xC0));
    EXPECT_TRUE(is_gsm7(0xD8));
    EXPECT_TRUE(is_gsm7(0xF0));
    EXPECT_FALSE(is_gsm7(0xF4));
    EXPECT_TRUE(is_ucs2(0x08));
    EXPECT_TRUE(is_ucs2(0x18));
    EXPECT_TRUE(is_ucs2(0xE0));
    EXPECT_FALSE(is_ucs2(0x04));
    EXPECT_FALSE(is_gsm7(0x44));
    EXPECT_TRUE(is_compressed(0x20));
}

TEST(SmsText, FallbackUsesTheDefaultAlphabet) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\t`", " '"},
        {"\xC3\xA1\xC5\x82", "al"},
        {"\xE2\x80\x9C"
         "x"
         "\xE2\x80\x9D\xE2\x80\x93",
         "\"x\"-"},
        {"\xC3\x97\xC2\xB1\xC5\x92\xE2\x84\xA2\xC2\xA9", "x+-OETM(c)"},
        {"\xE2\x85\x93\xE2\x85\xA7", "1/3VIII"},
        {"\xEF\xBC\xA1\xEF\xBD\x82", "Ab"},
        {"\xE2\x82\xAC{\xC3\xA9", "\xE2\x82\xAC{\xC3\xA9"},
        {"\xD0\x96\xF0\x9F\x98\x80", "??"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(fallback(c.in).view()), c.out) << c.in;
    for (int32_t i = 1; i < tables::fallback_count; ++i)
        EXPECT_LT(tables::fallback_rows[i - 1].code_point, tables::fallback_rows[i].code_point);
}

// ---- the faults built soundly ----------------------------------------------------------------------

TEST(SmsTextFaults, EmptyUserDataWithTheHeaderIndicator) {
    for (uint8_t dcs : {uint8_t{0x00}, uint8_t{0x08}}) {
        fragment f;
        f.data_coding_scheme = dcs;
        f.user_data_header_indicator = true;
        f.user_data_length = 0;
        EXPECT_EQ(decoded(f, decode_status::bad_header), "") << int(dcs);
    }
    fragment f;
    f.reference = 5;
    read_concatenation(bytes(), f);
    EXPECT_EQ(f.reference, 5u);
    EXPECT_EQ(f.total, 1u);
}

TEST(SmsTextFaults, HeaderLongerThanTheDataOrThanTheSeptetCount) {
    fragment gsm = gsm_fragment("C8" + std::string(139 * 2, '0'), 160, true);
    EXPECT_EQ(decoded(gsm, decode_status::bad_header), "");
    // A septet count smaller than the header's septets gives no text, not a huge count.
    fragment small = gsm_fragment(
        "050003010101"
        "41",
        2, true);
    EXPECT_EQ(decoded(small), "");
}

TEST(SmsTextFaults, EmojiTravelAsSurrogatePairsBothWays) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    zel::array<fragment> segments;
    ASSERT_TRUE(segment(segments, "hi " + emoji, 0, 0));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(hex_of(segments[0].user_data), "006800690020D83DDE00");
    EXPECT_EQ(decoded(segments[0]), "hi " + emoji);
    EXPECT_EQ(count16(std::string(68, 'a') + emoji), 1);
    EXPECT_EQ(count16(std::string(69, 'a') + emoji), 2);
    // The pair never straddles two segments.
    ASSERT_TRUE(segment(segments, "\xD0\x96" + std::string(65, 'a') + emoji + "bbbbb", 1, 0));
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].user_data.size(), 6 + 66 * 2);
    EXPECT_EQ(hex_of(segments[1].user_data),
              "050003010202D83DDE000062006200620062"
              "0062");
    zel::string joined;
    EXPECT_EQ(join_fragments(joined, segments.view(), "(x)"), decode_status::ok);
    EXPECT_EQ(str(joined.view()), "\xD0\x96" + std::string(65, 'a') + emoji + "bbbbb");
}

TEST(SmsTextFaults, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        {"D8000041",
         "\xEF\xBF\xBD"
         "A"},
        {"DC00", "\xEF\xBF\xBD"},
        {"0041D83D", "A\xEF\xBF\xBD"},
        {"D83DD83DDE00", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"004100", "A"},
    };
    for (const auto& c : cases) {
        fragment f;
        f.data_coding_scheme = 0x08;
        f.user_data = hex_bytes(c.hex);
        f.user_data_length = static_cast<uint32_t>(f.user_data.size());
        EXPECT_EQ(decoded(f), c.text) << c.hex;
    }
}

TEST(SmsTextFaults, TwoHundredFiftyFiveSegmentsAtMost) {
    zel::array<fragment> segments;
    ASSERT_TRUE(segment(segments, std::string(255 * 153, 'a'), 1, 0));
    EXPECT_EQ(segments.size(), 255);
    EXPECT_EQ(segments[254].sequence, 255u);
    EXPECT_FALSE(segment(segments, std::string(255 * 153 + 1, 'a'), 1, 0));
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(count7(std::string(255 * 153 + 1, 'a'), 0, 0), 256);
}

}  // namespace
