#include "zel_net_stun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/allocation_watch.h"
#include "support/shared_test_data.h"
#include "support/temp_folder.h"
#include "zel_bytes.h"
#include "zel_hash_crc32.h"
#include "zel_hash_md5.h"

namespace stun = zel::network::stun;
namespace type = zel::network::stun::attribute_type;
using zel::byte_array;

namespace {

using bytes = std::vector<unsigned char>;

bytes from_hex(const std::string& hex) {
    bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(zel::array_const_ref<unsigned char> b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

zel::array_const_ref<unsigned char> view(const bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }
byte_array text_bytes(const char* text) {
    return byte_array(reinterpret_cast<const unsigned char*>(text), static_cast<int32_t>(std::strlen(text)));
}

bytes vector_file(const char* name) {
    std::ifstream in(zel::test::shared_test_data_path(std::string("rfc5769/") + name), std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

bool parse(stun::message& m, byte_array& input, const bytes& datagram) {
    return stun::message::parse(m, input, datagram.data(), static_cast<int32_t>(datagram.size()));
}

void set_text(byte_array& area, uint16_t t, const char* text) {
    stun::set_attribute(area, t,
                        [&](stun::attribute_slot s) { stun::write_bytes(area, s, zel::array_const_ref<char>(text)); });
}

byte_array serialized(const stun::message& m, const char* password, bool fingerprint) {
    byte_array out;
    if (password != nullptr)
        stun::message::serialize_short_term(m, out, password, fingerprint);
    else
        stun::message::serialize_plain(m, out, fingerprint);
    return out;
}

// ---- RFC 5769 -----------------------------------------------------------------------------------------------

struct rfc5769_case {
    const char* file;
    bool long_term;
    bool fingerprint;
};

const rfc5769_case rfc5769_cases[] = {
    {"request.bin", false, true},
    {"ipv4-response.bin", false, true},
    {"ipv6-response.bin", false, true},
    {"long-term-request.bin", true, false},
};

const char* const short_term_password = "VOkJxbRl1RmTxUk/WvJxBt";
const char* const long_term_username = "\xE3\x83\x9E\xE3\x83\x88\xE3\x83\xAA\xE3\x83\x83\xE3\x82\xAF\xE3\x82\xB9";

TEST(StunRfc5769, VectorsParseAndCheckIntegrity) {
    for (const rfc5769_case& c : rfc5769_cases) {
        SCOPED_TRACE(c.file);
        const bytes datagram = vector_file(c.file);
        ASSERT_FALSE(datagram.empty()) << "test vector missing";
        stun::message m;
        byte_array input;
        ASSERT_TRUE(parse(m, input, datagram));
        EXPECT_EQ(stun::find_attribute(m.attributes, type::fingerprint).offset < m.attributes.size(), c.fingerprint);
        if (c.long_term) {
            EXPECT_EQ(
                stun::message::check_integrity_long_term(m, input, "example.org", long_term_username, "TheMatrIX"),
                stun::integrity_check::matches_long_term);
            EXPECT_EQ(
                stun::message::check_integrity_long_term(m, input, "example.org", long_term_username, "thematrix"),
                stun::integrity_check::mismatch);
        } else {
            EXPECT_EQ(stun::message::check_integrity_short_term(m, input, short_term_password),
                      stun::integrity_check::matches);
            EXPECT_EQ(stun::message::check_integrity_short_term(m, input, "VOkJxbRl1RmTxUk/WvJxBT"),
                      stun::integrity_check::mismatch);
        }
    }
}

// A flipped bit fails the parse, except in a type or length field that hides the FINGERPRINT from the walk (a
// message without FINGERPRINT is accepted): a parsed message never carries a FINGERPRINT that did not match.
TEST(StunRfc5769, FlippedBitsFailTheParseOrLoseTheFingerprint) {
    for (const char* file : {"request.bin", "ipv4-response.bin", "ipv6-response.bin"}) {
        SCOPED_TRACE(file);
        const bytes original = vector_file(file);
        ASSERT_FALSE(original.empty());
        std::vector<bool> type_or_length(original.size(), false);
        type_or_length[2] = type_or_length[3] = true;
        for (size_t at = 20; at + 4 <= original.size();
             at += 4 + ((original[at + 2] << 8 | original[at + 3]) + 3) / 4 * 4)
            for (size_t i = at; i < at + 4; ++i) type_or_length[i] = true;
        for (size_t bit = 0; bit < original.size() * 8; ++bit) {
            bytes damaged = original;
            damaged[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
            stun::message m;
            m.method = stun::method::data;
            byte_array input = text_bytes("untouched");
            if (!parse(m, input, damaged)) {
                EXPECT_EQ(m.method, stun::method::data);
                EXPECT_EQ(input, text_bytes("untouched"));
                continue;
            }
            EXPECT_TRUE(type_or_length[bit / 8]) << "bit " << bit;
            EXPECT_EQ(stun::find_attribute(m.attributes, type::fingerprint).offset, m.attributes.size())
                << "bit " << bit;
        }
    }
}

TEST(StunRfc5769, ReserializingTheParsedAttributesGivesTheVectorBack) {
    for (const rfc5769_case& c : rfc5769_cases) {
        SCOPED_TRACE(c.file);
        const bytes datagram = vector_file(c.file);
        stun::message m;
        byte_array input;
        ASSERT_TRUE(parse(m, input, datagram));
        m.attributes.resize(stun::find_attribute(m.attributes, type::message_integrity).offset);
        byte_array out = text_bytes("prefix");
        if (c.long_term)
            stun::message::serialize_long_term(m, out, "example.org", long_term_username, "TheMatrIX", c.fingerprint);
        else
            stun::message::serialize_short_term(m, out, short_term_password, c.fingerprint);
        EXPECT_EQ(to_hex(out), to_hex(text_bytes("prefix")) + to_hex(view(datagram)));
    }
}

// ---- framing ------------------------------------------------------------------------------------------------

TEST(StunCodec, FramingEdgeCases) {
    struct framing_case {
        const char* hex;
        bool looks_like;
        bool parses;
    } cases[] = {
        {"000100002112a442000000000000000000000000", true, true},            // 20 bytes, length 0
        {"000100082112a442000000000000000000000000aaaaaaaa", false, false},  // length 8 but 24 bytes
        {"000100042112a442000000000000000000000000", false, false},          // says 4, holds none
        {"000100022112a442000000000000000000000000abcd", false, false},      // not a multiple of 4
        {"400100002112a442000000000000000000000000", false, false},          // byte 0 = 0x40
        {"800100002112a442000000000000000000000000", false, false},          // RTP version 2
        {"000500002112a442000000000000000000000000", false, true},           // method 5
        {"000a00002112a442000000000000000000000000", true, true},            // method 10
        {"000c00002112a442000000000000000000000000", true, true},            // method 12
        {"000d00002112a442000000000000000000000000", false, true},           // method 13
        {"000000002112a442000000000000000000000000", false, true},           // method 0
        {"0111000001020304000000000000000000000000", true, true},            // any cookie
        {"0001000000000000000000000000000000000000", true, true},            // RFC 3489 header
        {"00010000", false, false},
        {"", false, false},
        {"000100002112a442000000000000000000000000ffff", true, true},         // trailing bytes
        {"000100042112a4420000000000000000000000000006000400", true, false},  // attribute runs past
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const bytes d = from_hex(c.hex);
        EXPECT_EQ(stun::looks_like_message(d.data(), static_cast<int32_t>(d.size())), c.looks_like);
        stun::message m;
        byte_array input;
        EXPECT_EQ(parse(m, input, d), c.parses);
    }
}

TEST(StunCodec, EmptyMessageParsesWithHeaderAsIntegrityInput) {
    const bytes d = from_hex("011100002112a442000102030405060708090a0b");
    stun::message m;
    byte_array input;
    ASSERT_TRUE(parse(m, input, d));
    EXPECT_EQ(m.message_class, stun::message_class::error);
    EXPECT_EQ(m.method, stun::method::binding);
    EXPECT_TRUE(m.attributes.empty());
    EXPECT_EQ(to_hex(input), "011100002112a442000102030405060708090a0b");
    EXPECT_EQ(stun::message::check_integrity_short_term(m, input, "x"), stun::integrity_check::absent);
}

TEST(StunCodec, TypeWordsEncodeAndDecode) {
    struct type_case {
        stun::message_class c;
        uint32_t method;
        const char* type_word;
    } cases[] = {
        {stun::message_class::success, 3, "0103"},     {stun::message_class::error, 1, "0111"},
        {stun::message_class::request, 1, "0001"},     {stun::message_class::indication, 6, "0016"},
        {stun::message_class::request, 0xFFF, "3eef"}, {stun::message_class::indication, 0x80, "0210"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type_word);
        stun::message m;
        m.message_class = c.c;
        m.method = static_cast<stun::method>(c.method);
        const byte_array out = serialized(m, nullptr, false);
        EXPECT_EQ(to_hex(out).substr(0, 4), c.type_word);
        stun::message back;
        byte_array input;
        ASSERT_TRUE(stun::message::parse(back, input, out.data(), out.size()));
        EXPECT_EQ(back.message_class, c.c);
        EXPECT_EQ(static_cast<uint32_t>(back.method), c.method);
    }
}

TEST(StunCodec, AttributesBehindMessageIntegrityAreDroppedExceptFingerprint) {
    stun::message m;
    set_text(m.attributes, type::username, "user");
    byte_array out = serialized(m, "pw", false);
    // Append a SOFTWARE attribute behind MESSAGE-INTEGRITY and fix the length.
    const bytes software = from_hex("802200036162630000000000");
    out.append(view(bytes(software.begin(), software.begin() + 8)));
    out[3] = static_cast<unsigned char>(out.size() - 20);
    stun::message parsed;
    byte_array input;
    ASSERT_TRUE(stun::message::parse(parsed, input, out.data(), out.size()));
    EXPECT_EQ(parsed.attributes.size(), 8 + 24);
    EXPECT_EQ(stun::find_attribute(parsed.attributes, type::software).offset, parsed.attributes.size());
    EXPECT_EQ(stun::message::check_integrity_short_term(parsed, input, "pw"), stun::integrity_check::matches);

    // Without MESSAGE-INTEGRITY nothing is dropped.
    stun::message plain;
    set_text(plain.attributes, type::username, "user");
    set_text(plain.attributes, type::software, "abc");
    const byte_array plain_out = serialized(plain, nullptr, false);
    ASSERT_TRUE(stun::message::parse(parsed, input, plain_out.data(), plain_out.size()));
    EXPECT_EQ(parsed.attributes, plain.attributes);
}

TEST(StunCodec, SignedEmptyMessageHasTheDocumentedLengths) {
    stun::message m;
    const byte_array out = serialized(m, "key", true);
    ASSERT_EQ(out.size(), 20 + 24 + 8);
    EXPECT_EQ(to_hex(out).substr(4, 4), "0020");
    // The HMAC covers the header with the length field 24.
    byte_array header(out.data(), 20);
    header[3] = 24;
    zel::hash::hmac_sha1 h(reinterpret_cast<const unsigned char*>("key"), 3);
    zel::hash::hmac_sha1::digest d;
    h.put(header).finish(d);
    EXPECT_EQ(to_hex({out.data() + 24, 20}), to_hex({d.data(), 20}));
}

TEST(StunCodec, FingerprintMustBeLastAndMatch) {
    stun::message m;
    set_text(m.attributes, type::software, "s");
    const byte_array good = serialized(m, nullptr, true);
    stun::message parsed;
    byte_array input;
    ASSERT_TRUE(stun::message::parse(parsed, input, good.data(), good.size()));

    // A FINGERPRINT followed by another attribute is refused, even with a correct CRC for its position.
    byte_array moved = good;
    moved.append(view(from_hex("80220000")));
    moved[3] = static_cast<unsigned char>(moved.size() - 20);
    EXPECT_FALSE(stun::message::parse(parsed, input, moved.data(), moved.size()));

    // A FINGERPRINT of the wrong size is refused.
    stun::message odd;
    stun::set_attribute(odd.attributes, type::fingerprint,
                        [&](stun::attribute_slot s) { stun::write_uint64(odd.attributes, s, 1); });
    const byte_array odd_out = serialized(odd, nullptr, false);
    EXPECT_FALSE(stun::message::parse(parsed, input, odd_out.data(), odd_out.size()));

    // A FINGERPRINT computed before the length field grew is refused.
    byte_array stale = serialized(m, nullptr, false);
    zel::hash::crc32 crc;
    crc.put(stale);
    const uint32_t value = crc.finish() ^ 0x5354554E;
    stale.append(view(from_hex("80280004")));
    zel::bytes::append_be(stale, value, 4);
    stale[3] = static_cast<unsigned char>(stale.size() - 20);
    EXPECT_FALSE(stun::message::parse(parsed, input, stale.data(), stale.size()));

    // A FINGERPRINT in a datagram with bytes behind the message still verifies over the message.
    byte_array trailing = good;
    trailing.append(view(from_hex("00000000")));
    EXPECT_TRUE(stun::message::parse(parsed, input, trailing.data(), trailing.size()));
}

TEST(StunCodec, LongTermCheckTriesTheBarePasswordFirst) {
    stun::message m;
    set_text(m.attributes, type::username, "alice");
    byte_array bare, keyed, input;
    stun::message::serialize_short_term(m, bare, "alicepw", false);
    stun::message::serialize_long_term(m, keyed, "realm", "alice", "alicepw", true);
    stun::message parsed;
    ASSERT_TRUE(stun::message::parse(parsed, input, bare.data(), bare.size()));
    EXPECT_EQ(stun::message::check_integrity_long_term(parsed, input, "realm", "alice", "alicepw"),
              stun::integrity_check::matches);
    ASSERT_TRUE(stun::message::parse(parsed, input, keyed.data(), keyed.size()));
    EXPECT_EQ(stun::message::check_integrity_long_term(parsed, input, "realm", "alice", "alicepw"),
              stun::integrity_check::matches_long_term);
    EXPECT_EQ(stun::message::check_integrity_long_term(parsed, input, "realm", "alice", "wrong"),
              stun::integrity_check::mismatch);
    EXPECT_EQ(stun::message::check_integrity_short_term(parsed, input, "alicepw"), stun::integrity_check::mismatch);

    // The key is MD5 of the three texts joined by colons, byte for byte.
    zel::hash::md5::computer_optimized md5;
    zel::hash::md5::computer_optimized::digest key;
    md5.put(reinterpret_cast<const unsigned char*>("alice:realm:alicepw"), 19).finish(key);
    zel::hash::hmac_sha1 state(key.data(), 16);
    byte_array again;
    stun::message::serialize(m, &state, true, again);
    EXPECT_EQ(again, keyed);
}

TEST(StunCodec, OneKeyStateSignsManyMessages) {
    zel::hash::hmac_sha1 state(reinterpret_cast<const unsigned char*>("pw"), 2);
    stun::message m;
    for (int i = 0; i < 3; ++i) {
        m.transaction_id[0] = static_cast<unsigned char>(i);
        byte_array with_state, fresh;
        stun::message::serialize(m, &state, true, with_state);
        stun::message::serialize_short_term(m, fresh, "pw", true);
        EXPECT_EQ(with_state, fresh);
    }
}

TEST(StunCodec, IntegrityOfWrongLengthIsAbsent) {
    stun::message m;
    stun::set_attribute(m.attributes, type::message_integrity, [&](stun::attribute_slot s) {
        stun::write_bytes(m.attributes, s, zel::array_const_ref<char>("sixteen bytes..!"));
    });
    const byte_array out = serialized(m, nullptr, false);
    stun::message parsed;
    byte_array input;
    ASSERT_TRUE(stun::message::parse(parsed, input, out.data(), out.size()));
    EXPECT_EQ(stun::message::check_integrity_short_term(parsed, input, "x"), stun::integrity_check::absent);
    EXPECT_EQ(stun::message::check_integrity_long_term(parsed, input, "r", "u", "x"), stun::integrity_check::absent);
}

TEST(StunCodec, LooksLikeMessageDoesNotAllocate) {
    const bytes rtp = from_hex("80e0000100000001deadbeef0000000000000000000000000000");
    const bytes binding = from_hex("000100002112a442000000000000000000000000");
    const long before = zel::test::allocations_on_this_thread();
    const bool a = stun::looks_like_message(rtp.data(), static_cast<int32_t>(rtp.size()));
    const bool b = stun::looks_like_message(binding.data(), static_cast<int32_t>(binding.size()));
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
}

// ---- the editor and the value codecs ------------------------------------------------------------------------

TEST(StunEditor, WritesGrowAndShrinkWithPadding) {
    byte_array area;
    set_text(area, type::username, "abcde");  // 5 bytes, 3 padding
    set_text(area, type::realm, "r");
    EXPECT_EQ(to_hex(area),
              "000600056162636465000000"
              "0014000172000000");
    set_text(area, type::username, "abcdefgh");  // grew from 5 to 8: padding gone
    EXPECT_EQ(to_hex(area),
              "00060008616263646566676800140001"
              "72000000");
    set_text(area, type::username, "abcde");  // shrank back: padding returns
    EXPECT_EQ(to_hex(area),
              "000600056162636465000000"
              "0014000172000000");
    set_text(area, type::username, "");
    EXPECT_EQ(to_hex(area),
              "00060000"
              "0014000172000000");
    EXPECT_EQ(stun::find_attribute(area, type::realm), (stun::attribute_slot{4, 1}));
    EXPECT_EQ(stun::find_attribute(area, type::nonce), (stun::attribute_slot{12, 0}));
}

TEST(StunEditor, ValueCodecsRoundTrip) {
    byte_array area;
    stun::set_attribute(area, type::lifetime, [&](stun::attribute_slot s) { stun::write_uint32(area, s, 0xA1B2C3D4); });
    stun::set_attribute(area, type::ice_controlling,
                        [&](stun::attribute_slot s) { stun::write_uint64(area, s, 0x0102030405060708ull); });
    stun::set_attribute(area, type::requested_transport,
                        [&](stun::attribute_slot s) { stun::write_protocol(area, s, 17); });
    stun::set_attribute(area, type::channel_number,
                        [&](stun::attribute_slot s) { stun::write_uint16_word(area, s, 0x4001); });
    stun::set_attribute(area, type::error_code, [&](stun::attribute_slot s) {
        stun::write_error_code(area, s, stun::error_code{4, 1, "Unauthorized"});
    });
    EXPECT_EQ(to_hex(area),
              "000d0004a1b2c3d4"
              "802a00080102030405060708"
              "0019000411000000"
              "000c000440010000"
              "000900100000040155"
              "6e617574686f72697a6564");
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    EXPECT_TRUE(stun::read_uint32(area, stun::find_attribute(area, type::lifetime), u32));
    EXPECT_EQ(u32, 0xA1B2C3D4u);
    EXPECT_FALSE(stun::read_uint32(area, stun::find_attribute(area, type::ice_controlling), u32));
    EXPECT_TRUE(stun::read_uint64(area, stun::find_attribute(area, type::ice_controlling), u64));
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_FALSE(stun::read_uint64(area, stun::find_attribute(area, type::lifetime), u64));
    stun::error_code e;
    ASSERT_TRUE(stun::read_error_code(area, stun::find_attribute(area, type::error_code), e));
    EXPECT_EQ(e.error_class, 4);
    EXPECT_EQ(e.number, 1);
    EXPECT_EQ(e.reason, "Unauthorized");

    // A 3-character reason gives a 7-byte value and one padding byte.
    byte_array short_reason;
    stun::set_attribute(short_reason, type::error_code, [&](stun::attribute_slot s) {
        stun::write_error_code(short_reason, s, stun::error_code{4, 38, "abc"});
    });
    EXPECT_EQ(to_hex(short_reason),
              "0009000700000426"
              "61626300");
    ASSERT_TRUE(stun::read_error_code(short_reason, stun::find_attribute(short_reason, type::error_code), e));
    EXPECT_EQ(e.number, 38);
    EXPECT_EQ(e.reason, "abc");
    EXPECT_FALSE(stun::read_error_code(short_reason, stun::attribute_slot{0, 3}, e));
}

TEST(StunEditor, AddressValuesAndXor) {
    zel::network::address endpoint;
    endpoint.ipv4.value = 0xC0000201;  // 192.0.2.1
    endpoint.port = 32853;
    stun::message m;
    stun::xor_address(endpoint, m.cookie_and_id());
    stun::set_attribute(m.attributes, type::xor_mapped_address,
                        [&](stun::attribute_slot s) { stun::write_address_attribute(m.attributes, s, endpoint); });
    EXPECT_EQ(to_hex(m.attributes), "002000080001a147e112a643");
    zel::network::address back;
    const stun::attribute_slot slot = stun::find_attribute(m.attributes, type::xor_mapped_address);
    ASSERT_TRUE(stun::parse_address_attribute(back, m.attributes, slot.value_offset(), slot.length));
    stun::xor_address(back, m.cookie_and_id());
    EXPECT_EQ(back.to_string(), "192.0.2.1:32853");

    // IPv6 is XORed with the cookie and the transaction id.
    zel::network::address v6;
    ASSERT_TRUE(zel::network::ipv6_address::parse(v6.ipv6, "2001:db8:1234:5678:11:2233:4455:6677"));
    v6.port = 32853;
    const bytes id = from_hex("b7e7a701bc34d686fa87dfae");
    std::copy(id.begin(), id.end(), m.transaction_id.begin());
    stun::xor_address(v6, m.cookie_and_id());
    byte_array area;
    stun::set_attribute(area, type::xor_mapped_address,
                        [&](stun::attribute_slot s) { stun::write_address_attribute(area, s, v6); });
    EXPECT_EQ(to_hex(area), "002000140002a1470113a9faa5d3f179bc25f4b5bed2b9d9");

    // Values accepted only as family 1 with 8 bytes or family 2 with 20 bytes; the first byte is ignored.
    struct address_case {
        const char* value;
        bool ok;
        const char* text;
    } cases[] = {
        {"00010d96c0000201", true, "192.0.2.1:3478"},
        {"ff010d96c0000201", true, "192.0.2.1:3478"},
        {"00020d96c0000201", false, ""},
        {"00010d96c000020100000000", false, ""},
        {"00010d96c00002", false, ""},
        {"00020d9620010db8000000000000000000000001", true, "[2001:DB8:0:0:0:0:0:1]:3478"},
        {"00010d9620010db8000000000000000000000001", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const bytes value = from_hex(c.value);
        byte_array holder(value.data(), static_cast<int32_t>(value.size()));
        zel::network::address out;
        out.port = 7;
        EXPECT_EQ(stun::parse_address_attribute(out, holder, 0, holder.size()), c.ok);
        if (c.ok)
            EXPECT_EQ(out.to_string(), c.text);
        else
            EXPECT_EQ(out.port, 7);
    }
}

TEST(StunEditor, FindMessageIntegrity) {
    std::array<unsigned char, 20> untouched;
    untouched.fill(0xEE);
    struct mi_case {
        const char* area;
        bool found;
    } cases[] = {
        {"", false},
        {"0006000161000000", false},
        {"00060005616263646500000000080014000102030405060708090a0b0c0d0e0f10111213", true},
        {"0008001000000000000000000000000000000000"
         "00080014000102030405060708090a0b0c0d0e0f10111213",
         false},
        {"00060050", false},  // a length pointing past the area
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.area);
        const bytes b = from_hex(c.area);
        byte_array area(b.data(), static_cast<int32_t>(b.size()));
        std::array<unsigned char, 20> buffer = untouched;
        EXPECT_EQ(stun::find_message_integrity(area, buffer), c.found);
        if (c.found)
            EXPECT_EQ(to_hex({buffer.data(), 20}), "000102030405060708090a0b0c0d0e0f10111213");
        else
            EXPECT_EQ(buffer, untouched);
    }
}

TEST(StunEditor, SetMessageIntegrityAndFingerprintReplaceTheirValues) {
    byte_array area;
    std::array<unsigned char, 20> mi{};
    mi[0] = 1;
    stun::set_message_integrity(area, mi);
    stun::set_fingerprint(area, 7);
    mi[0] = 2;
    stun::set_message_integrity(area, mi);
    stun::set_fingerprint(area, 9);
    EXPECT_EQ(to_hex(area),
              "00080014020000000000000000000000000000000000000080280004"
              "00000009");
}

// ---- python3-aioice as oracle -------------------------------------------------------------------------------

bool have_aioice() { return std::system("/usr/bin/python3 -c 'import aioice.stun' >/dev/null 2>&1") == 0; }

const char* const aioice_reader = R"(
import sys
from aioice import stun
for line in sys.argv[2:]:
    try:
        m = stun.parse_message(bytes.fromhex(line), integrity_key=sys.argv[1].encode())
    except ValueError as e:
        print(e)
        sys.exit(1)
    items = []
    for name, value in m.attributes.items():
        if isinstance(value, bytes): value = value.hex()
        items.append('%s=%s' % (name, value))
    print(m.message_method.name, m.message_class.name, ' '.join(items))
)";

const char* const aioice_writer = R"(
import sys
from aioice import stun
m = stun.Message(stun.Method.BINDING, stun.Class.REQUEST, transaction_id=bytes(range(12)))
m.attributes['USERNAME'] = 'abcd:efgh'
m.attributes['PRIORITY'] = 0x6e0001ff
m.attributes['ICE-CONTROLLED'] = 0x932ff9b151263b36
m.attributes['XOR-MAPPED-ADDRESS'] = ('2001:db8::1', 40000)
m.add_message_integrity(sys.argv[1].encode())
print(bytes(m).hex())
e = stun.Message(stun.Method.ALLOCATE, stun.Class.ERROR, transaction_id=bytes(12))
e.attributes['ERROR-CODE'] = (401, 'Unauthorized')
e.attributes['REALM'] = 'test.local'
e.add_message_integrity(sys.argv[1].encode())
print(bytes(e).hex())
)";

TEST(StunAioice, AcceptsWhatWeSerialize) {
    if (!have_aioice()) GTEST_SKIP() << "python3-aioice missing";
    zel::test::temp_folder dir;
    std::vector<std::string> args = {"secretpassword"};
    {
        stun::message m;
        m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        set_text(m.attributes, type::username, "abcd:efg");
        stun::set_attribute(m.attributes, type::priority,
                            [&](stun::attribute_slot s) { stun::write_uint32(m.attributes, s, 1853817343); });
        stun::set_attribute(m.attributes, type::ice_controlling, [&](stun::attribute_slot s) {
            stun::write_uint64(m.attributes, s, 0x0102030405060708ull);
        });
        stun::set_attribute(m.attributes, type::use_candidate, [](stun::attribute_slot) {});
        args.push_back(to_hex(serialized(m, "secretpassword", true)));
    }
    {
        stun::message m;
        m.message_class = stun::message_class::success;
        zel::network::address a;
        a.ipv4.value = 0xC0000201;
        a.port = 32853;
        stun::xor_address(a, m.cookie_and_id());
        stun::set_attribute(m.attributes, type::xor_mapped_address,
                            [&](stun::attribute_slot s) { stun::write_address_attribute(m.attributes, s, a); });
        set_text(m.attributes, type::software, "zel");
        args.push_back(to_hex(serialized(m, "secretpassword", true)));
    }
    {
        stun::message m;
        m.message_class = stun::message_class::error;
        m.method = stun::method::allocate;
        stun::set_attribute(m.attributes, type::error_code, [&](stun::attribute_slot s) {
            stun::write_error_code(m.attributes, s, stun::error_code{4, 38, "Stale Nonce"});
        });
        set_text(m.attributes, type::nonce, "abcdefg");
        args.push_back(to_hex(serialized(m, "secretpassword", true)));
    }
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, aioice_reader, args, &printed), 0) << printed;
    EXPECT_EQ(printed,
              "BINDING REQUEST USERNAME=abcd:efg PRIORITY=1853817343 ICE-CONTROLLING=72623859790382856 "
              "USE-CANDIDATE=None MESSAGE-INTEGRITY=" +
                  args[1].substr(args[1].size() - 56, 40) +
                  " FINGERPRINT=" + std::to_string(std::stoul(args[1].substr(args[1].size() - 8), nullptr, 16)) +
                  "\n"
                  "BINDING RESPONSE XOR-MAPPED-ADDRESS=('192.0.2.1', 32853) SOFTWARE=zel MESSAGE-INTEGRITY=" +
                  args[2].substr(args[2].size() - 56, 40) +
                  " FINGERPRINT=" + std::to_string(std::stoul(args[2].substr(args[2].size() - 8), nullptr, 16)) +
                  "\n"
                  "ALLOCATE ERROR ERROR-CODE=(438, 'Stale Nonce') NONCE=" +
                  to_hex(text_bytes("abcdefg")) + " MESSAGE-INTEGRITY=" + args[3].substr(args[3].size() - 56, 40) +
                  " FINGERPRINT=" + std::to_string(std::stoul(args[3].substr(args[3].size() - 8), nullptr, 16)) + "\n");

    // A wrong key is refused by the oracle.
    args[0] = "otherpassword";
    args.resize(2);
    EXPECT_NE(zel::test::run_python(dir, aioice_reader, args, nullptr), 0);
}

TEST(StunAioice, WeCheckWhatItWrites) {
    if (!have_aioice()) GTEST_SKIP() << "python3-aioice missing";
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, aioice_writer, {"secretpassword"}, &printed), 0);
    std::vector<bytes> messages;
    for (size_t start = 0, end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
        messages.push_back(from_hex(printed.substr(start, end - start)));
    ASSERT_EQ(messages.size(), 2u);

    stun::message m;
    byte_array input;
    ASSERT_TRUE(parse(m, input, messages[0]));
    EXPECT_EQ(stun::message::check_integrity_short_term(m, input, "secretpassword"), stun::integrity_check::matches);
    EXPECT_EQ(
        m.to_string(),
        "Request Binding; Id: 000102030405060708090A0B {username: abcd:efgh; ice::priority: 1845494271; "
        "ice::controlled: 10605970187446795062; xor_mapped_address: "
        "[113:A9FA:1:203:405:607:809:A0A]:48466=xor([2001:DB8:0:0:0:0:0:1]:40000); message_integrity: " +
            [&] {
                std::string h = to_hex({messages[0].data() + messages[0].size() - 28, 20});
                for (char& c : h) c = static_cast<char>(std::toupper(c));
                return h;
            }() +
            "; fingerprint: " +
            std::to_string(zel::bytes::load_be(view(messages[0]), static_cast<int32_t>(messages[0].size()) - 4, 4)) +
            "}");

    ASSERT_TRUE(parse(m, input, messages[1]));
    EXPECT_EQ(m.message_class, stun::message_class::error);
    EXPECT_EQ(m.method, stun::method::allocate);
    EXPECT_EQ(stun::message::check_integrity_long_term(m, input, "test.local", "u", "secretpassword"),
              stun::integrity_check::matches);
    stun::error_code e;
    ASSERT_TRUE(stun::read_error_code(m.attributes, stun::find_attribute(m.attributes, type::error_code), e));
    EXPECT_EQ(e.error_class * 100 + e.number, 401);
    EXPECT_EQ(e.reason, "Unauthorized");
}

}  // namespace
