// The header list and the HTTP error domain.

#include "zel_net_http.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_net_http_client.h"

namespace {

namespace http = zel::network::http;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::string text(const http::header_list& l, const char* separator = "\r\n") {
    zel::string out;
    return str(l.to_text(out, separator));
}

TEST(HttpHeaderList, SetReplacesTheFirstPairAndKeepsItsName) {
    http::header_list l;
    l.append("Content-Length", "1");
    l.append("content-length", "2");
    l.set("content-length", "3");
    EXPECT_EQ(text(l), "Content-Length: 3\r\ncontent-length: 2\r\n");
    l.set("X-New", "4");
    EXPECT_EQ(text(l, "\n"), "Content-Length: 3\ncontent-length: 2\nX-New: 4\n");
    EXPECT_EQ(text(http::header_list()), "");
}

TEST(HttpHeaderList, FindNocaseFromAStartIndex) {
    http::header_list l;
    l.append("A", "1");
    l.append("b", "2");
    l.append("B", "3");
    const struct {
        const char* name;
        int32_t start, found;
    } rows[] = {{"B", 0, 1}, {"B", 2, 2}, {"b", 3, 3}, {"A", 1, 3}, {"A", 99, 3}, {"A", -5, 0}, {"AA", 0, 3}};
    for (const auto& r : rows) EXPECT_EQ(l.find_nocase(r.name, r.start), r.found) << r.name << " " << r.start;
}

TEST(HttpHeaderList, SetAllLeavesOnePairPerNameWithTheLastValue) {
    http::header_list from;
    from.append("X-Twice", "first");
    from.append("x-twice", "second");
    http::header_list into;
    into.set_all(from);
    EXPECT_EQ(text(into), "X-Twice: second\r\n");

    http::header_list existing;
    existing.append("USER-AGENT", "old");
    http::header_list given;
    given.append("User-Agent", "new");
    existing.set_all(given);
    EXPECT_EQ(text(existing), "USER-AGENT: new\r\n");
}

TEST(HttpHeaderList, LogTextHidesCredentialsAndCookies) {
    http::header_list l;
    l.append("Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    l.append("Cookie", "session=1");
    l.append("Set-Cookie", "a=1");
    l.append("X-Sentry-Auth", "Sentry sentry_key=abc");
    l.append("Accept", "*/*");
    zel::string out;
    EXPECT_EQ(str(l.to_log_text(out, "\n")),
              "Authorization: Basic ********\nCookie: ********\nSet-Cookie: ********\nX-Sentry-Auth: ********\n"
              "Accept: */*\n");
}

TEST(HttpClientOptions, DefaultsAndNames) {
    const http::client_options o{};
    EXPECT_EQ(o.request.timeout_ms, 30000);
    EXPECT_TRUE(o.request.accept_compression);
    EXPECT_TRUE(o.request.use_proxy);
    EXPECT_FALSE(o.request.proxy_fallback);
    EXPECT_EQ(o.redirect_limit, 0);
    EXPECT_TRUE(o.post_to_get_on_302);
    EXPECT_EQ(o.authentication.allowed_methods, 6);
    EXPECT_EQ(o.receive_budget_ms, 50);
    EXPECT_TRUE(o.expect_continue);
    EXPECT_FALSE(o.use_legacy);
    EXPECT_EQ(o.max_body_bytes, int64_t{64} << 20);

    const char* names[] = {"Ready", "Busy", "Done", "Error", "!!!"};
    for (int32_t s = 0; s < 5; ++s) EXPECT_EQ(str(http::client::state_name(s)), names[s]);
    zel::string message;
    http::error::domain().message(message, 9);
    EXPECT_EQ(str(message), "!!!");
}

}  // namespace
