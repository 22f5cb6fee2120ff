#include "zel_net_http_response_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zel::network::http::response;
using zel::network::http::response_parser;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

std::string headers_of(const response& r) {
    std::string out;
    for (const auto& h : r.headers) out += str(h.name) + "=" + str(h.value) + "|";
    return out;
}

struct head_case {
    const char* name;
    const char* input;
    bool ok;
    bool complete;
    const char* version;
    const char* code;
    const char* reason;
    const char* headers;
};

const head_case head_cases[] = {
    {"no reason", "HTTP/1.1 200\r\n\r\n", true, true, "HTTP/1.1", "200", "", ""},
    {"reason", "HTTP/1.1 404 Not Found\r\nA: b\r\n\r\n", true, true, "HTTP/1.1", "404", "Not Found", "A=b|"},
    {"bad version byte", "HTTP/1_1 200 OK\r\n\r\n", false, false, "HTTP/1", "", "", ""},
    {"leading SP gives empty version", " 200 OK\r\n\r\n", true, true, "", "200", "OK", ""},
    {"empty status code", "HTTP/1.1  OK\r\n\r\n", true, true, "HTTP/1.1", "", "OK", ""},
    {"LF only", "HTTP/1.0 200 OK\nA: 1\nB: 2\n\n", true, true, "HTTP/1.0", "200", "OK", "A=1|B=2|"},
    {"trimmed and empty values", "HTTP/1.1 200 OK\r\n  X :  v w \t\r\nE:\r\n\r\n", true, true, "HTTP/1.1", "200", "OK",
     "X=v w|E=|"},
    {"line without colon runs into the next", "HTTP/1.1 200 OK\r\nNoColon\r\nA: b\r\n\r\n", true, true, "HTTP/1.1",
     "200", "OK", "NoColon\r\nA=b|"},
    {"CR not followed by LF", "HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", false, false, "HTTP/1.1", "200", "OK", ""},
    {"identity with length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\nContent-Length: 12\r\n\r\n", true, true,
     "HTTP/1.1", "200", "OK", "Transfer-Encoding=Identity|Content-Length=12|"},
    {"gzip coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Transfer-Encoding=gzip|"},
    {"coding list ending in chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, true,
     "HTTP/1.1", "200", "OK", "Transfer-Encoding=gzip, chunked|"},
    {"chunked wins over a bad length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\nContent-Length: x\r\n\r\n",
     true, true, "HTTP/1.1", "200", "OK", "Transfer-Encoding=CHUNKED|Content-Length=x|"},
    {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Content-Length=4294967296|"},
    {"length max", "HTTP/1.1 200 OK\r\nContent-Length: 4294967295\r\n\r\n", true, true, "HTTP/1.1", "200", "OK",
     "Content-Length=4294967295|"},
    {"length with letters", "HTTP/1.1 200 OK\r\nContent-Length: 12ab\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Content-Length=12ab|"},
    {"length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, true, "HTTP/1.1", "200", "OK",
     "Content-Length=0|"},
    {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Content-Length=+5|"},
    {"negative zero length", "HTTP/1.1 200 OK\r\nContent-Length: -0\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Content-Length=-0|"},
    {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", false, true, "HTTP/1.1", "200", "OK",
     "Content-Length=|"},
    {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", false, true, "HTTP/1.1",
     "200", "OK", "Content-Length=5|content-length=6|"},
    {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 05\r\n\r\n", true, true,
     "HTTP/1.1", "200", "OK", "Content-Length=5|content-length=05|"},
    {"digest then basic",
     "HTTP/1.1 401 U\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", Basic realm=\"b\"\r\n\r\n", true, true,
     "HTTP/1.1", "401", "U", "WWW-Authenticate=Digest realm=\"r\", nonce=\"n\"|WWW-Authenticate=Basic realm=\"b\"|"},
    {"single challenge", "HTTP/1.1 401 U\r\nwww-authenticate:  Digest realm=\"r\"  \r\n\r\n", true, true, "HTTP/1.1",
     "401", "U", "www-authenticate=Digest realm=\"r\"|"},
    {"other scheme before basic", "HTTP/1.1 401 U\r\nWWW-Authenticate: Bearer x, basic realm=\"b\"\r\n\r\n", true, true,
     "HTTP/1.1", "401", "U", "WWW-Authenticate=Bearer x|WWW-Authenticate=basic realm=\"b\"|"},
    {"proxy challenges stay one header",
     "HTTP/1.1 407 P\r\nProxy-Authenticate: Digest realm=\"r\", Basic realm=\"b\"\r\n\r\n", true, true, "HTTP/1.1",
     "407", "P", "Proxy-Authenticate=Digest realm=\"r\", Basic realm=\"b\"|"},
};

TEST(HttpResponseParser, HeadsParseAsTabled) {
    for (const head_case& c : head_cases) {
        SCOPED_TRACE(c.name);
        response_parser p;
        EXPECT_EQ(p.feed(c.input), c.ok);
        EXPECT_EQ(p.head_complete(), c.complete);
        EXPECT_EQ(str(p.current().version), c.version);
        EXPECT_EQ(str(p.current().status_code), c.code);
        EXPECT_EQ(str(p.current().reason), c.reason);
        if (c.ok || c.complete) {
            EXPECT_EQ(headers_of(p.current()), c.headers);
        }
    }
}

TEST(HttpResponseParser, EverySplitGivesTheSameResult) {
    for (const head_case& c : head_cases) {
        SCOPED_TRACE(c.name);
        response_parser whole;
        const bool ok = whole.feed(c.input);
        const std::string text = c.input;
        for (size_t cut = 0; cut <= text.size(); ++cut) {
            response_parser p;
            bool r = p.feed(zel::array_const_ref<char>(text.data(), static_cast<int32_t>(cut)));
            r = p.feed(zel::array_const_ref<char>(text.data() + cut, static_cast<int32_t>(text.size() - cut))) && r;
            EXPECT_EQ(r, ok) << cut;
            EXPECT_EQ(p.head_complete(), whole.head_complete());
            EXPECT_EQ(headers_of(p.current()), headers_of(whole.current()));
        }
    }
}

TEST(HttpResponseParser, ErrorStateIgnoresFurtherBytesUntilReset) {
    response_parser p;
    EXPECT_FALSE(p.feed("HTTP/1.1 2x"));
    EXPECT_FALSE(p.feed("00 OK\r\n\r\n"));
    EXPECT_EQ(str(p.current().status_code), "2");
    p.reset();
    EXPECT_TRUE(p.feed("HTTP/1.1 200 OK\r\nA: b\r\n\r\n"));
    response r;
    r.body = "old";
    p.take_response(r);
    EXPECT_EQ(str(r.status_code), "200");
    EXPECT_EQ(headers_of(r), "A=b|");
    EXPECT_TRUE(r.body.empty());
    EXPECT_FALSE(p.head_complete());
    EXPECT_TRUE(p.current().headers.empty());
}

TEST(HttpResponse, ToTextMasksSecretsAndUsesTheSeparator) {
    response_parser p;
    ASSERT_TRUE(p.feed("HTTP/1.1 200 OK\r\nA: b\r\nC: d\r\n\r\n"));
    zel::string out;
    EXPECT_EQ(str(p.current().to_text(out)), "HTTP/1.1 200 OK\r\nA: b\r\nC: d\r\n\r\n");

    response_parser q;
    ASSERT_TRUE(
        q.feed("HTTP/1.1 200 OK\r\nSet-Cookie: sid=1\r\nX-Sentry-Auth: k\r\nProxy-Authorization: x\r\n"
               "Content-Type: t\r\n\r\n"));
    out.clear();
    EXPECT_EQ(str(q.current().to_text(out, "\n")),
              "HTTP/1.1 200 OK\nSet-Cookie: ********\r\nX-Sentry-Auth: ********\r\nProxy-Authorization: ********\r\n"
              "Content-Type: t\r\n\n");
}

}  // namespace
