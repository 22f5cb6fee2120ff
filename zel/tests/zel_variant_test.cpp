#include "zel_variant.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records what happens to it in a shared log.
struct tracked {
    static inline std::vector<std::string> log;
    int value;
    explicit tracked(int v) : value(v) { log.push_back("construct " + std::to_string(v)); }
    tracked(const tracked& o) : value(o.value) { log.push_back("copy " + std::to_string(value)); }
    tracked(tracked&& o) noexcept : value(o.value) { log.push_back("move " + std::to_string(value)); }
    tracked& operator=(const tracked& o) {
        log.push_back("copy-assign " + std::to_string(value) + "<-" + std::to_string(o.value));
        value = o.value;
        return *this;
    }
    tracked& operator=(tracked&& o) noexcept {
        log.push_back("move-assign " + std::to_string(value) + "<-" + std::to_string(o.value));
        value = o.value;
        return *this;
    }
    ~tracked() { log.push_back("destroy " + std::to_string(value)); }
};

struct throws_on_build {
    explicit throws_on_build(int) { throw std::runtime_error("no"); }
    throws_on_build(throws_on_build&&) noexcept = default;
};

using text_or_number = zel::variant<zel::string, int32_t, tracked>;
using text_or_int = zel::variant<zel::string, int32_t>;

TEST(Variant, TagIsTheAlternativeIndexOrTheCountWhenEmpty) {
    EXPECT_EQ(text_or_number().index(), 3);
    EXPECT_EQ(text_or_number(zel::string("a")).index(), 0);
    EXPECT_EQ(text_or_number(int32_t{7}).index(), 1);
    EXPECT_EQ(text_or_number(std::in_place_type<tracked>, 1).index(), 2);
    EXPECT_EQ(text_or_number(std::in_place_index<1>, 5).get<int32_t>(), 5);
    // A type listed twice is reached by index.
    zel::variant<zel::string, zel::string> twice(std::in_place_index<1>, "b");
    EXPECT_EQ(twice.index(), 1);
    EXPECT_EQ(twice.get_if<0>(), nullptr);
    EXPECT_EQ(*twice.get_if<1>(), "b");
    twice.emplace<0>("a");
    EXPECT_EQ(*twice.get_if<0>(), "a");
    tracked::log.clear();
}

TEST(Variant, CopyAssignmentAssignsTheSameAlternativeAndRebuildsAnother) {
    tracked::log.clear();
    {
        text_or_number a(std::in_place_type<tracked>, 1);
        text_or_number b(std::in_place_type<tracked>, 2);
        a = b;
        text_or_number c(zel::string("x"));
        c = b;
        EXPECT_EQ(c.get<tracked>().value, 2);
        b = text_or_number(int32_t{4});
        EXPECT_EQ(b.index(), 1);
    }
    EXPECT_EQ(tracked::log, (std::vector<std::string>{"construct 1", "construct 2", "copy-assign 1<-2", "copy 2",
                                                      "destroy 2", "destroy 2", "destroy 2"}));
}

TEST(Variant, MoveTakesTheAlternativeAndEmptiesTheSource) {
    tracked::log.clear();
    text_or_number a(zel::string("moved text"));
    text_or_number b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.get<zel::string>(), "moved text");

    text_or_number c(std::in_place_type<tracked>, 3);
    text_or_number d(std::in_place_type<tracked>, 4);
    d = std::move(c);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(d.get<tracked>().value, 3);
    EXPECT_EQ(tracked::log, (std::vector<std::string>{"construct 3", "construct 4", "move-assign 4<-3", "destroy 3"}));
}

TEST(Variant, ResetTwiceIsHarmless) {
    tracked::log.clear();
    text_or_number v(std::in_place_type<tracked>, 9);
    v.reset();
    v.reset();
    EXPECT_EQ(v.index(), text_or_number::npos);
    EXPECT_EQ(tracked::log, (std::vector<std::string>{"construct 9", "destroy 9"}));
}

TEST(Variant, ReadingAnotherAlternativeIsACheckedError) {
    text_or_number v(int32_t{1});
    EXPECT_EQ(v.get_if<zel::string>(), nullptr);
    EXPECT_THROW(v.get<zel::string>(), zel::general_exception);
    EXPECT_THROW(text_or_number().get<int32_t>(), zel::general_exception);
}

TEST(Variant, FailedEmplaceLeavesItEmpty) {
    zel::variant<int32_t, throws_on_build> v(int32_t{1});
    EXPECT_THROW(v.emplace<throws_on_build>(0), std::runtime_error);
    EXPECT_TRUE(v.empty());
}

TEST(Variant, VisitAndCompare) {
    text_or_number v(zel::string("abc"));
    int32_t seen = -1;
    v.visit([&](const auto& alt) {
        if constexpr (std::is_same_v<std::decay_t<decltype(alt)>, zel::string>) seen = alt.size();
    });
    EXPECT_EQ(seen, 3);
    const text_or_int w(zel::string("abc"));
    EXPECT_TRUE(w == text_or_int(zel::string("abc")));
    EXPECT_FALSE(w == text_or_int(int32_t{3}));
    EXPECT_TRUE(text_or_int() == text_or_int());
}

}  // namespace
