#include "zel_net_http_client_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zel::network::http;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

header_list challenges(std::initializer_list<const char*> values) {
    header_list h;
    for (const char* v : values) h.append("WWW-Authenticate", v);
    return h;
}

zel::string fixed_cnonce() { return "c1"; }

struct fixture {
    authentication_options options;
    client_authentication a{options};
    fixture() {
        options.user_name = "u";
        options.password = "p";
        a.set_cnonce_source(&fixed_cnonce);
        a.begin_request({});
    }
};

TEST(HttpClientAuthentication, MethodChoiceAsTabled) {
    struct row {
        const char* name;
        std::initializer_list<const char*> values;
        bool secure;
        int32_t allowed;
        int32_t method;
        bool answered;
    } rows[] = {
        {"basic after another scheme over TLS", {"Bearer x", "Basic realm=r"}, true, 6, 1, true},
        {"basic over a plain connection refused by default", {"Bearer x", "Basic realm=r"}, false, 6, 0, false},
        {"basic over a plain connection when allowed", {"Basic realm=r"}, false, 1, 1, true},
        {"digest tries only its first challenge",
         {"Digest realm=r, nonce=n, algorithm=SHA-256", "Digest realm=r, nonce=n, algorithm=MD5"},
         false,
         6,
         2,
         false},
        {"first acceptable wins", {"Basic realm=r", "Digest realm=r, nonce=n"}, true, 6, 1, true},
        {"digest not allowed", {"Digest realm=r, nonce=n"}, true, 3, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fixture f;
        f.options.allowed_methods = r.allowed;
        EXPECT_EQ(f.a.handle_unauthorized(challenges(r.values), r.secure), r.answered);
        EXPECT_EQ(f.a.method(), r.method);
    }
}

TEST(HttpClientAuthentication, AtMostTwoChallengesPerRequest) {
    fixture f;
    const header_list h = challenges({"Digest realm=r, nonce=n, stale=true, qop=auth"});
    EXPECT_TRUE(f.a.handle_unauthorized(h, false));
    EXPECT_TRUE(f.a.handle_unauthorized(h, false));
    EXPECT_FALSE(f.a.handle_unauthorized(h, false));
    f.a.begin_request({});
    EXPECT_TRUE(f.a.handle_unauthorized(h, false));
}

TEST(HttpClientAuthentication, AnswersGoIntoAuthorization) {
    fixture f;
    ASSERT_TRUE(f.a.handle_unauthorized(challenges({"Digest realm=r, nonce=n, qop=auth"}), false));
    header_list request;
    request.append("authorization", "old");
    f.a.add_authorization(request, "GET", "/x", {});
    ASSERT_EQ(request.size(), 1);
    EXPECT_EQ(str(request[0].value)
                  .rfind("Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/x\",qop=auth,cnonce=\"c1\"", 0),
              0u);

    zel::url::parts_ref url;
    url.user = "other";
    url.password = "secret";
    f.a.begin_request(url);
    EXPECT_EQ(f.a.method(), 0);
    ASSERT_TRUE(f.a.handle_unauthorized(challenges({"Basic realm=r"}), true));
    header_list basic;
    f.a.add_authorization(basic, "GET", "/", {});
    EXPECT_EQ(str(basic[0].value), "Basic b3RoZXI6c2VjcmV0");
}

}  // namespace
