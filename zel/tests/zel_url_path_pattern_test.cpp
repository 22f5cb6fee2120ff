#include "zel_url_path_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using zel::url::path_pattern;
using captures_list = std::vector<std::pair<std::string, std::string>>;

path_pattern parsed(const char* text) {
    path_pattern pattern;
    EXPECT_TRUE(pattern.parse(text)) << text;
    return pattern;
}

std::string text_of(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

captures_list list_of(const path_pattern::captures& captures) {
    captures_list out;
    for (const auto& entry : captures) out.emplace_back(text_of(entry.key), text_of(entry.value));
    return out;
}

// Matches the path of a URL text; nullopt-like: "matched" false leaves the captures untouched.
struct match_result {
    bool matched;
    captures_list captures;
};

match_result match(const path_pattern& pattern, const char* url_text) {
    zel::url::parts url;
    zel::uri::parse(url, url_text);
    path_pattern::captures captures;
    captures.set(zel::string("untouched"), zel::string("yes"));
    const bool matched = pattern.match(url, captures);
    return {matched, list_of(captures)};
}

TEST(PathPattern, ParseFailures) {
    const char* invalid[] = {
        "a/b",  "",      "/a?x=1", "/a#f",          "/a/**/b",  "/**/**", "/a*",   "/{x}/b/{x}", "/{a.b}",
        "/a b", "/a%20", "/a/**/", "http://host/a", "//host/a", "/a/{x",  "/a/x}", "/a/{{x}}",   "/.",
    };
    for (const char* text : invalid) {
        path_pattern pattern = parsed("/kept/{it}");
        EXPECT_FALSE(pattern.parse(text)) << text;
        EXPECT_EQ(text_of(pattern.to_string()), "/kept/{it}") << "a failed parse changes nothing: " << text;
    }
}

TEST(PathPattern, ParseAndRender) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/a/", "/a/"},
        {"/**", "/**"},
        {"/settings/**", "/settings/**"},
        {"/ a /b", "/a/b"},
        {"/a//b", "/a//b"},
        {"/user/{id}/x-y_Z", "/user/{id}/x-y_Z"},
        {"/{}", "/{}"},
    };
    for (auto [text, rendered] : cases) {
        const path_pattern pattern = parsed(text);
        EXPECT_EQ(text_of(pattern.to_string()), rendered) << text;
        // The rendered text parses back to an equal pattern.
        EXPECT_EQ(path_pattern::compare(parsed(text_of(pattern.to_string()).c_str()), pattern), 0) << text;
    }
    EXPECT_TRUE(parsed("/").segments().empty());
    EXPECT_FALSE(parsed("/").has_wildcard());
    const path_pattern empty_name = parsed("/{}");
    ASSERT_EQ(empty_name.segments().size(), 1);
    EXPECT_EQ(empty_name.segments()[0].type, path_pattern::segment::kind::parameter);
    EXPECT_TRUE(empty_name.has_parameters());
    const path_pattern trailing = parsed("/a/");
    ASSERT_EQ(trailing.segments().size(), 2);
    EXPECT_TRUE(trailing.segments()[1].text.empty());
}

struct match_case {
    const char* pattern;
    const char* path;
    bool matched;
    captures_list captures;
};

TEST(PathPattern, Match) {
    const match_case cases[] = {
        {"/", "/", true, {}},
        {"/", "", true, {}},
        {"/", "/   ", true, {}},
        {"/", "/a", false, {}},
        {"/a/", "/a/", true, {}},
        {"/a/", "/a", false, {}},
        {"/**", "/x/y", true, {{"**", "x/y"}}},
        {"/**", "/", true, {{"**", ""}}},
        {"/settings/**", "/settings", true, {{"**", ""}}},
        {"/settings/**", "/settings/", true, {{"**", ""}}},
        {"/settings/**", "/settings/a/b", true, {{"**", "a/b"}}},
        {"/settings/**", "/Settings/a", false, {}},
        {"/a/{id}", "/a/", true, {{"id", ""}}},
        {"/a/{id}", "/a", false, {}},
        {"/a/{id}", "/a/b/c", false, {}},
        {"/a/{id}/{n}", "/a/7/x%20y", true, {{"id", "7"}, {"n", "x%20y"}}},
        {"/a/b", "/a/ b ", true, {}},
        {"/a/b", "http://host:80/a/b?q=1#f", true, {}},
        {"/call/**", "/call/sip:bob@example.com/x", true, {{"**", "sip:bob@example.com/x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " against " + c.path);
        const auto result = match(parsed(c.pattern), c.path);
        EXPECT_EQ(result.matched, c.matched);
        if (c.matched) {
            EXPECT_EQ(result.captures, c.captures);
        } else {
            EXPECT_EQ(result.captures, (captures_list{{"untouched", "yes"}}));
        }
    }
}

TEST(PathPattern, BindParameter) {
    path_pattern user = parsed("/user/{id}");
    EXPECT_TRUE(user.bind_parameter("id", "1/2"));
    EXPECT_FALSE(user.has_parameters());
    EXPECT_EQ(text_of(user.to_string()), "/user/1/2");

    path_pattern two = parsed("/a/{x}/{y}/**");
    EXPECT_FALSE(two.bind_parameter("z", "0"));
    EXPECT_TRUE(two.has_parameters());
    EXPECT_TRUE(two.bind_parameter("x", "1"));
    EXPECT_TRUE(two.has_parameters());
    EXPECT_TRUE(two.bind_parameter("y", "2"));
    EXPECT_FALSE(two.has_parameters());
    EXPECT_TRUE(two.has_wildcard());
    EXPECT_EQ(text_of(two.to_string()), "/a/1/2/**");
}

TEST(PathPattern, AppendSegment) {
    using kind = path_pattern::segment::kind;
    path_pattern pattern;
    EXPECT_TRUE(pattern.append_segment({kind::literal, zel::string("a")}));
    EXPECT_TRUE(pattern.append_segment({kind::parameter, zel::string("id")}));
    EXPECT_TRUE(pattern.has_parameters());
    EXPECT_TRUE(pattern.append_segment({kind::greedy_wildcard, zel::string()}));
    EXPECT_FALSE(pattern.append_segment({kind::greedy_wildcard, zel::string()}));
    EXPECT_TRUE(pattern.append_segment({kind::literal, zel::string("after")}));
    EXPECT_EQ(text_of(pattern.to_string()), "/a/{id}/**/after");
}

TEST(PathPattern, CompareOrdersPatterns) {
    const char* ascending[] = {"/", "/a", "/a/b", "/a/x", "/a/{x}", "/a/**", "/b", "/{a}"};
    for (size_t i = 0; i < std::size(ascending); ++i) {
        for (size_t j = 0; j < std::size(ascending); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(path_pattern::compare(parsed(ascending[i]), parsed(ascending[j])), expected)
                << ascending[i] << " vs " << ascending[j];
        }
    }
}

}  // namespace
