#include "zel_uri.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using zel::string;

struct split_case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
    const char* composed;  // what to_string writes back
};

const split_case split_cases[] = {
    {"x://user@h:8080/p?q=1#f", "x", "user", "", "h", "8080", "/p", "q=1", "f", "x://user@h:8080/p?q=1#f"},
    {"x://u:p:w@h/", "x", "u", "p:w", "h", "", "/", "", "", "x://u:p:w@h/"},
    {"x://u:@h/", "x", "u", "", "h", "", "/", "", "", "x://u@h/"},
    {"x://a@b@c/", "x", "a@b", "", "c", "", "/", "", "", "x://a@b@c/"},
    {"x://[::1]:5060/p", "x", "", "", "[::1]", "5060", "/p", "", "", "x://[::1]:5060/p"},
    {"x://[::1]/p", "x", "", "", "[::1]", "", "/p", "", "", "x://[::1]/p"},
    {"x://::1/", "x", "", "", "::1", "", "/", "", "", "x://::1/"},
    {"x://h:/", "x", "", "", "h", "", "/", "", "", "x://h/"},
    {"mailto:a@b", "mailto", "", "", "", "", "a@b", "", "", "mailto:a@b"},
    {"sip:u@h", "sip", "", "", "", "", "u@h", "", "", "sip:u@h"},
    {":x", "", "", "", "", "", ":x", "", "", ":x"},
    {"a b:c", "", "", "", "", "", "a b:c", "", "", "a b:c"},
    {"localhost:5060", "localhost", "", "", "", "", "5060", "", "", "localhost:5060"},
    {"12:34", "12", "", "", "", "", "34", "", "", "12:34"},
    {"file:///etc/x", "file", "", "", "", "", "/etc/x", "", "", "file:/etc/x"},
    {"//h/p", "", "", "", "h", "", "/p", "", "", "//h/p"},
    {"x://h?q#f", "x", "", "", "h", "", "", "q", "f", "x://h?q#f"},
    {"a#b#c", "", "", "", "", "", "a", "", "b#c", "a#b#c"},
    {"x://h#", "x", "", "", "h", "", "", "", "", "x://h"},
    {"x:/", "x", "", "", "", "", "/", "", "", "x:/"},
    {"x:?", "x", "", "", "", "", "", "", "", "x:"},
    {"", "", "", "", "", "", "", "", "", ""},
    {"//", "", "", "", "", "", "", "", "", ""},
    {"http://u:pw@[fe80::1%25eth0]:443/a/b?x=1&y=2#top", "http", "u", "pw", "[fe80::1%25eth0]", "443", "/a/b",
     "x=1&y=2", "top", "http://u:pw@[fe80::1%25eth0]:443/a/b?x=1&y=2#top"},
    {"x://h:1:2/", "x", "", "", "h:1:2", "", "/", "", "", "x://h:1:2/"},
    {"x://:80/p", "x", "", "", "", "80", "/p", "", "", "x:/p"},
};

TEST(UriSplit, SplitsIntoEightComponentsAndComposesBack) {
    for (const split_case& c : split_cases) {
        SCOPED_TRACE(c.text);
        zel::url::parts p;
        EXPECT_TRUE(zel::uri::parse(p, c.text));
        EXPECT_EQ(p.scheme, c.scheme);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.password, c.password);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, c.port);
        EXPECT_EQ(p.path, c.path);
        EXPECT_EQ(p.query, c.query);
        EXPECT_EQ(p.fragment, c.fragment);
        string out;
        EXPECT_EQ(zel::uri::to_string(out, p.ref()), c.composed);
    }
}

TEST(UriSplit, ViewsPointIntoTheText) {
    const std::string_view text = "x://u@h:1/p?q#f";
    zel::url::parts_ref v;
    zel::uri::split(v, text);
    EXPECT_EQ(v.host.data(), text.data() + 6);
    EXPECT_EQ(v.fragment.data(), text.data() + 14);
}

TEST(UriCompose, AuthorityNeedsAHost) {
    zel::url::parts p;
    p.scheme = "x";
    p.user = "u";
    p.password = "secret";
    p.port = "5060";
    p.path = "/p";
    string out = "pre:";
    EXPECT_EQ(zel::uri::to_string(out, p.ref()), "pre:x:/p");

    p.host = "h";
    p.user = "";
    out.clear();
    EXPECT_EQ(zel::uri::to_string(out, p.ref()), "x://h:5060/p") << "a password without a user is not written";
}

TEST(UrlEncode, DefaultAndCustomOptions) {
    struct {
        std::string_view text;
        zel::url::encode_options options;
        const char* expected;
    } cases[] = {
        {"a b/c~", {}, "a%20b%2Fc~"},       {"\xE9", {}, "%E9"},
        {"-_.!~*'():@", {}, "-_.!~*'():@"}, {"/?&=+#%,;", {}, "%2F%3F%26%3D%2B%23%25%2C%3B"},
        {"a b", {"", true}, "a+b"},         {"a b", {"", false}, "a%20b"},
        {"x-y/z", {"/", false}, "x%2Dy/z"}, {std::string_view("\0\x7F", 2), {}, "%00%7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        string out = "pre";
        EXPECT_EQ(zel::url::append_encoded(out, c.text, c.options), std::string("pre") + c.expected);
    }
}

TEST(UrlDecode, PassesBrokenEscapesThrough) {
    struct {
        const char* text;
        bool plus;
        std::string_view expected;
    } cases[] = {
        {"%41%62", false, "Ab"},     {"%4", false, "%4"},    {"100%", false, "100%"},
        {"%zz", false, "%zz"},       {"%%41", false, "%A"},  {"%4%41", false, "%4A"},
        {"a+b", false, "a+b"},       {"a+b", true, "a b"},   {"%2b", true, "+"},
        {"%00x", false, {"\0x", 2}}, {"%C3", false, "\xC3"}, {"%e9%E9", false, "\xE9\xE9"},
        {"%4+", true, "%4 "},        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        string out;
        zel::url::append_decoded(out, c.text, zel::url::encode_options("", c.plus));
        EXPECT_EQ(std::string_view(out), c.expected);
    }
}

TEST(UrlCoding, EncodeThenDecodeRestoresEveryByte) {
    string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (bool plus : {false, true}) {
        const zel::url::encode_options options("-_.!~*'():@", plus);
        string encoded;
        zel::url::append_encoded(encoded, all, options);
        string decoded;
        zel::url::append_decoded(decoded, encoded, options);
        EXPECT_EQ(decoded, all);
    }
}

std::string render(const zel::uri::query_parameters& q) {
    string out;
    q.to_string(out);
    return std::string(out);
}

TEST(QueryParameters, ParsesSortedWithValuesInOrder) {
    zel::uri::query_parameters q;
    ASSERT_TRUE(q.parse("b=2&a=1&a=&c"));
    ASSERT_EQ(q.size(), 3);
    EXPECT_EQ(q[0].name, "a");
    ASSERT_EQ(q[0].values.size(), 2);
    EXPECT_EQ(q[0].values[0], "1");
    EXPECT_EQ(q[0].values[1], "");
    EXPECT_EQ(q[1].name, "b");
    EXPECT_EQ(q[2].name, "c");
    EXPECT_EQ(q[2].values.size(), 0);
    EXPECT_EQ(render(q), "a=1&a=&b=2&c");

    ASSERT_NE(q.find("b"), nullptr);
    EXPECT_EQ((*q.find("b"))[0], "2");
    EXPECT_EQ(q.find("d"), nullptr);
}

TEST(QueryParameters, EmptyNameFailsAndKeepsContent) {
    for (const char* bad : {"a=1&&b=2", "&a=1", "=x", "&", "a&=1"}) {
        SCOPED_TRACE(bad);
        zel::uri::query_parameters q;
        ASSERT_TRUE(q.parse("keep=1"));
        EXPECT_FALSE(q.parse(bad));
        EXPECT_EQ(render(q), "keep=1");
    }
    zel::uri::query_parameters q;
    ASSERT_TRUE(q.parse("keep=1"));
    EXPECT_TRUE(q.parse("a=1&"));
    EXPECT_EQ(render(q), "a=1") << "a trailing '&' opens no empty piece; success replaces the content";
    EXPECT_TRUE(q.parse(""));
    EXPECT_TRUE(q.empty());
}

TEST(QueryParameters, DecodesOnReadAndEncodesStrictlyOnWrite) {
    zel::uri::query_parameters q;
    ASSERT_TRUE(q.parse("a=x%2By+z&n%20m=v=w"));
    EXPECT_EQ(q.find("a")->operator[](0), "x+y+z");
    EXPECT_EQ(q.find("n m")->operator[](0), "v=w") << "a piece is cut at its first '='";
    q.clear();
    q.add("a", "x+y+z");
    EXPECT_EQ(render(q), "a=x%2By%2Bz");
    q.clear();
    q.add("k", "-._~ ");
    EXPECT_EQ(render(q), "k=%2D%2E%5F%7E%20");
}

TEST(QueryParameters, AddKeepsNamesSortedInByteOrder) {
    zel::uri::query_parameters q;
    for (const char* name : {"m", "b", "z", "B", "bb", "a", "m"}) q.add(name, name);
    std::string names;
    for (const auto& e : q.entries()) names += std::string(e.name) + ",";
    EXPECT_EQ(names, "B,a,b,bb,m,z,");
    EXPECT_EQ(q.find("m")->size(), 2);

    q.values_for_ref("new");
    ASSERT_NE(q.find("new"), nullptr);
    EXPECT_EQ(q.find("new")->size(), 0);
    q.values_for(string("new")).push_back(string("v"));
    EXPECT_EQ(render(q), "B=B&a=a&b=b&bb=bb&m=m&m=m&new=v&z=z");
    q.pop_back_n(2);
    EXPECT_EQ(render(q), "B=B&a=a&b=b&bb=bb&m=m&m=m");
}

TEST(QueryParameters, RenderingAppendsWithSeparatorAndSkipsEmptyNames) {
    zel::uri::query_parameters q;
    q.add("a", "1");
    q.values_for_ref("");
    q.add("", "x");
    string out = "p=0";
    q.to_string(out);
    EXPECT_EQ(out, "p=0&a=1");
}

TEST(QueryParameters, ManyInsertionsStaySorted) {
    zel::uri::query_parameters q;
    for (int i = 0; i < 200; ++i) {
        const std::string name = std::to_string((i * 7919) % 200);
        q.add(std::string_view(name), "v");
    }
    ASSERT_EQ(q.size(), 200);
    for (int32_t i = 1; i < q.size(); ++i) EXPECT_LT(string::compare(q[i - 1].name, q[i].name), 0);
}

struct resolve_case {
    const char* reference;
    const char* base;
    const char* expected;
};

TEST(UriResolve, Rfc3986NormalAndAbnormalExamples) {
    // RFC 3986 section 5.4 with base http://a/b/c/d;p?q. Dot segments are not removed, so the
    // examples that contain "." or ".." segments keep them (the RFC's results are in comments).
    const char* base = "http://a/b/c/d;p?q";
    const resolve_case cases[] = {
        {"g:h", base, "g:h"},
        {"g", base, "http://a/b/c/g"},
        {"./g", base, "http://a/b/c/./g"},  // RFC: http://a/b/c/g
        {"g/", base, "http://a/b/c/g/"},
        {"/g", base, "http://a/g"},
        {"//g", base, "http://g"},
        {"?y", base, "http://a/b/c/d;p?y"},
        {"g?y", base, "http://a/b/c/g?y"},
        {"#s", base, "http://a/b/c/d;p?q#s"},
        {"g#s", base, "http://a/b/c/g#s"},
        {"g?y#s", base, "http://a/b/c/g?y#s"},
        {";x", base, "http://a/b/c/;x"},
        {"g;x", base, "http://a/b/c/g;x"},
        {"g;x?y#s", base, "http://a/b/c/g;x?y#s"},
        {"", base, "http://a/b/c/d;p?q"},
        {"..", base, "http://a/b/c/.."},            // RFC: http://a/b/
        {"../g", base, "http://a/b/c/../g"},        // RFC: http://a/b/g
        {"../../g", base, "http://a/b/c/../../g"},  // RFC: http://a/g
        {"g.", base, "http://a/b/c/g."},
        {".g", base, "http://a/b/c/.g"},
        {"g..", base, "http://a/b/c/g.."},
        {"..g", base, "http://a/b/c/..g"},
        {"g?y/./x", base, "http://a/b/c/g?y/./x"},
        {"g#s/../x", base, "http://a/b/c/g#s/../x"},
        {"http:g", base, "http:g"},
    };
    for (const resolve_case& c : cases) {
        SCOPED_TRACE(c.reference);
        string ref = c.reference;
        EXPECT_TRUE(zel::uri::resolve(ref, c.base));
        EXPECT_EQ(ref, c.expected);
    }
}

TEST(UriResolve, BaseAuthorityAndPathRules) {
    const resolve_case cases[] = {
        {"c/d", "x://h/a/b", "x://h/a/c/d"},
        {"c/d", "x://h", "x://h/c/d"},
        {"/p", "x://u@h:1/a?q", "x://u@h:1/p"},
        {"", "x://h/a?q", "x://h/a?q"},
        {"?z", "x://h/a?q", "x://h/a?z"},
        {"../p", "x://h/a/b", "x://h/a/../p"},
        {"c", "x:abc", "x:c"},
        {"c", "x:a/b", "x:a/c"},
        {"#f", "x://h/a?q#g", "x://h/a?q#f"},
        {"X://H:80/P", "y://other", "X://H:80/P"},
        {"X://H/p#", "y://other", "X://H/p"},  // composed form even when the reference has a scheme
        {"c", "", "c"},
    };
    for (const resolve_case& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " against " + c.base);
        string ref = c.reference;
        zel::uri::resolve(ref, c.base);
        EXPECT_EQ(ref, c.expected);
    }
}

TEST(UriResolve, PartsResolveInPlace) {
    zel::url::parts base;
    zel::uri::parse(base, "https://user:pw@example.com:8443/dir/file?x=1");
    zel::url::parts ref;
    zel::uri::parse(ref, "next?y=2#top");
    ref.resolve(base.ref());
    EXPECT_EQ(ref.scheme, "https");
    EXPECT_EQ(ref.user, "user");
    EXPECT_EQ(ref.password, "pw");
    EXPECT_EQ(ref.host, "example.com");
    EXPECT_EQ(ref.port, "8443");
    EXPECT_EQ(ref.path, "/dir/next");
    EXPECT_EQ(ref.query, "y=2");
    EXPECT_EQ(ref.fragment, "top");
}

}  // namespace
