#include "Qt/zel_qt_str_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_incident.h"
#include "zel_msg_loop.h"

namespace {

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

class warnings : public zel::incident::consumer {
public:
    warnings()
        : consumer("qt-str-test", zel::incident::filter_ptr(zel::make_shared<zel::incident::filter>(
                                      [](const zel::incident::filter_input& in) {
                                          return in.level.level == zel::incident::level_warning
                                                     ? zel::incident::deliver
                                                     : zel::incident::filter_result{0};
                                      }))) {}
    void consume(const zel::shared_ptr<const zel::incident::entry>& e) override { messages.push_back(str(e->message)); }
    std::vector<std::string> messages;
};

std::vector<std::string> delivered(warnings& w) {
    while (zel::message_loop::run_slice()) {
    }
    return std::exchange(w.messages, {});
}

class QtTranslatedText : public ::testing::Test {
protected:
    zel::message_loop::instance loop_;
    warnings warnings_;
};

}  // namespace

TEST(QtStrings, ConvertBothWays) {
    const std::string texts[] = {"", "plain",
                                 "gr\xC3\xBC\xC3\x9F "
                                 "\xE2\x82\xAC",
                                 "\xF0\x9F\x98\x80 smile", std::string("nul\0inside", 10)};
    for (const std::string& t : texts) {
        const QString q = zel::qt::from_utf8(zel::array_const_ref<char>(t.data(), static_cast<int32_t>(t.size())));
        EXPECT_EQ(str(zel::qt::to_utf8_string(q)), t);
        const zel::wstring w = zel::qt::to_wstring(q);
        ASSERT_EQ(w.size(), q.size());
        for (int32_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], q.utf16()[i]);
        EXPECT_EQ(zel::qt::from_wstring(w.view()), q);
    }
    EXPECT_TRUE(zel::qt::to_wstring(QString()).empty());
    EXPECT_EQ(zel::qt::to_wstring(QStringLiteral("\U0001F600")).size(), 2);  // a surrogate pair
    EXPECT_EQ(zel::qt::from_utf8("a\xFF"
                                 "b"),
              QStringLiteral("a\uFFFDb"));
}

TEST_F(QtTranslatedText, FollowsTheTranslationAndItsPlaceholders) {
    const QString key = QStringLiteral("greeting.key");
    const zel::string hello("Hello %s");
    const zel::string two("%s and %s");
    struct {
        const zel::string* translation;
        QStringList arguments;
        QString expected;
    } cases[] = {
        {nullptr, {}, key},
        {nullptr, {"Ann"}, key},
        {&hello, {"Ann"}, "Hello Ann"},
        {&hello, {}, "Hello %s"},
        {&hello, {"Ann", "Bob"}, "Hello Ann"},
        {&two, {"Ann"}, key},
        {&two, {"Ann", "Bob"}, "Ann and Bob"},
    };
    for (const auto& c : cases) EXPECT_EQ(zel::qt::apply_translation(key, c.translation, c.arguments), c.expected);
    EXPECT_TRUE(delivered(warnings_).empty());

    const zel::string five("%s %s %s %s %s");
    EXPECT_EQ(zel::qt::apply_translation(key, &five, {"1", "2", "3", "4", "5"}), "%s %s %s %s %s");
    EXPECT_EQ(delivered(warnings_), std::vector<std::string>{"Unsupported argument count"});
}

TEST_F(QtTranslatedText, PlaceholdersAreReplacedAsTextNeverFormatted) {
    EXPECT_EQ(zel::qt::count_placeholders("%s %d %n 100% %% %"), 3);
    struct {
        int32_t count;
        QString text;
        QStringList arguments;
        QString expected;
    } cases[] = {
        // Conversions that printf would read or write memory for are plain text here.
        {1, "wrote %n", {"Ann"}, "wrote Ann"},
        {3, "%x %p %d", {"a", "b", "c"}, "a b c"},
        {2, "%5.2ls|%08lld", {"a", "b"}, "a|b"},
        {1, "%-5s % d %s", {"a"}, "%-5s % d a"},
        // "%%" is a percent sign; a '%' that starts no conversion stays.
        {1, "100%% sure, %s", {"Ann"}, "100% sure, Ann"},
        {1, "%%s is %s", {"x"}, "%s is x"},
        {1, "50% off %s %", {"x"}, "50% off x %"},
        // Arguments are inserted as they are, never read as placeholders themselves.
        {2, "%s/%s", {"%s%n", "%%"}, "%s%n/%%"},
        // Conversions beyond the arguments stay as written.
        {1, "%s %s", {"Ann"}, "Ann %s"},
        {0, "%s %%", {"Ann"}, "%s %%"},
        {4, "\u00e9%s\u20ac%s%s%s", {"1", "2", "3", "\U0001F600"}, "\u00e91\u20ac23\U0001F600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zel::qt::substitute_arguments(c.count, c.text, c.arguments), c.expected) << c.text.toStdString();
    EXPECT_TRUE(delivered(warnings_).empty());
    EXPECT_EQ(zel::qt::substitute_arguments(5, "%s", {"a"}), "%s");
    EXPECT_EQ(zel::qt::substitute_arguments(-1, "%s", {"a"}), "%s");
    EXPECT_EQ(delivered(warnings_).size(), 2u);
}
