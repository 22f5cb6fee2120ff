#include "zel_belts_current_value.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/belts_marbles.h"
#include "zel_belts_producers.h"

namespace {

using zel::belts::belt;
using zel::belts::current_value_belt;
using zel::belts::setting_text_to_bool;
using zel::test::recorder;

// A small settings container: texts by name, and a belt of the names that changed.
struct settings {
    std::map<std::string, std::string> texts;
    zel::belts::producer<zel::string> changed;

    void write(const std::string& name, const std::string& text) {
        texts[name] = text;
        changed.push_next(zel::string(name.c_str()));
    }
    std::string read(const std::string& name) const {
        auto it = texts.find(name);
        return it == texts.end() ? std::string() : it->second;
    }
    belt<bool> flag(const std::string& name) {
        return current_value_belt<bool>(changed.get_belt(), name.c_str(),
                                        [this, name] { return setting_text_to_bool(read(name).c_str()); });
    }
};

TEST(BeltsCurrentValue, BooleanTextRule) {
    for (const char* text : {"1", "on", "ON", "On", "oN"}) EXPECT_TRUE(setting_text_to_bool(text)) << text;
    for (const char* text : {"true", "yes", "0", "off", "", "11", "o", "on ", " on", "1 "})
        EXPECT_FALSE(setting_text_to_bool(text)) << text;
}

TEST(BeltsCurrentValue, CurrentValueThenChangesWithoutRepeats) {
    settings s;
    s.texts["vmcheck"] = "0";
    recorder<bool> r;
    r.subscribe(s.flag("vmcheck"));
    EXPECT_EQ(r.text(), "F");   // exactly one value inside subscribe
    s.write("vmcheck", "off");  // still false: nothing
    s.write("other", "1");      // another setting: nothing
    s.write("vmcheck", "on");
    s.write("vmcheck", "1");  // still true: nothing
    s.write("vmcheck", "");
    EXPECT_EQ(r.text(), "F T F");
}

TEST(BeltsCurrentValue, TheValueReadWhenBuiltComesFirst) {
    settings s;
    s.texts["vmcheck"] = "0";
    belt<bool> b = s.flag("vmcheck");
    s.texts["vmcheck"] = "1";  // changed without a notification yet
    recorder<bool> r;
    r.subscribe(b);
    EXPECT_EQ(r.text(), "F");
    s.write("vmcheck", "1");
    EXPECT_EQ(r.text(), "F T");
}

TEST(BeltsCurrentValue, EachSubscriberHasItsOwnLastValue) {
    settings s;
    belt<bool> b = s.flag("k");
    recorder<bool> first;
    first.subscribe(b);
    s.write("k", "1");
    recorder<bool> second;
    second.subscribe(b);  // the build-time value first
    s.write("k", "1");
    EXPECT_EQ(first.text(), "F T");
    EXPECT_EQ(second.text(), "F T");
}

TEST(BeltsCurrentValue, EndsWithTheNameBelt) {
    settings s;
    recorder<bool> done, failed;
    done.subscribe(s.flag("k"));
    s.changed.complete();
    EXPECT_EQ(done.text(), "F |");
    settings t;
    failed.subscribe(t.flag("k"));
    t.changed.fail(zel::test::make_error("gone"));
    EXPECT_EQ(failed.text(), "F #gone");
}

TEST(BeltsCurrentValue, WorksForOtherValueTypes) {
    settings s;
    s.texts["volume"] = "3";
    belt<int> volume =
        current_value_belt<int>(s.changed.get_belt(), "volume", [&s] { return std::stoi(s.read("volume")); });
    recorder<int> r;
    r.subscribe(volume);
    s.write("volume", "3");
    s.write("volume", "4");
    EXPECT_EQ(r.text(), "3 4");
}

}  // namespace
