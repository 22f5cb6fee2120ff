#include "zel_json_bson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"
#include "zel_nesting_limit.h"

namespace {

using zel::byte_array;
using zel::json::dict;
using zel::json::from_bson;
using zel::json::object;
using zel::json::to_bson;

byte_array from_hex(const std::string& hex) {
    byte_array out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const byte_array& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

object int_value(int64_t n) {
    object v;
    v.set_int64(n);
    return v;
}
object text_value(const std::string& s) {
    object v;
    v.emplace_string().assign(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
    return v;
}

// Documents written by Python's bson module (pymongo), keys in sorted order.
// {'arr': [True, None, 's', 1.5, 4294967296, -5, -2147483648, 2147483648],
//  'd': {'x': 'y', 'z': {}}, 'nul': 'a\x00b', 't': 'h\u00e9llo \U0001F600'}
const char* const mixed_document =
    "87000000046172720044000000083000010a3100023200020000007300013300000000000000f83f1234000000000001000000103500fbff"
    "ffff1036000000008012370000000080000000000003640016000000027800020000007900037a00050000000000026e756c000400000061"
    "0062000274000c00000068c3a96c6c6f20f09f98800000";
// {'id': ObjectId('0123456789abcdef01234567'), 'when': 1969-12-31T23:59:58.5Z (-1500 ms), 'i64': Int64(7)}
const char* const id_and_date_document =
    "30000000076964000123456789abcdef01234567097768656e0024faffffffffffff1269363400070000000000000000";

object mixed_value() {
    object v;
    dict& d = v.emplace_dict();
    object list;
    auto& items = list.emplace_array();
    items.emplace_back().emplace_bool() = true;
    items.emplace_back();
    items.push_back(text_value("s"));
    items.emplace_back().set_double(1.5);
    for (int64_t n : {int64_t{4294967296}, int64_t{-5}, int64_t{INT32_MIN}, int64_t{2147483648}})
        items.push_back(int_value(n));
    d.insert_or_assign("arr", list);
    object inner;
    inner.emplace_dict().insert_or_assign("x", text_value("y"));
    inner.dict_value().insert_or_assign("z", object()).find("z")->emplace_dict();
    d.insert_or_assign("d", inner);
    d.insert_or_assign("nul", text_value(std::string("a\0b", 3)));
    d.insert_or_assign("t", text_value("h\xC3\xA9llo \xF0\x9F\x98\x80"));
    return v;
}

TEST(JsonBson, WritesTheBytesOfTheReferenceEncoder) {
    byte_array out;
    object empty;
    empty.emplace_dict();
    ASSERT_TRUE(to_bson(out, empty));
    EXPECT_EQ(to_hex(out), "0500000000");
    out.clear();
    object one;
    one.emplace_dict().insert_or_assign("a", int_value(1));
    ASSERT_TRUE(to_bson(out, one));
    EXPECT_EQ(to_hex(out), "0c0000001061000100000000");
    out.clear();
    ASSERT_TRUE(to_bson(out, mixed_value()));
    EXPECT_EQ(to_hex(out), mixed_document);
}

TEST(JsonBson, ReadsWhatItWritesAndTheReferenceDocuments) {
    object read;
    ASSERT_TRUE(from_bson(from_hex(mixed_document), read));
    EXPECT_TRUE(read == mixed_value());

    ASSERT_TRUE(from_bson(from_hex(id_and_date_document), read));
    const dict& d = read.dict_value();
    EXPECT_EQ(d.find("id")->string_value(), "0123456789ABCDEF01234567");
    EXPECT_EQ(d.find("when")->int_value(), -1);
    EXPECT_EQ(d.find("i64")->int_value(), 7);

    // Reading starts from an empty dictionary.
    object target = mixed_value();
    ASSERT_TRUE(from_bson(from_hex("0500000000"), target));
    EXPECT_TRUE(target.dict_value().empty());
}

TEST(JsonBson, OnlyDictionariesAreWrittenAndKeysWithNulAreRefused) {
    byte_array out;
    out.push_back(0xEE);
    object list;
    list.emplace_array();
    EXPECT_FALSE(to_bson(out, list));
    EXPECT_FALSE(to_bson(out, int_value(1)));
    object bad;
    bad.emplace_dict().insert_or_assign("ok", object());
    bad.dict_value().find("ok")->emplace_dict().insert_or_assign(zel::array_const_ref<char>("a\0b", 3), int_value(1));
    EXPECT_FALSE(to_bson(out, bad));
    EXPECT_EQ(to_hex(out), "ee");
}

TEST(JsonBson, RepeatedKeysKeepTheirPlaceAndTakeTheLaterValue) {
    // {b: 1, a: 2, b: 3} as written by hand.
    const byte_array doc = from_hex(
        "1a000000"
        "106200"
        "01000000"
        "106100"
        "02000000"
        "106200"
        "03000000"
        "00");
    object read;
    ASSERT_TRUE(from_bson(doc, read));
    const dict& d = read.dict_value();
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[0].key, "a");
    EXPECT_EQ(d[1].value.int_value(), 3);
}

struct bad_document {
    const char* name;
    std::string hex;
};

TEST(JsonBson, MalformedDocumentsFail) {
    const bad_document cases[] = {
        {"shorter than the size field", "050000"},
        {"size below five", "0400000000"},
        {"size beyond the bytes", "0600000000"},
        {"terminator not zero", "0500000001"},
        {"key without its zero", "07000000106100"},
        {"int32 cut short", "0a000000106100010000"},
        {"double cut short",
         "0e000000"
         "01"
         "6100"
         "000000000000"
         "00"},
        {"string length zero", "0f0000000261000000000000000000"},
        {"string length beyond the document", "0e00000002610010000000410000"},
        {"string without its zero",
         "0e000000026100020000004141"
         "00"},
        {"embedded document beyond its parent",
         "0d000000036100060000000000"
         "00"},
        {"unknown element type (binary)",
         "0f000000"
         "056200"
         "01000000"
         "00"
         "41"
         "00"},
        {"unknown type at the end", "08000000ff610000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        object read;
        EXPECT_FALSE(from_bson(from_hex(c.hex), read));
    }
}

TEST(JsonBson, AnUnknownTypeFailsAndKeepsWhatWasReadBefore) {
    // {a: 1, b: binary(1 byte), c: 2}
    const byte_array doc = from_hex(
        "1c000000"
        "106100"
        "01000000"
        "056200"
        "01000000"
        "00"
        "41"
        "106300"
        "02000000"
        "00");
    object read;
    EXPECT_FALSE(from_bson(doc, read));
    ASSERT_EQ(read.dict_value().size(), 1);
    EXPECT_EQ(read.dict_value()[0].key, "a");
}

TEST(JsonBson, NestingDeeperThanTheLimitFails) {
    auto nested = [](int32_t depth) {
        object v;
        v.emplace_dict();
        object* at = &v;
        for (int32_t i = 1; i < depth; ++i) {
            dict& d = at->dict_value();
            d.insert_or_assign("k", object());
            at = d.find("k");
            at->emplace_dict();
        }
        return v;
    };
    byte_array within;
    ASSERT_TRUE(to_bson(within, nested(zel::max_nesting_depth)));
    object read;
    EXPECT_TRUE(from_bson(within, read));
    byte_array beyond;
    ASSERT_TRUE(to_bson(beyond, nested(zel::max_nesting_depth + 1)));
    EXPECT_FALSE(from_bson(beyond, read));
}

TEST(JsonBsonFile, WritesDictionariesAndLeavesTheFileForAnythingElse) {
    zel::test::temp_folder folder;
    const std::string name = folder / "store.bson";
    const zel::array_const_ref<char> path(name.data(), static_cast<int32_t>(name.size()));
    ASSERT_TRUE(zel::json::write_bson_file(path, mixed_value()));
    object read;
    ASSERT_TRUE(zel::json::read_bson_file(path, read));
    EXPECT_TRUE(read == mixed_value());

    object list;
    list.emplace_array();
    EXPECT_FALSE(zel::json::write_bson_file(path, list));
    EXPECT_FALSE(zel::json::write_bson_file(path, int_value(1)));
    byte_array kept;
    for (char c : zel::test::read_file(name)) kept.push_back(static_cast<unsigned char>(c));
    EXPECT_EQ(to_hex(kept), mixed_document);

    const std::string missing = folder / "missing.bson";
    EXPECT_FALSE(zel::json::read_bson_file(
        zel::array_const_ref<char>(missing.data(), static_cast<int32_t>(missing.size())), read));
}

}  // namespace
