#include "zel_net_http_auth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace auth = zel::network::http::auth;
namespace dh = zel::network::http::auth::digest::header;
namespace bh = zel::network::http::auth::basic::header;
using zel::network::http::credentials;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

credentials creds(const char* user, const char* password, const char* realm = "") {
    credentials c;
    c.user_name = user;
    c.password = password;
    c.realm = realm;
    return c;
}

struct answer {
    zel::string username, realm, domain, algorithm, uri, nonce, opaque, qop, cnonce, nc, response;
};

answer read(const dh::authorization_string& h) {
    answer a;
    h.get(a.username, a.realm, a.domain, a.algorithm, a.uri, a.nonce, a.opaque, a.qop, a.cnonce, a.nc, a.response);
    return a;
}

// Headers.

TEST(HttpAuthHeaders, ChallengeParametersParse) {
    struct row {
        const char* value;
        const char* realm;
        const char* qop;
        const char* nonce;
    } rows[] = {
        {"Digest realm=\"a\", realm=\"b\", nonce=n", "\"a\"", "", "n"},
        {"digest qop=\"auth,auth-int\", NONCE = \"x\"", "", "\"auth,auth-int\"", "\"x\""},
        {"Digest realm=\"a\\\",b\", qop", "\"a\\\",b\"", "", ""},
        {"Digest\t realm=r,,  ,nonce=n", "r", "", "n"},
        {"Basic realm=r, nonce=n", "", "", ""},
        {"Digestx realm=r", "", "", ""},
        {"Digest", "", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        zel::string realm, domain, algorithm, nonce, opaque, stale, qop;
        dh::authenticate_string(r.value).get(realm, domain, algorithm, nonce, opaque, stale, qop);
        EXPECT_EQ(str(realm), r.realm);
        EXPECT_EQ(str(qop), r.qop);
        EXPECT_EQ(str(nonce), r.nonce);
    }
}

TEST(HttpAuthHeaders, OtherSchemeLeavesOutputsUntouched) {
    zel::string realm = "kept", d, a, n, o, s, q;
    dh::authenticate_string("Basic realm=x").get(realm, d, a, n, o, s, q);
    EXPECT_EQ(str(realm), "kept");
    zel::string credentials = "kept";
    bh::authorization_string("Digest x").get(credentials);
    EXPECT_EQ(str(credentials), "kept");
    bh::authorization_string("basic   QWxhZGRpbjpvcGVu  ").get(credentials);
    EXPECT_EQ(str(credentials), "QWxhZGRpbjpvcGVu");
}

TEST(HttpAuthHeaders, ComposedFormsAreExact) {
    dh::authenticate_string c;
    c.set("\"r\"", "", "", "\"n\"", "", "", "");
    EXPECT_EQ(str(c.value()), "Digest realm=\"r\",nonce=\"n\"");
    c.set("r", "d", "MD5", "n", "o", "true", "auth");
    EXPECT_EQ(str(c.value()), "Digest realm=r,nonce=n,domain=d,algorithm=MD5,opaque=o,stale=true,qop=auth");
    dh::authorization_string a;
    a.set("u", "", "", "", "/", "", "", "");
    EXPECT_EQ(str(a.value()), "Digest username=u,realm=,nonce=,uri=/,response=");
    bh::authenticate_string b;
    b.set("\"x\"");
    EXPECT_EQ(str(b.value()), "Basic realm=\"x\"");
}

TEST(HttpAuthHeaders, AnswerWithQopRoundTrips) {
    dh::authorization_string h;
    h.set_with_qop("\"u\"", "\"r\"", "\"d\"", "MD5", "\"/p?a=1,b\"", "\"n\"", "\"o\"", "auth", "\"c\"", "00000001",
                   "\"x\"");
    const answer a = read(h);
    EXPECT_EQ(str(a.username), "\"u\"");
    EXPECT_EQ(str(a.uri), "\"/p?a=1,b\"");
    EXPECT_EQ(str(a.domain), "\"d\"");
    EXPECT_EQ(str(a.algorithm), "MD5");
    EXPECT_EQ(str(a.qop), "auth");
    EXPECT_EQ(str(a.cnonce), "\"c\"");
    EXPECT_EQ(str(a.nc), "00000001");
    EXPECT_EQ(str(a.response), "\"x\"");
    EXPECT_EQ(str(a.opaque), "\"o\"");

    dh::authorization_parts parts;
    parts.set_with_qop("u", "r", "", "MD5", "/", "n", "", "auth", "c", "1", "x");
    parts.set("u", "r", "", "MD5", "/", "n", "", "x");
    EXPECT_TRUE(parts.qop.empty() && parts.cnonce.empty() && parts.nc.empty());
}

// Digest vectors.

zel::string rfc2617_cnonce() { return "0a4f113b"; }
zel::string rfc7616_cnonce() { return "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"; }
zel::string fixed_cnonce() { return "c1"; }

TEST(HttpDigest, Rfc2617Vector) {
    auth::session s(creds("Mufasa", "Circle Of Life"));
    s.set_cnonce_source(&rfc2617_cnonce);
    ASSERT_TRUE(s.handle_challenge(dh::authenticate_string(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")));
    dh::authorization_string h;
    s.write_authorization(h, "GET", "/dir/index.html", {});
    EXPECT_EQ(
        str(h.value()),
        "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
        "uri=\"/dir/index.html\",qop=auth,cnonce=\"0a4f113b\",nc=00000001,"
        "response=\"6629fae49393a05397450978507c4ef1\",algorithm=MD5,opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
}

TEST(HttpDigest, Rfc7616Md5Vector) {
    auth::session s(creds("Mufasa", "Circle of Life"));
    s.set_cnonce_source(&rfc7616_cnonce);
    ASSERT_TRUE(s.handle_challenge(
        dh::authenticate_string("Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
                                "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
                                "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"")));
    dh::authorization_string h;
    s.write_authorization(h, "GET", "/dir/index.html", {});
    EXPECT_EQ(str(read(h).response), "\"8ca523f5e9506fed4657c9700eebdbec\"");
}

TEST(HttpDigest, QopLessChallengeGetsTheRfc2069Answer) {
    auth::session s(creds("Mufasa", "Circle Of Life"));
    ASSERT_TRUE(s.handle_challenge(
        dh::authenticate_string("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"")));
    dh::authorization_string h;
    s.write_authorization(h, "GET", "/dir/index.html", {});
    EXPECT_EQ(str(h.value()),
              "Digest username=\"Mufasa\",realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
              "uri=\"/dir/index.html\",response=\"670fd8c2df070c60b045671b8b24ff02\",algorithm=MD5");
    EXPECT_EQ(s.nonce_count(), 1);
}

TEST(HttpDigest, AuthIntHashesTheBodyOnlyWhenSpelledInLowerCase) {
    auth::session s(creds("Mufasa", "Circle Of Life"));
    s.set_cnonce_source(&fixed_cnonce);
    ASSERT_TRUE(s.handle_challenge(
        dh::authenticate_string("Digest realm=testrealm@host.com, nonce=n1, qop=\"auth-int,auth\"")));
    dh::authorization_string h;
    s.write_authorization(h, "POST", "/a", "hello");
    EXPECT_EQ(str(read(h).qop), "auth-int");
    EXPECT_EQ(str(read(h).response), "\"2a36bcf027ea1fefe5d2ce94e5adaf58\"");

    auth::session upper(creds("Mufasa", "Circle Of Life"));
    upper.set_cnonce_source(&fixed_cnonce);
    ASSERT_TRUE(
        upper.handle_challenge(dh::authenticate_string("Digest realm=testrealm@host.com, nonce=n1, qop=AUTH-INT")));
    dh::authorization_string a, b;
    upper.write_authorization(a, "POST", "/a", "hello");
    EXPECT_EQ(str(read(a).qop), "AUTH-INT");
    upper.reset();
    ASSERT_TRUE(
        upper.handle_challenge(dh::authenticate_string("Digest realm=testrealm@host.com, nonce=n1, qop=AUTH-INT")));
    upper.write_authorization(b, "POST", "/a", "other body");
    EXPECT_EQ(str(read(a).response), str(read(b).response));
}

TEST(HttpDigest, ChallengesAcceptedAndRefusedAsTabled) {
    struct row {
        const char* name;
        const char* realm_restriction;
        const char* first;
        bool succeed;
        const char* second;
        bool first_ok, second_ok;
    } rows[] = {
        {"other realm", "home", "Digest realm=\"work\", nonce=n", false, nullptr, false, false},
        {"realm case ignored", "HOME", "Digest realm='home', nonce=n", false, nullptr, true, false},
        {"sha-256 refused", "", "Digest realm=r, nonce=n, algorithm=SHA-256", false, nullptr, false, false},
        {"md5-sess refused", "", "Digest realm=r, nonce=n, algorithm=MD5-sess", false, nullptr, false, false},
        {"no usable qop", "", "Digest realm=r, nonce=n, qop=\"auth-conf\"", false, nullptr, false, false},
        {"repeat without success", "", "Digest realm=r, nonce=n", false, "Digest realm=r, nonce=m", true, false},
        {"repeat after success", "", "Digest realm=r, nonce=n", true, "Digest realm=r, nonce=m", true, true},
        {"stale", "", "Digest realm=r, nonce=n", false, "Digest realm=r, nonce=m, stale=TRUE", true, true},
        {"new domain", "", "Digest realm=r, nonce=n", false, "Digest realm=r, nonce=m, domain=/x", true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auth::session s(creds("u", "p", r.realm_restriction));
        EXPECT_EQ(s.handle_challenge(dh::authenticate_string(r.first)), r.first_ok);
        if (r.succeed) s.note_success();
        if (r.second != nullptr) {
            EXPECT_EQ(s.handle_challenge(dh::authenticate_string(r.second)), r.second_ok);
        }
    }
}

TEST(HttpDigest, NonceCountCountsAndRestartsAfterStale) {
    auth::session s(creds("u", "p"));
    s.set_cnonce_source(&fixed_cnonce);
    ASSERT_TRUE(s.handle_challenge(dh::authenticate_string("Digest realm=r, nonce=n, qop=auth")));
    dh::authorization_string h;
    for (int i = 0; i < 10; ++i) s.write_authorization(h, "GET", "/", {});
    EXPECT_EQ(str(read(h).nc), "0000000A");
    ASSERT_TRUE(s.handle_challenge(dh::authenticate_string("Digest realm=r, nonce=m, qop=auth, stale=true")));
    s.write_authorization(h, "GET", "/", {});
    EXPECT_EQ(str(read(h).nc), "00000001");
}

TEST(HttpDigest, IdleSessionWritesNothing) {
    auth::session s(creds("u", "p"));
    dh::authorization_string h;
    s.write_authorization(h, "GET", "/", {});
    EXPECT_TRUE(h.value().empty());
}

TEST(HttpDigest, ClientNoncesAreFreshHex) {
    const zel::string a = auth::session::make_cnonce();
    const zel::string b = auth::session::make_cnonce();
    EXPECT_EQ(a.size(), 32);
    EXPECT_FALSE(a == b);
    for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
}

// Basic.

TEST(HttpBasic, AnswersOnceUntilASuccess) {
    auth::basic_session s(creds("Aladdin", "open sesame"));
    bh::authorization_string h;
    s.write_authorization(h);
    EXPECT_TRUE(h.value().empty());
    ASSERT_TRUE(s.handle_challenge(bh::authenticate_string("Basic realm=\"WallyWorld\"")));
    s.write_authorization(h);
    EXPECT_EQ(str(h.value()), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(s.handle_challenge(bh::authenticate_string("Basic realm=\"WallyWorld\"")));
    s.note_success();
    EXPECT_TRUE(s.handle_challenge(bh::authenticate_string("Basic realm=\"WallyWorld\"")));

    auth::basic_session restricted(creds("a", "b", "Other"));
    EXPECT_FALSE(restricted.handle_challenge(bh::authenticate_string("Basic realm=\"WallyWorld\"")));
}

// Logging and quoting.

TEST(HttpAuthLog, SecretsAreMasked) {
    struct row {
        const char* name;
        const char* value;
        const char* logged;
    } rows[] = {
        {"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Basic ********"},
        {"proxy-authorization ", "  Bearer abc", "Bearer ********"},
        {"Authorization", "QWxhZGRpbjpvcGVu", " ********"},
        {"Authorization", "", " ********"},
        {"Authorization",
         "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=\"0a4f113b\",nc=00000001,"
         "response=\"6629fae49393a05397450978507c4ef1\",algorithm=MD5",
         "Digest username=\"u\",realm=\"r\",nonce=\"n\",uri=\"/\",qop=auth,cnonce=********,nc=00000001,"
         "response=********,algorithm=MD5"},
        {"Authorization", "Digest response, cnonce=, nc=1", "Digest response, cnonce=, nc=1"},
        {"Authorization", "Digest username=\"u\",uri=\"/a?access_token=s3cr3t&x=1\",response=\"r\"",
         "Digest username=\"u\",uri=\"/a?access_token=********&x=1\",response=********"},
        {"Authorization", "Digest uri=/a?password=s3cr3t", "Digest uri=/a?password=********"},
        {"Content-Type", "text/plain", "text/plain"},
    };
    for (const row& r : rows) {
        zel::string out;
        EXPECT_EQ(str(auth::append_masked_header_value(out, r.name, r.value)), r.logged) << r.value;
    }
}

TEST(HttpAuthLog, QuotingAsTabled) {
    EXPECT_EQ(str(auth::quote_value("")), "");
    EXPECT_EQ(str(auth::quote_value("\"a\"")), "\"a\"");
    EXPECT_EQ(str(auth::quote_value("\"")), "\"\"\"");
    EXPECT_EQ(str(auth::quote_value("a\"b")), "\"a\"b\"");
    EXPECT_EQ(str(auth::unquote_value("'r'")), "r");
    EXPECT_EQ(str(auth::unquote_value("\"r'")), "\"r'");
}

}  // namespace
