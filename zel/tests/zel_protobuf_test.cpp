#include "zel_protobuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/crypto_test_support.h"

using namespace zel_test;
using namespace zel::protobuf;

namespace {

#include "data/protobuf_vectors.inc"

bytes_view view_of(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }
std::string hex_of(bytes_view v) { return to_hex(v.data(), static_cast<size_t>(v.size())); }
std::string hex_of(const zel::array<unsigned char>& a) { return hex_of(bytes_view(a)); }

struct field {
    uint64_t number;
    int32_t wire_type;
    std::string value;
    bool operator==(const field&) const = default;
};

std::vector<field> all_fields(bytes_view message) {
    std::vector<field> fields;
    while (!message.empty()) {
        field f;
        bytes_view value;
        if (!read_field(f.number, f.wire_type, value, message, &message)) break;
        f.value = hex_of(value);
        fields.push_back(f);
    }
    return fields;
}

std::vector<std::string> repeated(uint64_t number, bytes_view message, bool& result, int stop_after = -1) {
    std::vector<std::string> seen;
    auto f = [&](bytes_view v) {
        seen.push_back(hex_of(v));
        return static_cast<int>(seen.size()) != stop_after;
    };
    hidden::function_consumer<decltype(f)> c(f);
    result = consume_repeated(c, number, message);
    return seen;
}

}  // namespace

TEST(Protobuf, WritesVarintsAndLengthDelimitedFields) {
    const struct {
        uint64_t value;
        const char* hex;
    } varints[] = {{0, "00"}, {1, "01"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {~0ull, "ffffffffffffffffff01"}};
    for (const auto& v : varints) {
        zel::array<unsigned char> out;
        append_varint(out, v.value);
        EXPECT_EQ(hex_of(out), v.hex) << v.value;
    }
    zel::array<unsigned char> out;
    const unsigned char ab[] = {0x61, 0x62};
    append_bytes_field(out, 1, bytes_view(ab, 2));
    EXPECT_EQ(hex_of(out), "0a026162");
    out.clear();
    append_bytes_field(out, 16, bytes_view());
    EXPECT_EQ(hex_of(out), "820100");
}

TEST(Protobuf, WriterProducesWhatProtocEncodes) {
    // Record key: "\001\002\003" entries { data: "ab" name: "x" } entries { name: "yz" } tags: "a"
    // tags: "bc" far: "Z"
    auto text = [](const char* s) { return bytes_view(reinterpret_cast<const unsigned char*>(s), int32_t(strlen(s))); };
    zel::array<unsigned char> first, second, record;
    append_bytes_field(first, 1, text("ab"));
    append_bytes_field(first, 2, text("x"));
    append_bytes_field(second, 2, text("yz"));
    append_bytes_field(record, 3, text("\x01\x02\x03"));
    append_bytes_field(record, 4, first);
    append_bytes_field(record, 4, second);
    append_bytes_field(record, 16, text("a"));
    append_bytes_field(record, 16, text("bc"));
    append_bytes_field(record, 100000, text("Z"));
    EXPECT_EQ(hex_of(record), protoc_length_delimited);
}

TEST(Protobuf, ReadsVarints) {
    const struct {
        const char* hex;
        bool ok;
        uint64_t value;
        int32_t left;
    } cases[] = {
        {"ac02", true, 300, 0},
        {"ac02ff", true, 300, 1},
        {"ff", false, 0, 1},
        {"", false, 0, 0},
        {"ffffffffffffffffff01", true, ~0ull, 0},
        {"ffffffffffffffffff02", false, 0, 10},
        {"ffffffffffffffffff7f", false, 0, 10},
        {"808000", true, 0, 0},
        {"8080808080808080808080808000", true, 0, 0},  // zero groups beyond bit 63
        {"8180808080808080808000", true, 1, 0},
    };
    for (const auto& c : cases) {
        const bytes b = from_hex(c.hex);
        bytes_view v = view_of(b);
        uint64_t value = 99;
        EXPECT_EQ(read_varint(value, v), c.ok) << c.hex;
        EXPECT_EQ(value, c.ok ? c.value : 99) << c.hex;
        EXPECT_EQ(v.size(), c.left) << c.hex;
    }
}

TEST(Protobuf, ReadsFieldsOfTheFourWireTypesAndRejectsTheRest) {
    const struct {
        const char* hex;
        bool ok;
        field expected;
        int32_t rest;
    } cases[] = {
        {"0d01020304", true, {1, 5, "01020304"}, 0},
        {"0d0102", false, {}, 0},
        {"0b", false, {}, 0},                   // group start
        {"0c", false, {}, 0},                   // group end
        {"0e00", false, {}, 0},                 // wire type 6
        {"0f00", false, {}, 0},                 // wire type 7
        {"08ac0210", true, {1, 0, "ac02"}, 1},  // a varint's value is its bytes
        {"08ac", false, {}, 0},
        {"09010203040506070809", true, {1, 1, "0102030405060708"}, 1},
        {"0901020304050607", false, {}, 0},
        {"120341424344", true, {2, 2, "414243"}, 1},
        {"1204414243", false, {}, 0},                // length beyond the data
        {"12ffffffffffffffffff0141", false, {}, 0},  // huge length
        {"1200", true, {2, 2, ""}, 0},
        {"82ea30015a", true, {100000, 2, "5a"}, 0},
        {"ff", false, {}, 0},
    };
    for (const auto& c : cases) {
        const bytes b = from_hex(c.hex);
        field f{7, 7, ""};
        bytes_view value, rest;
        const bool ok = read_field(f.number, f.wire_type, value, view_of(b), &rest);
        EXPECT_EQ(ok, c.ok) << c.hex;
        if (!ok) continue;
        f.value = hex_of(value);
        EXPECT_EQ(f, c.expected) << c.hex;
        EXPECT_EQ(rest.size(), c.rest) << c.hex;
    }
}

TEST(Protobuf, ReadsEveryFieldOfAProtocMessage) {
    // Record id: 300 stamp: 0x0102030405060708 key: "\001\002\003" flags: 7 delta: -5
    // entries { data: "ab" name: "x" } entries { data: "" name: "yz" } tags: "a" tags: "bc" far: "Z"
    const bytes message = from_hex(protoc_all_kinds);
    const std::vector<field> expected = {
        {1, 0, "ac02"},
        {2, 1, "0807060504030201"},
        {3, 2, "010203"},
        {4, 2,
         "0a0261621201"
         "78"},
        {4, 2, "1202797a"},
        {5, 5, "07000000"},
        {16, 2, "61"},
        {16, 2, "6263"},
        {20, 0, "09"},
        {100000, 2, "5a"},
    };
    EXPECT_EQ(all_fields(view_of(message)), expected);

    bytes_view v;
    ASSERT_TRUE(find_bytes_field(v, 3, view_of(message)));
    EXPECT_EQ(hex_of(v), "010203");
    ASSERT_TRUE(find_bytes_field(v, 4, view_of(message)));  // the last occurrence wins
    EXPECT_EQ(hex_of(v), "1202797a");
    bytes_view name;
    ASSERT_TRUE(find_bytes_field(name, 2, v));
    EXPECT_EQ(hex_of(name), "797a");
    EXPECT_FALSE(find_bytes_field(v, 1, view_of(message)));  // a varint field
    EXPECT_FALSE(find_bytes_field(v, 6, view_of(message)));  // absent

    bool result;
    EXPECT_EQ(repeated(16, view_of(message), result), (std::vector<std::string>{"61", "6263"}));
    EXPECT_TRUE(result);
    EXPECT_EQ(repeated(4, view_of(message), result).size(), 2u);
    EXPECT_TRUE(result);
    EXPECT_EQ(repeated(4, view_of(message), result, 1).size(), 1u);  // the consumer stops the walk
    EXPECT_FALSE(result);
    EXPECT_EQ(repeated(5, view_of(message), result).size(), 0u);  // fixed 32-bit field
    EXPECT_FALSE(result);
    EXPECT_TRUE(repeated(9, view_of(message), result).empty());
    EXPECT_TRUE(result);
}

TEST(Protobuf, FindingRequiredAndOptionalFields) {
    const struct {
        const char* message;
        uint64_t number;
        bool required, optional;
        const char* value;  // the value after a successful lookup; "untouched" leaves the sentinel
    } cases[] = {
        {"120141120142", 2, true, true, "42"},
        {"1005", 2, false, false, "untouched"},
        {"", 2, false, true, "untouched"},
        {"120141", 3, false, true, "untouched"},
        {"ff", 2, false, true, "untouched"},           // first field unreadable
        {"120141ff", 2, true, true, "41"},             // data after a bad field is ignored
        {"1201411005", 2, false, false, "untouched"},  // a later wrong wire type fails at once
        {"120141120542", 2, true, true, "41"},         // truncated second occurrence ends the walk
    };
    const unsigned char sentinel_bytes[] = {0xEE};
    for (const auto& c : cases) {
        const bytes m = from_hex(c.message);
        bytes_view required(sentinel_bytes, 1), optional(sentinel_bytes, 1);
        EXPECT_EQ(find_bytes_field(required, c.number, view_of(m)), c.required) << c.message;
        EXPECT_EQ(find_optional_bytes_field(optional, c.number, view_of(m)), c.optional) << c.message;
        const std::string expected = std::string(c.value) == "untouched" ? "ee" : c.value;
        EXPECT_EQ(hex_of(optional), c.optional ? expected : "ee") << c.message;
        EXPECT_EQ(hex_of(required), c.required ? expected : "ee") << c.message;
    }
}
