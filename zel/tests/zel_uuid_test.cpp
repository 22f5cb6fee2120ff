#include "zel_uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "zel_random_uniform.h"

namespace {

struct known {
    const char* text;
    zel::uuid value;
};

// Fields as Python's uuid module reads these texts.
const known python_uuids[] = {
    {"5764b490-b61e-b3f4-98be-0d7b195662f8",
     {0x5764B490, 0xB61E, 0xB3F4, {0x98, 0xBE, 0x0D, 0x7B, 0x19, 0x56, 0x62, 0xF8}}},
    {"B954F283-3C7A-373D-972D-9FCF8242ABCB",
     {0xB954F283, 0x3C7A, 0x373D, {0x97, 0x2D, 0x9F, 0xCF, 0x82, 0x42, 0xAB, 0xCB}}},
    {"9bc0edfc-bc5b-6977-fee9-f7725cfc733a",
     {0x9BC0EDFC, 0xBC5B, 0x6977, {0xFE, 0xE9, 0xF7, 0x72, 0x5C, 0xFC, 0x73, 0x3A}}},
    {"EBFBA361-914F-0D41-C4F1-6505AAE3B693",
     {0xEBFBA361, 0x914F, 0x0D41, {0xC4, 0xF1, 0x65, 0x05, 0xAA, 0xE3, 0xB6, 0x93}}},
    {"00000000-0000-0000-0000-000000000000", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}},
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Uuid, ParsesAndWritesKnownValues) {
    for (const known& k : python_uuids) {
        SCOPED_TRACE(k.text);
        zel::uuid parsed{};
        ASSERT_TRUE(zel::uuid::parse(parsed, k.text));
        EXPECT_EQ(parsed, k.value);
        zel::string out = "<";
        EXPECT_EQ(k.value.append_text(out), "<" + lower(k.text));
        zel::wstring wide;
        k.value.append_text_wide(wide);
        ASSERT_EQ(wide.size(), 36);
        for (int32_t i = 0; i < 36; ++i) EXPECT_EQ(wide[i], char16_t(out[i + 1]));
    }
}

TEST(Uuid, ParseAcceptsBracketsAndSignsButNotMisplacedDashes) {
    const std::string body = "00112233-4455-6677-8899-aabbccddeeff";
    const zel::uuid expected{0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
    struct {
        std::string text;
        bool ok;
    } cases[] = {
        {body, true},
        {"{" + body + "}", true},
        {"[" + body + "]", true},
        {"{" + body + "]", false},
        {"(" + body + ")", false},
        {"{" + body, false},
        {body + " ", false},
        {" " + body, false},
        {"0011223-34455-6677-8899-aabbccddeeff", false},
        {"00112233-4455-6677-8899aabbccddeeff-", false},
        {"00112233-4455-6677-8899-aabbccddeefg", false},
        {"0011223g-4455-6677-8899-aabbccddeeff", false},
        {"+0112233-4455-6677-8899-aabbccddeeff", true},  // the number reader allows a '+'
        {"00112233-4455-6677-8899-aabbccdd-0ff", true},  // and a '-' before a zero value
        {"00112233-4455-6677-8899-aabbccdd-1ff", false},
        {"00112233-4455-6677-8899-aa bccddeeff", false},
        {"{}", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zel::uuid out{7, 7, 7, {7}};
        const zel::uuid before = out;
        EXPECT_EQ(zel::uuid::parse(out, std::string_view(c.text)), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out, before) << "untouched on failure";
        }
    }
    zel::uuid out{};
    ASSERT_TRUE(zel::uuid::parse(out, std::string_view("{" + body + "}")));
    EXPECT_EQ(out, expected);
    ASSERT_TRUE(zel::uuid::parse(out, "+0112233-4455-6677-8899-aabbccdd-0ff"));
    EXPECT_EQ(out.data1, 0x0112233u);
    EXPECT_EQ(out.data4[6], 0);
}

TEST(Uuid, OrdersFieldByField) {
    const zel::uuid a{1, 0xFFFF, 0xFFFF, {0xFF}};
    const zel::uuid b{2, 0, 0, {0}};
    const zel::uuid c{2, 0, 0, {0, 1}};
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(b, c);
}

TEST(Uuid, GeneratedValuesAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        zel::string text;
        zel::uuid::generate().append_text(text);
        ASSERT_EQ(text.size(), 36);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        zel::uuid back{};
        EXPECT_TRUE(zel::uuid::parse(back, text));
        seen.insert(std::string(text));
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, GenerationLeavesTheCheapGeneratorAlone) {
    // Random UUIDs must not be predictable: they do not come from the process-wide uniform generator.
    auto& global = zel::random::uniform::generator::global();
    zel::random::uniform::generator expected(0x1234567u);
    {
        const std::lock_guard<std::mutex> hold(global.lock);
        global.instance.seed(0x1234567u);
    }
    const zel::uuid id = zel::uuid::generate();
    const std::lock_guard<std::mutex> hold(global.lock);
    const uint32_t next = global.instance.up_to(0xFFFFFFFFu);
    EXPECT_EQ(next, expected.up_to(0xFFFFFFFFu));
    EXPECT_NE(id.data1, next);
    global.instance = zel::random::uniform::generator();  // freshly seeded again for other tests
}

}  // namespace
