#include "zel_asn1_text.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"
#include "zel_unicode.h"
#include "zel_xml_tree.h"

using namespace zel_test;
using namespace zel::asn1;

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }
bytes_view view_of(const bytes& b) { return bytes_view(b.data(), static_cast<int32_t>(b.size())); }

struct decoded {
    int32_t errors;
    std::string text_hex;  // UTF-8 bytes appended behind "x"
};

template <typename Decode>
decoded run(const char* input_hex, Decode decode) {
    const bytes input = from_hex(input_hex);
    zel::string out("x");
    const int32_t errors = decode(out, view_of(input));
    const std::string text = str(out);
    return {errors, to_hex(reinterpret_cast<const unsigned char*>(text.data()) + 1, text.size() - 1)};
}

}  // namespace

TEST(Asn1Text, ObjectIdentifiersAsDottedNumbers) {
    const struct {
        std::vector<uint32_t> arcs;
        const char* text;
    } cases[] = {{{1, 2, 840, 113549}, "1.2.840.113549"}, {{5}, "5"}, {{2, 0xFFFFFFFF}, "2.4294967295"}, {{}, ""}};
    for (const auto& c : cases) {
        zel::string out("oid ");
        append_oid_text(out, zel::array_const_ref<uint32_t>(c.arcs.data(), static_cast<int32_t>(c.arcs.size())));
        EXPECT_EQ(str(out), std::string("oid ") + c.text);
    }
}

TEST(Asn1Text, PrintableStringsKeepTheirRepertoireAndCountTheRest) {
    const struct {
        const char* input;
        uint32_t replacement;
        int32_t errors;
        const char* output_hex;
    } cases[] = {
        {"48656c6c6f20576f726c643f", 0xFFFD, 0, "48656c6c6f20576f726c643f"},  // Hello World?
        {"615f62", 0xFFFD, 1, "61efbfbd62"},                                  // a_b: '_' is not a member
        {"2728292b2c2d2e2f3a3d", 0xFFFD, 0, "2728292b2c2d2e2f3a3d"},
        {"4041c3a9", '?', 3, "3f413f3f"},  // @ and UTF-8 bytes
        {"21", 0x200000, 1, "efbfbd"},     // replacement beyond UTF-8
        {"", 0xFFFD, 0, ""},
    };
    for (const auto& c : cases) {
        const decoded d = run(
            c.input, [&](zel::string& out, bytes_view b) { return append_printable_string(out, b, c.replacement); });
        EXPECT_EQ(d.errors, c.errors) << c.input;
        EXPECT_EQ(d.text_hex, c.output_hex) << c.input;
    }
}

TEST(Asn1Text, BmpAndUniversalStringsByTheirByteOrderMarks) {
    // é € U+1F600 in UTF-8 (from Python's codecs): c3a9 e282ac f09f9880.
    const struct {
        const char* input;
        int32_t errors;
        const char* output_hex;
    } bmp[] = {
        {"00410042", 0, "4142"},
        {"fffe4100", 0, "41"},
        {"feff0041", 0, "41"},
        {"41", undecodable, ""},
        {"", 0, ""},
        {"00e920acd83dde00", 0, "c3a9e282acf09f9880"},
        {"fffee900ac203dd800de", 0, "c3a9e282acf09f9880"},
        {"d83d0041", 1, "efbfbd41"},  // a high surrogate without its low half
    };
    for (const auto& c : bmp) {
        const decoded d =
            run(c.input, [](zel::string& out, bytes_view b) { return append_bmp_string(out, b, 0xFFFD); });
        EXPECT_EQ(d.errors, c.errors) << c.input;
        EXPECT_EQ(d.text_hex, c.output_hex) << c.input;
    }
    const struct {
        const char* input;
        int32_t errors;
        const char* output_hex;
    } universal[] = {
        {"00000041", 0, "41"},
        {"fffe000041000000", 0, "41"},
        {"0000feff00000041", 0, "41"},
        {"000000", undecodable, ""},
        {"", 0, ""},
        {"000000e9000020ac0001f600", 0, "c3a9e282acf09f9880"},
        {"ffffffff00000041", 1, "efbfbd41"},  // beyond what UTF-8 holds
    };
    for (const auto& c : universal) {
        const decoded d = run(c.input, [](zel::string& out, bytes_view b) { return append_universal_string(out, b); });
        EXPECT_EQ(d.errors, c.errors) << c.input;
        EXPECT_EQ(d.text_hex, c.output_hex) << c.input;
    }
}

TEST(Asn1Text, TeletexStringsReplaceWhatT61DefinesOtherwiseAndStopAtShifts) {
    const struct {
        const char* input;
        int32_t errors;
        const char* output_hex;
    } cases[] = {
        {"4142433a20", 0, "4142433a20"},
        {"40", 1, "3f"},
        {"5b5c5d5e605f", 5, "3f3f3f3f3f5f"},
        {"7b7e7f", 2, "3f3f7f"},
        {"1c1f1d", 3, "3f3f3f"},
        {"c1", 1, "3f"},
        {"41421b43", undecodable, "4142"},  // escape: what came before stays
        {"0e", undecodable, ""},
        {"410f", undecodable, "41"},
    };
    for (const auto& c : cases) {
        const decoded d =
            run(c.input, [](zel::string& out, bytes_view b) { return append_teletex_string(out, b, '?'); });
        EXPECT_EQ(d.errors, c.errors) << c.input;
        EXPECT_EQ(d.text_hex, c.output_hex) << c.input;
    }
}

TEST(Asn1Text, AppendCodePointFallsBackToTheReplacementCharacter) {
    zel::string out;
    EXPECT_TRUE(zel::utf8::append_code_point(out, 0x41));
    EXPECT_TRUE(zel::utf8::append_code_point(out, 0x1FFFFF));
    EXPECT_FALSE(zel::utf8::append_code_point(out, 0x200000));
    EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(out.data()), static_cast<size_t>(out.size())),
              "41f7bfbfbfefbfbd");
}

TEST(Asn1Text, BitStringsBecomeXmlNodes) {
    zel::xml::tree node;
    node.attributes.find_or_insert("Before").set_value_int(1);
    node.data = zel::stable_array<char>::intern("old");
    bit_string bits;
    bits.unused_bits = 3;
    const unsigned char b[] = {0x0A, 0xFF};
    bits.bytes = zel::byte_block(bytes_view(b, 2));
    bit_string_to_xml(bits, node);
    EXPECT_EQ(str(node.data), "0AFF");
    ASSERT_EQ(node.attributes.size(), 2);
    const zel::stable_array_pair* padding = node.attributes.find("PaddingBitCount");
    ASSERT_NE(padding, nullptr);
    EXPECT_EQ(str(padding->value), "3");
    // Again: the attribute keeps its place and takes the new value.
    bits.unused_bits = 0;
    bits.bytes = zel::byte_block();
    bit_string_to_xml(bits, node);
    EXPECT_EQ(str(node.data), "");
    EXPECT_EQ(node.attributes.size(), 2);
    EXPECT_EQ(str(node.attributes.find("PaddingBitCount")->value), "0");
}

TEST(Asn1Text, EnteringAnOptionalExplicitlyTaggedElement) {
    const uint32_t tag1 = 0xA0000001;  // [1], constructed
    const struct {
        const char* der;
        bool ok;
        bool entered;
        const char* out_hex;  // the view behind the length when entered
    } cases[] = {
        {"", true, false, ""},
        {"a1030201050500", true, true, "0201050500"},  // content and what follows
        {"a003020105", true, false, ""},               // another tag: absent
        {"a1", false, false, ""},                      // no length
        {"a105020105", false, false, ""},              // length beyond the data
        {"a18400000004020105", false, false, ""},      // long form beyond the data as well
        {"a181030201050000", true, true, "0201050000"},
        {"bf", false, false, ""},  // truncated identifier
    };
    for (const auto& c : cases) {
        const bytes der = from_hex(c.der);
        bytes_view in = view_of(der);
        const unsigned char sentinel[] = {0xEE};
        bytes_view out(sentinel, 1);
        EXPECT_EQ(enter_optional(tag1, &in, &out), c.ok) << c.der;
        if (c.entered) {
            EXPECT_EQ(to_hex(out.data(), static_cast<size_t>(out.size())), c.out_hex) << c.der;
        } else {
            EXPECT_EQ(out.data(), sentinel) << c.der;
        }
    }
    // Without an out view only the result counts.
    const bytes der = from_hex("a1020500");
    bytes_view in = view_of(der);
    EXPECT_TRUE(enter_optional(tag1, &in, nullptr));
}
