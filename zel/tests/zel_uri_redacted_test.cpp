#include "zel_uri_redacted.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string redact(const char* uri) {
    zel::url::parts_ref parts;
    zel::uri::split(parts, uri);
    zel::string out;
    zel::uri::to_string_redacted(out, parts);
    return str(out);
}

std::string redact_query(const char* query) {
    zel::string out;
    zel::uri::append_redacted_query(out, query);
    return str(out);
}

TEST(UriRedaction, PasswordIsMasked) {
    zel::url::parts_ref p;
    p.scheme = "https";
    p.user = "alice";
    p.password = "s3cr3t";
    p.host = "h";
    p.port = "8443";
    p.path = "/x";
    zel::string out;
    EXPECT_EQ(str(zel::uri::to_string_redacted(out, p)), "https://alice:********@h:8443/x");

    p.password = "";
    out.clear();
    EXPECT_EQ(str(zel::uri::to_string_redacted(out, p)), "https://alice@h:8443/x");

    p.user = "";
    p.password = "lonely";
    out.clear();
    EXPECT_EQ(str(zel::uri::to_string_redacted(out, p)), "https://h:8443/x");

    EXPECT_EQ(redact("sip:bob@example.com;transport=tls"), "sip:bob@example.com;transport=tls");
    EXPECT_EQ(redact("https://u:a%20very%20long%20password@host/"), "https://u:********@host/");
}

TEST(UriRedaction, SecretQueryValuesAreMasked) {
    EXPECT_EQ(redact("https://h/p?user=bob&password=hunter2&Token=abc#frag"),
              "https://h/p?user=bob&password=********&Token=********#frag");
    EXPECT_EQ(redact_query(" pwd = x y &b"), "pwd=********&b");
    EXPECT_EQ(redact_query("q=\"a&b\"&passwd=1"), "q=\"a&b\"&passwd=********");
    EXPECT_EQ(redact_query("q=\"a\\\"&b\"&c=1"), "q=\"a\\\"&b\"&c=1");
    EXPECT_EQ(redact_query("session_token="), "session_token");
    EXPECT_EQ(redact_query("a=&a&a=1&a=2"), "a&a&a=1&a=2");
    EXPECT_EQ(redact_query("x=1&"), "x=1");
    EXPECT_EQ(redact_query("k=a=b"), "k=a=b");
}

TEST(UriRedaction, QuotesHideAmpersandsOnlyInsideAWhollyQuotedValue) {
    struct row {
        const char* query;
        const char* redacted;
    };
    const row rows[] = {
        {"q=\"x&password=hunter2&token=abc", "q=\"x&password=********&token=********"},  // never closed
        {"q=\"x&password=\"hunter2\"", "q=\"x&password=********"},  // the next quote is not a close
        {"q=\"x&y\"z&pwd=1", "q=\"x&y\"z&pwd=********"},            // text after the close
        {"q=a\"b&pwd=1&c=\"d", "q=a\"b&pwd=********&c=\"d"},        // not at the start of the value
        {"\"q&pwd=1\"=2", "\"q&pwd=********"},                      // nor in a name
        {"q=\"a&b\" &pwd=1", "q=\"a&b\"&pwd=********"},             // closed, then white space
        {"q= \"a&b\"", "q=\"a&b\""},                                // opened after white space
    };
    for (const row& r : rows) EXPECT_EQ(redact_query(r.query), r.redacted) << r.query;
}

TEST(UriRedaction, UnsplittableQueriesAreLeftOut) {
    EXPECT_EQ(redact("https://h/p?a=1&&b=2"), "https://h/p?");
    EXPECT_EQ(redact("https://h/p?a=1&&b=2#f"), "https://h/p?#f");
    for (const char* q : {"&a=1", "=x", "a=1& =2", "a&&b"}) EXPECT_EQ(redact_query(q), "") << q;
}

TEST(UriRedaction, FragmentParametersAreMasked) {
    EXPECT_EQ(redact("https://app/cb#access_token=eyJhbGc&token_type=bearer&state=42"),
              "https://app/cb#access_token=********&token_type=********&state=42");
    EXPECT_EQ(redact("https://h/doc#section-2"), "https://h/doc#section-2");
}

TEST(UriRedaction, SecretNames) {
    for (const char* name : {"password", "user_password", "PWD", "accessToken", "x-token-id", "Pword", "passwd",
                             "paswd", "pswrd", "client_secret", "APIKEY", "x-apikey", "Authorization",
                             "oauth_signature", "Credential", "pass%77ord", "%70wd", "to%6Ben"})
        EXPECT_TRUE(zel::uri::is_secret_name(name)) << name;
    for (const char* name : {"user", "name", "pass", "tok", "p%77", "id", ""})
        EXPECT_FALSE(zel::uri::is_secret_name(name)) << name;
}

TEST(UriRedaction, SplitKeepsOldContentOnFailure) {
    zel::array<zel::string_pair> pairs;
    ASSERT_TRUE(zel::uri::split_query_pairs(pairs, " a = 1 &b&a=\"x y\""));
    ASSERT_EQ(pairs.size(), 3);
    EXPECT_EQ(str(pairs[0].first), "a");
    EXPECT_EQ(str(pairs[0].second), "1");
    EXPECT_EQ(str(pairs[1].first), "b");
    EXPECT_EQ(str(pairs[1].second), "");
    EXPECT_EQ(str(pairs[2].second), "\"x y\"");
    EXPECT_FALSE(zel::uri::split_query_pairs(pairs, "a&&b"));
    EXPECT_EQ(pairs.size(), 3);
    EXPECT_TRUE(zel::uri::split_query_pairs(pairs, ""));
    EXPECT_EQ(pairs.size(), 0);
}

TEST(TextContainsNocase, SearchesIgnoringAsciiCase) {
    EXPECT_TRUE(zel::text::contains_nocase("Hello World", "WORLD"));
    EXPECT_TRUE(zel::text::contains_nocase("abc", ""));
    EXPECT_TRUE(zel::text::contains_nocase("abc", "ABC"));
    EXPECT_FALSE(zel::text::contains_nocase("ab", "abc"));
    EXPECT_FALSE(zel::text::contains_nocase("", "a"));
    EXPECT_FALSE(zel::text::contains_nocase("\xC3\x84", "\xC3\xA4"));  // only ASCII folds
}

}  // namespace
