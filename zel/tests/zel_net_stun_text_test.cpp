#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_net_stun.h"

namespace stun = zel::network::stun;
using zel::byte_array;

namespace {

byte_array from_hex(const std::string& hex) {
    byte_array out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string area_text(const std::string& hex) {
    stun::message m;
    return str(stun::attributes_to_string(from_hex(hex), m.cookie_and_id()));
}

TEST(StunLogText, WholeLines) {
    stun::message m;
    EXPECT_EQ(str(m.to_string()), "Request Binding; Id: 000000000000000000000000 {}");

    m.magic_cookie = {1, 2, 3, 4};
    m.transaction_id = {0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xCD};
    m.message_class = stun::message_class::error;
    m.method = stun::method::allocate;
    m.attributes = from_hex("0009001000000401556e617574686f72697a6564");
    EXPECT_EQ(str(m.to_string()),
              "Error Allocate; Id: 01020304AB00000000000000000000CD {error_info: 401:Unauthorized}");
}

TEST(StunLogText, ClassAndMethodNames) {
    const std::pair<uint32_t, const char*> classes[] = {
        {0, "Request"}, {1, "Indication"}, {2, "Success"}, {3, "Error"}, {4, "<Invalid Value> 4"}};
    for (const auto& [value, name] : classes)
        EXPECT_EQ(str(stun::message_class_name(static_cast<stun::message_class>(value))), name);
    const std::pair<uint32_t, const char*> methods[] = {{1, "Binding"},
                                                        {2, "<Uninterpreted Value> 2"},
                                                        {3, "Allocate"},
                                                        {4, "Refresh"},
                                                        {5, "<Uninterpreted Value> 5"},
                                                        {6, "Send"},
                                                        {7, "Data"},
                                                        {8, "Create Permission"},
                                                        {9, "Channel Bind"},
                                                        {10, "<Uninterpreted Value> 10"},
                                                        {4095, "<Uninterpreted Value> 4095"}};
    for (const auto& [value, name] : methods) EXPECT_EQ(str(stun::method_name(static_cast<stun::method>(value))), name);
}

TEST(StunLogText, TransactionIdShowsANonStandardCookieFirst) {
    stun::cookie_and_transaction_id key = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    EXPECT_EQ(str(stun::transaction_id_text(key)), "0102030405060708090A0BFF");
    key[3] = 0x43;
    EXPECT_EQ(str(stun::transaction_id_text(key)), "2112A4430102030405060708090A0BFF");
}

TEST(StunLogText, AttributeGroups) {
    struct text_case {
        const char* area;
        const char* text;
    } cases[] = {
        {"002000080001a147e112a643", "xor_mapped_address: 225.18.166.67:41287=xor(192.0.2.1:32853)"},
        {"00120008000100000000000c", "xor_peer_address: 0.0.0.12=xor(33.18.164.78:8466)"},
        {"001600070001a147e112a600", "xor_relayed_address: 0001A147E112A6"},
        {"000100080001a147e112a643", "mapped_address: 225.18.166.67:41287"},
        {"000200080001000000000000", "response_address: (unspecified)"},
        {"000400080001000000000000", "source_address: (unspecified)"},
        {"00050004aabbccdd", "changed_address: AABBCCDD"},
        {"80200008ff010d96c0000201", "xor_mapped_address_obsolete: 192.0.2.1:3478"},
        {"802300140002000020010db8000000000000000000000001", "alternate_server: [2001:DB8:0:0:0:0:0:1]"},
        {"0006000161000000", "username: a"},
        {"00140000", "realm: "},
        {"001500036e6f6e00", "nonce: non"},
        {"8022000474657374", "software: test"},
        {"00080002abcd0000", "message_integrity: ABCD"},
        {"0013000300010200", "data: 000102"},
        {"0009000400000401", "error_info: 401:"},
        {"000900040000fc00", "error_info: 400:"},
        {"00090004000003ff", "error_info: 555:"},
        {"000900030a1b2c00", "error_info: 0A1B2C"},
        {"000d0004ffffffff", "lifetime: 4294967295"},
        {"000d0003ffffff00", "lifetime: FFFFFF"},
        {"00240004000000ff", "ice::priority: 255"},
        {"80280004000000ff", "fingerprint: 255"},
        {"80290008ffffffffffffffff", "ice::controlled: 18446744073709551615"},
        {"802a000400000001", "ice::controlling: 00000001"},
        {"000c000440000000", "channel_number: 16384"},
        {"000c000240000000", "channel_number: 4000"},
        {"0019000411000000", "requested_transport: 17"},
        {"0019000111000000", "requested_transport: 11"},
        {"0018000180000000", "even_port: yes"},
        {"0018000100000000", "even_port: no"},
        {"0018000200000000", "even_port: 0000"},
        {"001a0000", "dont_fragment: yes"},
        {"0025000401020304", "ice::use_candidate: yes"},
        {"7777000401020304", ""},
        {"0006000161000000"
         "0003000400000000"
         "00240004000000ff",
         "username: a; ; ice::priority: 255"},
        // A value running past the area ends the text.
        {"0006000161000000"
         "00060009616263",
         "username: a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        EXPECT_EQ(area_text(c.area), c.text);
    }
}

// The printers of single attributes append to what the output holds.
TEST(StunLogText, AttributePrintersAppend) {
    stun::message m;
    const stun::cookie_and_transaction_id key = m.cookie_and_id();
    struct printer_case {
        void (*print)(const byte_array&, zel::string&, zel::array_const_ref<char>, stun::attribute_slot,
                      const stun::cookie_and_transaction_id&);
        const char* name;
        const char* value;
        const char* text;
    } cases[] = {
        {stun::append_address_attribute, "mapped_address", "00010d96c0000201", "mapped_address: 192.0.2.1:3478"},
        {stun::append_address_attribute, "mapped_address", "00020d96c0000201", "mapped_address: 00020D96C0000201"},
        {stun::append_address_attribute, "x", "0001000000000000", "x: (unspecified)"},
        {stun::append_address_attribute, "x", "00010d9600000000", "x: (unspecified):3478"},
        {stun::append_text_attribute, "username", "", "username: "},
        {stun::append_message_integrity_attribute, "message_integrity", "000102030405060708090a0b0c0d0e0f10111213",
         "message_integrity: 000102030405060708090A0B0C0D0E0F10111213"},
        {stun::append_message_integrity_attribute, "message_integrity", "", "message_integrity: "},
        {stun::append_error_code_attribute, "error_info", "00000401556e617574686f72697a6564",
         "error_info: 401:Unauthorized"},
        {stun::append_error_code_attribute, "error_info", "", "error_info: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        byte_array area = from_hex("00060000");
        const int32_t offset = area.size();
        area.append(from_hex("7fff0000"));
        const byte_array value = from_hex(c.value);
        area[offset + 2] = static_cast<unsigned char>(value.size() >> 8);
        area[offset + 3] = static_cast<unsigned char>(value.size());
        area.append(value);
        zel::string out("x,");
        c.print(area, out, c.name, stun::attribute_slot{offset, value.size()}, key);
        EXPECT_EQ(str(out), "x," + std::string(c.text));
    }
    // The text printer copies a 0 byte like any other.
    byte_array area = from_hex("7fff0003610062");
    zel::string out;
    stun::append_text_attribute(area, out, "username", stun::attribute_slot{0, 3}, key);
    EXPECT_EQ(str(out), std::string("username: a\0b", 13));
}

}  // namespace
