#include "zel_icu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "zel_incident.h"
#include "zel_msg_loop.h"

// Expected values were taken once from ICU 72 through python3-icu (PluralRules.select,
// Transliterator.transliterate) and `uconv -x`.

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

void drain() {
    while (zel::message_loop::run_slice()) {
    }
}

std::string transliterated(zel::icu::transliterator& t, const std::string& text) {
    zel::string out("<");
    t.append_transliterated(out, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return str(out).substr(1);
}

// Restores the process-wide table when a test has changed it.
class IcuTable : public ::testing::Test {
protected:
    ~IcuTable() override { zel::icu::function_table() = saved_; }
    zel::icu::functions saved_ = zel::icu::function_table();
    zel::message_loop::instance loop_;
};

}  // namespace

TEST(IcuPluralRules, SelectsTheCategoriesOfTheLocale) {
    struct {
        const char* locale;
        double number;
        const char* keyword;
    } cases[] = {
        {"en", 0, "other"}, {"en", 1, "one"},   {"en", 2, "other"}, {"en", 1.5, "other"}, {"ru", 1, "one"},
        {"ru", 2, "few"},   {"ru", 5, "many"},  {"ru", 21, "one"},  {"ru", 11, "many"},   {"ru", 1.5, "other"},
        {"ar", 0, "zero"},  {"ar", 2, "two"},   {"ar", 3, "few"},   {"ar", 11, "many"},   {"ar", 102, "other"},
        {"cy", 6, "many"},  {"cy", 7, "other"}, {"fr", 0, "one"},   {"fr", 1.5, "one"},   {"fr", 1000000, "many"},
        {"ja", 1, "other"},
    };
    for (const auto& c : cases) {
        zel::icu::plural_rules rules(c.locale);
        ASSERT_FALSE(rules.empty()) << c.locale;
        EXPECT_EQ(str(rules.select(c.number)), c.keyword) << c.locale << " " << c.number;
    }
}

TEST(IcuTransliterator, TransliteratesScriptsIntoLatin) {
    struct {
        std::string text;
        std::string latin;
    } cases[] = {
        {"hello, world!", "hello, world!"},
        {"", ""},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80", "Privet mir"},
        {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "Ell\xC4\x93nik\xC3\xA1"},
        // More than one and a half times the input's units: read through a second, larger buffer.
        {"\xE4\xB8\xAD\xE5\x9B\xBD", "zh\xC5\x8Dng gu\xC3\xB3"},  // 2 units -> 9
        {"\xE0\xA5\x90", "'om"},                                  // 1 unit -> 3
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88",
         "r\xC3\xAC b\xC4\x9Bn y\xC7\x94notekisuto"},    // 8 units -> 19
        {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},  // a surrogate pair passes through
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // invalid UTF-8 reads as U+FFFD
    };
    zel::icu::transliterator t("Any-Latin", true);
    ASSERT_FALSE(t.empty());
    for (const auto& c : cases) EXPECT_EQ(transliterated(t, c.text), c.latin) << c.text;

    zel::icu::transliterator reverse("Cyrillic-Latin", false);
    EXPECT_EQ(transliterated(reverse, "Privet mir"),
              "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80");
}

TEST_F(IcuTable, ConstructorsLogTheHandleAndStatus) {
    zel::test::incident_collector c("icu-test");
    {
        zel::icu::plural_rules rules("en");
        zel::icu::transliterator good("Any-Latin", true);
        zel::icu::transliterator bad("No-Such-Transform", false);
        EXPECT_TRUE(bad.empty());
        EXPECT_EQ(transliterated(bad, "\xD0\x9F x"), "\xD0\x9F x");
    }
    drain();
    ASSERT_EQ(c.received.size(), 3u);
    struct expected {
        std::string message;
        std::vector<std::pair<std::string, std::string>> details;  // "@0x" means any non-null pointer
    } want[] = {
        {"zel::icu::plural_rules::plural_rules", {{"LocaleId", "en"}, {"PluralRules", "@0x"}, {"Status", "0"}}},
        {"zel::icu::transliterator::transliterator",
         {{"Transform Id", "Any-Latin"}, {"Direction", "Forward"}, {"Transliterator", "@0x"}, {"Status", "0"}}},
        {"zel::icu::transliterator::transliterator",
         {{"Transform Id", "No-Such-Transform"},
          {"Direction", "Reverse"},
          {"Transliterator", "@0x0000000000000000"},
          {"Status", "65569"}}},  // U_INVALID_ID
    };
    for (size_t i = 0; i < 3; ++i) {
        const zel::incident::entry& e = *c.received[i];
        EXPECT_EQ(e.level, zel::incident::level_debug);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.domain, zel::incident::general::domain());
        EXPECT_EQ(str(e.message), want[i].message);
        ASSERT_EQ(e.details.size(), static_cast<int32_t>(want[i].details.size()));
        for (int32_t d = 0; d < e.details.size(); ++d) {
            EXPECT_EQ(str(e.details[d].name), want[i].details[d].first);
            const std::string value = str(e.details[d].value);
            if (want[i].details[d].second == "@0x") {
                EXPECT_EQ(value.size(), 19u) << value;
                EXPECT_EQ(value.substr(0, 3), "@0x");
                EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF", 3), std::string::npos) << value;
                EXPECT_NE(value, "@0x0000000000000000");
            } else {
                EXPECT_EQ(value, want[i].details[d].second);
            }
        }
    }
}

TEST_F(IcuTable, AMissingEntryLeavesTheOwnersEmptyAndSilent) {
    zel::test::incident_collector c("icu-test");
    using entry_setter = void (*)(zel::icu::functions&);
    const entry_setter plural_missing[] = {
        [](zel::icu::functions& f) { f.plural_rules_open = nullptr; },
        [](zel::icu::functions& f) { f.plural_rules_close = nullptr; },
        [](zel::icu::functions& f) { f.plural_rules_select = nullptr; },
    };
    for (entry_setter remove : plural_missing) {
        remove(zel::icu::function_table());
        zel::icu::plural_rules rules("en");
        EXPECT_TRUE(rules.empty());
        EXPECT_EQ(str(rules.select(1)), "");
        zel::icu::function_table() = saved_;
    }
    const entry_setter transliterator_missing[] = {
        [](zel::icu::functions& f) { f.transliterator_open = nullptr; },
        [](zel::icu::functions& f) { f.transliterate = nullptr; },
        [](zel::icu::functions& f) { f.transliterator_close = nullptr; },
    };
    for (entry_setter remove : transliterator_missing) {
        remove(zel::icu::function_table());
        zel::icu::transliterator t("Any-Latin", true);
        EXPECT_TRUE(t.empty());
        EXPECT_EQ(transliterated(t, "\xE4\xB8\xAD"), "\xE4\xB8\xAD");
        zel::icu::function_table() = saved_;
    }
    drain();
    EXPECT_TRUE(c.received.empty());
}

TEST_F(IcuTable, AResultLongerThanTheBufferIsNeverReadPastIt) {
    // An entry that keeps asking for more room than it is given, writing nothing.
    zel::icu::function_table().transliterate = [](void*, char16_t*, int32_t* length, int32_t capacity, int32_t,
                                                  int32_t*, int32_t* status) {
        *length = capacity + 100;
        *status = 15;  // U_BUFFER_OVERFLOW_ERROR
    };
    zel::icu::transliterator t("Any-Latin", true);
    ASSERT_FALSE(t.empty());
    const std::string out = transliterated(t, "abcd");
    EXPECT_EQ(out.substr(0, 4), "abcd");
    EXPECT_LE(out.size(), 4u + 105u);
}
