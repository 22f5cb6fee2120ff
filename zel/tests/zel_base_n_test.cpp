#include "zel_base_n.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/base64_reference.h"
#include "zel_exception.h"

namespace {

using zel::byte_array;
using zel::string;

zel::array_const_ref<unsigned char> bytes_of(std::string_view s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), static_cast<int32_t>(s.size())};
}

std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct vector {
    const char* hex;
    const char* base64;
    const char* base64url;
    const char* base32;
    const char* base32hex;
    const char* base64_lines;
};

const vector python_vectors[] = {
#include "data/base_n_vectors.inc"
};

// RFC 4648 section 10.
const char* const rfc_inputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
const char* const rfc_base64[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
const char* const rfc_base32[] = {"", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
const char* const rfc_base32hex[] = {
    "", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"};

std::string base32(std::string_view data, int variant) {
    char buffer[1024];
    zel::array_const_ref<char> out;
    zel::base32::encode(out, zel::array_ref<char>(buffer, sizeof buffer), bytes_of(data), variant);
    return std::string(out.data(), static_cast<size_t>(out.size()));
}

TEST(Base64, Rfc4648Vectors) {
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(rfc_inputs[i]);
        string out;
        EXPECT_EQ(zel::base64::append_encoded_text(out, rfc_inputs[i], 0), rfc_base64[i]);
        string decoded;
        EXPECT_EQ(zel::base64::append_decoded_text(decoded, rfc_base64[i], 0), int32_t(strlen(rfc_base64[i])));
        EXPECT_EQ(decoded, rfc_inputs[i]);
        EXPECT_TRUE(zel::base64::is_valid(rfc_base64[i], 0));
    }
}

TEST(Base32, Rfc4648Vectors) {
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(rfc_inputs[i]);
        EXPECT_EQ(base32(rfc_inputs[i], 0), rfc_base32[i]);
        EXPECT_EQ(base32(rfc_inputs[i], 1), rfc_base32hex[i]);
    }
}

TEST(BaseN, AgreesWithPython) {
    for (const vector& v : python_vectors) {
        const std::string data = from_hex(v.hex);
        SCOPED_TRACE(v.hex);
        string out = "pre";
        EXPECT_EQ(zel::base64::append_encoded(out, bytes_of(data), 0), std::string("pre") + v.base64);
        out.clear();
        EXPECT_EQ(zel::base64::append_encoded(out, bytes_of(data), 1), v.base64url);
        out.clear();
        EXPECT_EQ(zel::base64::append_encoded_lines(out, bytes_of(data), 76, "\n", 0), v.base64_lines);
        EXPECT_EQ(base32(data, 0), v.base32);
        EXPECT_EQ(base32(data, 1), v.base32hex);

        for (int variant : {0, 1}) {
            const char* text = variant == 0 ? v.base64 : v.base64url;
            byte_array decoded;
            EXPECT_EQ(zel::base64::append_decoded(decoded, text, variant), int32_t(strlen(text)));
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(decoded.data()), size_t(decoded.size())), data);
            EXPECT_TRUE(zel::base64::is_valid(text, variant));
        }
        byte_array decoded;
        EXPECT_EQ(zel::base64::append_decoded(decoded, v.base64_lines, 0), int32_t(strlen(v.base64_lines)))
            << "line breaks are white space";
    }
}

TEST(Base64, VariantsDifferOnlyInTheLastTwoCharacters) {
    const std::string data = "\xFB\xFF\xBF";
    string out;
    EXPECT_EQ(zel::base64::append_encoded(out, bytes_of(data), 0), "+/+/");
    byte_array decoded;
    EXPECT_EQ(zel::base64::append_decoded(decoded, "-_-_", 0), 0) << "URL-safe characters are invalid in variant 0";
    EXPECT_EQ(zel::base64::append_decoded(decoded, "+/+/", 1), 0);
    EXPECT_FALSE(zel::base64::is_valid("-_-_", 0));
    EXPECT_FALSE(zel::base64::is_valid("+/+/", 1));
}

TEST(Base64, OtherOutputTypes) {
    const std::string data = "abcd";
    byte_array bytes = {1};
    zel::base64::append_encoded_bytes(bytes, bytes_of(data), 0);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())),
              std::string_view("\x01YWJjZA==", 9));

    zel::wstring wide = u"x";
    zel::base64::append_encoded_wide(wide, bytes_of(data), 1);
    EXPECT_EQ(std::u16string_view(wide), u"xYWJjZA==");
    zel::base64::append_encoded_wide(wide, byte_array{0xFB, 0xFF}, 1);
    EXPECT_EQ(std::u16string_view(wide), u"xYWJjZA==-_8=");
}

TEST(Base64, EncodeToStableSharesEqualTexts) {
    zel::stable_array<char> first = zel::stable_array<char>::intern("old");
    zel::base64::encode_to_stable(first, bytes_of("interned base64 text"), 0);
    EXPECT_EQ(first, "aW50ZXJuZWQgYmFzZTY0IHRleHQ=");
    zel::stable_array<char> second;
    zel::base64::encode_to_stable(second, bytes_of("interned base64 text"), 0);
    EXPECT_TRUE(second.same_buffer(first)) << "the pooled text is reused";
    zel::base64::encode_to_stable(second, bytes_of(""), 1);
    EXPECT_TRUE(second.empty());
}

TEST(Base64, LineBreaksNeverEndTheOutput) {
    struct {
        std::string_view data;
        int32_t line;
        const char* expected;
    } cases[] = {
        {"abcdef", 4, "YWJj\r\nZGVm"},
        {"abcdefg", 4, "YWJj\r\nZGVm\r\nZw=="},
        {"abcdefg", 5, "YWJjZ\r\nGVmZw\r\n=="},
        {"abcdefg", 3, "YWJ\r\njZG\r\nVmZ\r\nw=="},
        {"abc", 4, "YWJj"},
        {"abc", 1, "Y\r\nW\r\nJ\r\nj"},
        {"", 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        string out;
        EXPECT_EQ(zel::base64::append_encoded_lines(out, bytes_of(c.data), c.line, "\r\n", 0), c.expected);
        EXPECT_EQ(out.capacity(), out.size()) << "grows by exactly the encoded length with separators";
    }
}

TEST(Base64, DecodingStopsAtTheFirstInvalidCharacter) {
    struct {
        const char* text;
        int32_t consumed;
        std::string_view bytes;
    } cases[] = {
        {"YWJj", 4, "abc"},
        {"YW Jj", 5, "abc"},
        {"YQ", 2, "a"},
        {"YQ==", 4, "a"},
        {"YQ=x", 3, "a"},
        {"Y", 0, ""},
        {"YWJj!!!!", 4, "abc"},
        {"YWJjY", 4, "abc"},
        {"  YWJj  ", 8, "abc"},
        {"   ", 3, ""},
        {"", 0, ""},
        {"YWI", 3, "ab"},
        {"YWI=", 4, "ab"},
        {"YWI=YWJj", 4, "ab"},
        {"Y\tW\nJ\rj\v", 8, "abc"},
        {"YQ= =  ", 7, "a"},
        {"YWJj\x80", 4, "abc"},
        {"YR==", 4, "a"},
        {"=YWJ", 0, ""},
        {"Y=", 0, ""},
        {"YWJjYW!j", 4, "abc"},
        {"YWJjYWJ!", 4, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        byte_array out = {'>'};
        EXPECT_EQ(zel::base64::append_decoded(out, c.text, 0), c.consumed);
        ASSERT_GE(out.size(), 1);
        EXPECT_EQ(out[0], '>');
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()) + 1, size_t(out.size()) - 1),
                  std::string_view(c.bytes));
    }
}

// Every decoded byte and the count of consumed characters agree with the one-character-at-a-time decoder,
// for both variants and both output types, after bytes already in the output.
void expect_decodes_as_reference(std::string_view text_view) {
    const zel::array_const_ref<char> text(text_view.data(), static_cast<int32_t>(text_view.size()));
    for (int variant : {0, 1}) {
        std::string expected = ">";
        const int32_t consumed = zel_test::reference_base64_decode(expected, text, variant);
        byte_array bytes = {'>'};
        ASSERT_EQ(zel::base64::append_decoded(bytes, text, variant), consumed) << "variant " << variant;
        ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), size_t(bytes.size())), expected);
        string chars = ">";
        ASSERT_EQ(zel::base64::append_decoded_text(chars, text, variant), consumed);
        ASSERT_EQ(std::string_view(chars.data(), size_t(chars.size())), expected);
    }
}

TEST(Base64, DecodingAgreesWithTheCharacterByCharacterDecoder) {
    std::mt19937 random(29);
    // Mostly alphabet characters of both variants, with padding, white space and junk mixed in.
    const std::string_view common = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_";
    const std::string_view rare("= \t\n\v\f\r!.\x80\xff\0\x08\x0e", 14);
    const auto pick = [&](int junk_per_mille) {
        if (int(random() % 1000) < junk_per_mille) return rare[random() % rare.size()];
        return common[random() % common.size()];
    };
    for (int length = 0; length <= 300; ++length) {
        for (int junk : {0, 3, 30, 300}) {
            std::string text;
            for (int k = 0; k < length; ++k) text.push_back(pick(junk));
            SCOPED_TRACE(text);
            expect_decodes_as_reference(text);
        }
    }

    // Real encodings of every length, padded or not, with one change at a random place: a junk byte, white
    // space, padding, or the text cut short.
    for (int length = 0; length <= 300; ++length) {
        std::string data;
        for (int k = 0; k < length; ++k) data.push_back(static_cast<char>(random()));
        for (int variant : {0, 1}) {
            string encoded;
            zel::base64::append_encoded_text(encoded, zel::array_const_ref<char>(data.data(), length), variant);
            std::string text(encoded.data(), size_t(encoded.size()));
            expect_decodes_as_reference(text);
            while (!text.empty() && text.back() == '=') text.pop_back();
            expect_decodes_as_reference(text);
            if (text.empty()) continue;
            for (char change : {'!', ' ', '\n', '=', '\x80'}) {
                std::string changed = text;
                const size_t at = random() % changed.size();
                if (random() % 2 == 0) {
                    changed.insert(at, 1, change);
                } else {
                    changed[at] = change;
                }
                SCOPED_TRACE(changed);
                expect_decodes_as_reference(changed);
                expect_decodes_as_reference(changed.substr(0, random() % (changed.size() + 1)));
            }
        }
    }

    // Large texts: lines of 76 characters, then an invalid character near the end.
    std::string data(3 << 18, '\0');
    for (char& c : data) c = static_cast<char>(random());
    string lines;
    zel::base64::append_encoded_lines(lines, bytes_of(data), 76, "\r\n", 0);
    std::string text(lines.data(), size_t(lines.size()));
    expect_decodes_as_reference(text);
    text[text.size() - 10] = '*';
    expect_decodes_as_reference(text);
}

TEST(Base64, Validity) {
    struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},      {"YQ", true},    {"YQ==", true},  {"YWI=", true},   {"YWJj", true},
        {"Y", false},    {"YQ=", false},  {"Y===", false}, {"YWJjY", false}, {"YW Jj", false},
        {"YQ=A", false}, {"=YQA", false}, {"YWI", true},   {"====", false},  {"YQ\n=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zel::base64::is_valid(c.text, 0), c.valid);
    }
}

TEST(Base32, ShortBufferWritesNothing) {
    char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    zel::array_const_ref<char> out("old", 3);
    zel::base32::encode(out, zel::array_ref<char>(buffer, 15), bytes_of("foobar"), 0);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(out.size(), 0);
    EXPECT_EQ(buffer[0], '#');

    zel::base32::encode(out, zel::array_ref<char>(buffer, 8), bytes_of("12345"), 0);
    EXPECT_EQ(out.size(), 8) << "five bytes fill exactly eight characters";
    EXPECT_EQ(std::string_view(out.data(), 8), "GEZDGNBV");
}

TEST(Base64, OutputBeyondTheCapacityLimitRaises) {
    // 1,610,612,734 bytes encode to more than 2^31 - 1 characters; a view of that length is enough
    // to reach the check, which runs before anything is read.
    static const unsigned char one = 0;
    string out = "keep";
    EXPECT_THROW(zel::base64::append_encoded(out, zel::array_const_ref<unsigned char>(&one, 1610612734), 0),
                 zel::general_exception);
    EXPECT_EQ(out, "keep");
}

}  // namespace
