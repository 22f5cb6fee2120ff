#include "zel_net_http_request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zel::network::http;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

zel::url::parts_ref split(const std::string& text) {
    zel::url::parts_ref p;
    zel::uri::split(p, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return p;
}

TEST(HttpRequestHead, TargetsAreEncodedAndLineBreaksRefused) {
    struct row {
        std::string url;
        bool absolute;
        bool ok;
        const char* target;
        const char* log;
    } rows[] = {
        {"http://h/a b?q=1 2", false, true, "/a%20b?q=1%202", "/a b?q=1 2"},
        {"http://h", false, true, "/", "/"},
        {"http://h/\xc3\xa9?token=abc", false, true, "/%C3%A9?token=abc", "/\xc3\xa9?token=********"},
        {"http://u:pw@h:8080/p?x=1#f", true, true, "http://h:8080/p?x=1", "http://u:********@h:8080/p?x=1"},
        {std::string("http://h/a\r\nX: y"), false, false, "", ""},
        {std::string("http://h/a?b\nc"), false, false, "", ""},
        {std::string("http://h/a\0b", 12), false, false, "", ""},
        {std::string("http://h\r\n/a"), true, false, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.url);
        request_head head;
        zel::error_stack errors;
        EXPECT_EQ(set_target(head, split(r.url), r.absolute, errors), r.ok);
        if (r.ok) {
            EXPECT_EQ(str(head.target), r.target);
            EXPECT_EQ(str(head.target_log), r.log);
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].domain, &error::domain());
            EXPECT_EQ(errors[0].code, error::ill_formed_url);
        }
    }
}

TEST(HttpRequestHead, InjectionIsRefusedBeforeAnyByte) {
    struct row {
        const char* method;
        std::string name;
        std::string value;
        bool ok;
    } rows[] = {
        {"GET", "Accept", "*/*", true},   {"GET", "X-Empty", "", true},
        {"GE T", "Accept", "*/*", false}, {"GET\r\n", "Accept", "*/*", false},
        {"", "Accept", "*/*", false},     {"GET", "Bad Name", "v", false},
        {"GET", "Bad:Name", "v", false},  {"GET", "X", "a\r\nInjected: 1", false},
        {"GET", "X", "a\nb", false},      {"GET", "X", std::string("a\0b", 3), false},
        {"GET", "", "v", false},
    };
    for (const row& r : rows) {
        request_head head;
        head.method = r.method;
        head.target = "/";
        head.headers.append(zel::array_const_ref<char>(r.name.data(), static_cast<int32_t>(r.name.size())),
                            zel::array_const_ref<char>(r.value.data(), static_cast<int32_t>(r.value.size())));
        zel::string out;
        zel::error_stack errors;
        EXPECT_EQ(write_request_head(out, head, errors), r.ok) << r.method << "|" << r.name;
        if (!r.ok) {
            EXPECT_TRUE(out.empty());
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].code, zel::generic_error::precondition_violation);
        }
    }
}

TEST(HttpRequestHead, WireAndLogForms) {
    request_head head;
    head.method = "POST";
    zel::error_stack errors;
    ASSERT_TRUE(set_target(head, split("https://h/x?apikey=k&a=1"), false, errors));
    head.headers.append("Host", "h");
    head.headers.append("Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    head.headers.append("Proxy-Authorization",
                        "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=\"c1\",nc=00000001,"
                        "response=\"abc\"");
    head.headers.append("Cookie", "sid=secret");
    head.headers.append("X-Sentry-Auth", "Sentry sentry_key=k");
    head.headers.set("host", "h:8443");
    zel::string wire;
    ASSERT_TRUE(write_request_head(wire, head, errors));
    EXPECT_EQ(str(wire),
              "POST /x?apikey=k&a=1 HTTP/1.1\r\nHost: h:8443\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"
              "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=\"c1\","
              "nc=00000001,response=\"abc\"\r\nCookie: sid=secret\r\nX-Sentry-Auth: Sentry sentry_key=k\r\n\r\n");
    zel::string log;
    append_request_head_log(log, head);
    EXPECT_EQ(str(log),
              "POST /x?apikey=********&a=1 HTTP/1.1\nHost: h:8443\nAuthorization: Basic ********\n"
              "Proxy-Authorization: Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=********,"
              "nc=00000001,response=********\nCookie: ********\nX-Sentry-Auth: ********\n\n");
}

}  // namespace
