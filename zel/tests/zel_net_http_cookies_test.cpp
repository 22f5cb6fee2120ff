#include "zel_net_http_cookies.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zel_test_loop.h"
#include "zel_time_platform.h"

namespace {

using zel::network::http::cookie;
using zel::network::http::cookies;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

const zel::time::parts now{2026, 6, 1, 12, 0, 0, 0};

zel::url::parts_ref url(const char* scheme) {
    zel::url::parts_ref p;
    p.scheme = scheme;
    return p;
}

std::string header(const cookies& jar, const char* host, const char* path, const char* scheme = "https") {
    zel::string out;
    for (const cookie& c : jar.select(url(scheme), host, path, now)) {
        if (!out.empty()) out.append("; ");
        out.append(c.name);
        out += '=';
        out.append(c.value);
    }
    return str(out);
}

TEST(HttpCookieParse, GrammarAndAttributesAsTabled) {
    struct row {
        const char* value;
        bool ok;
        const char* name;
        const char* path;
        const char* domain;
    } rows[] = {
        {"a=b", true, "a", "", ""},
        {"a=b ; path=/", false, "", "", ""},
        {"a=b;  path=/x; Domain=.example.com; Secure; HttpOnly", true, "a", "/x", ".example.com"},
        {"a", false, "", "", ""},
        {"=b", true, "", "", ""},
        {"a=b,c", false, "", "", ""},
        {"a=b=c", true, "a", "", ""},
        {"a=b; expires=Sun, 06 Nov 1994 08:49:37 GMT", true, "a", "", ""},
        {"a=b; expires=Sun, 06 Nov 1994 08:49:37 EST", false, "", "", ""},
        {"a=b; expires=Sun, 06-Nov-1994 08:49:37 GMT", false, "", "", ""},
        {"a=b; max-age=12x", false, "", "", ""},
        {"a=b; max-age=2147483648", false, "", "", ""},
        {"a=b; max-age=-1", true, "a", "", ""},
        {"a=b; 1x=2", false, "", "", ""},
        {"a=b; unknown=v w, z", true, "a", "", ""},
    };
    for (const row& r : rows) {
        cookie c;
        EXPECT_EQ(c.parse(r.value, 0), r.ok) << r.value;
        if (r.ok) {
            EXPECT_EQ(str(c.name), r.name) << r.value;
            EXPECT_EQ(str(c.path), r.path) << r.value;
            EXPECT_EQ(str(c.domain), r.domain) << r.value;
        }
    }
    cookie c;
    ASSERT_TRUE(c.parse("a=b; expires=Sun, 06 Nov 1994 08:49:37 GMT; max-age=2147483647", 1000));
    EXPECT_EQ(zel::time::parts_to_unix(*c.expires), 1000 + 2147483647LL);
}

TEST(HttpCookieJar, DomainsAndPublicSuffixesAsTabled) {
    struct row {
        const char* name;
        const char* host;
        const char* set_cookie;
        const char* request_host;
        bool sent;
    } rows[] = {
        {"two-label host, host-only", "example.com", "a=1", "example.com", false},
        {"three-label host, host-only", "www.example.com", "a=1", "www.example.com", true},
        {"host-only not to a subdomain", "www.example.com", "a=1", "x.www.example.com", false},
        {"parent domain reaches siblings", "a.example.com", "a=1; domain=.example.com", "b.example.com", true},
        {"parent domain reaches itself", "a.example.com", "a=1; domain=.example.com", "example.com", true},
        {"unrelated domain", "a.example.com", "a=1; domain=.other.com", "a.other.com", false},
        {"co.uk suffix ignored", "shop.example.co.uk", "a=1; domain=.co.uk", "other.co.uk", false},
        {"co.uk suffix not even host-only", "shop.example.co.uk", "a=1; domain=.co.uk", "shop.example.co.uk", false},
        {"registrable domain under co.uk", "shop.example.co.uk", "a=1; domain=.example.co.uk", "www.example.co.uk",
         true},
        {"github.io suffix ignored", "alice.github.io", "a=1; domain=.github.io", "bob.github.io", false},
        {"suffix equal to host becomes host-only", "x.github.io", "a=1; domain=x.github.io", "x.github.io", true},
        {"private suffix equal to host is host-only", "alice.blogspot.co.uk", "a=1; domain=.alice.blogspot.co.uk",
         "bob.alice.blogspot.co.uk", true},
    };
    for (const row& r : rows) {
        cookies jar;
        jar.store(r.host, "/", r.set_cookie, now);
        EXPECT_EQ(header(jar, r.request_host, "/") == "a=1", r.sent) << r.name;
    }
}

TEST(HttpCookieJar, PublicSuffixList) {
    EXPECT_TRUE(zel::network::http::is_public_suffix("co.uk"));
    EXPECT_TRUE(zel::network::http::is_public_suffix(".github.io"));
    EXPECT_TRUE(zel::network::http::is_public_suffix("COM"));
    EXPECT_FALSE(zel::network::http::is_public_suffix("example.co.uk"));
}

TEST(HttpCookieJar, SelectionOrderPathsSecurityAndDeletion) {
    cookies jar;
    jar.store("www.example.com", "/", "n=root; path=/", now);
    jar.store("www.example.com", "/", "n=deep; path=/a/b", now);
    jar.store("www.example.com", "/", "m=deep; path=/a/b", now);
    jar.store("www.example.com", "/", "s=1; path=/ab; secure", now);
    jar.store("www.example.com", "/", "o=1; path=/", now);
    EXPECT_EQ(header(jar, "www.example.com", "/a/b/c"), "n=deep; m=deep; o=1");
    EXPECT_EQ(header(jar, "www.example.com", "/abc"), "s=1; n=root; o=1");
    EXPECT_EQ(header(jar, "www.example.com", "/abc", "http"), "n=root; o=1");

    jar.store("www.example.com", "/", "n=again; path=/", now);
    EXPECT_EQ(header(jar, "www.example.com", "/"), "n=again; o=1");
    jar.store("www.example.com", "/", "n=x; path=/; max-age=0", now);
    EXPECT_EQ(header(jar, "www.example.com", "/"), "o=1");
    EXPECT_EQ(header(jar, "www.example.com", "/a/b/c"), "n=deep; m=deep; o=1");
    jar.store("www.example.com", "/", "o=x; path=/; expires=Sun, 06 Nov 1994 08:49:37 GMT", now);
    EXPECT_EQ(jar.domains()[0].paths.size(), 2);
    EXPECT_EQ(header(jar, "www.example.com", "/a/b/c"), "n=deep; m=deep");
}

TEST(HttpCookieJar, PurgeRemovesExpiredCookiesAndEmptyEntries) {
    cookies jar;
    jar.store("www.example.com", "/", "a=1; max-age=10", now);
    jar.store("www.example.com", "/", "b=1", now);
    jar.store("www.other.com", "/", "c=1; max-age=10", now);
    zel::time::parts later = now;
    later.hour = 13;
    jar.purge_expired(later);
    ASSERT_EQ(jar.domains().size(), 1);
    EXPECT_EQ(header(jar, "www.example.com", "/"), "b=1");
}

std::string jar_text(const cookies& jar) {
    std::string out;
    for (const auto& d : jar.domains())
        for (const auto& p : d.paths)
            for (const cookie& c : p.items) {
                out += str(d.domain) + "|" + str(p.path) + "|" + str(c.name) + "=" + str(c.value) + "|" +
                       (c.expires ? std::to_string(zel::time::parts_to_unix(*c.expires)) : "-") + "|" +
                       (c.secure ? "s" : "") + (c.http_only ? "h" : "") + (c.partitioned ? "p" : "") +
                       str(c.same_site) + "\n";
            }
    return out;
}

TEST(HttpCookieJar, SavedJarLoadsBackAndEveryTruncationFails) {
    cookies jar;
    jar.store("www.example.com", "/", "a=1; path=/x; max-age=100; secure; httponly", now);
    jar.store("www.example.com", "/", "b=2; path=/; samesite=Lax; partitioned", now);
    jar.store("a.other.org", "/p", "c=3; domain=.other.org; expires=Sun, 06 Nov 2044 08:49:37 GMT", now);
    zel::byte_array saved;
    jar.serialize(saved);

    cookies loaded;
    ASSERT_TRUE(loaded.deserialize(saved));
    EXPECT_EQ(jar_text(loaded), jar_text(jar));
    zel::byte_array again;
    loaded.serialize(again);
    EXPECT_TRUE(again == saved);

    cookies target;
    target.store("www.keep.com", "/", "k=1", now);
    const std::string before = jar_text(target);
    for (int32_t n = 0; n < saved.size(); ++n) {
        EXPECT_FALSE(target.deserialize(zel::array_const_ref<unsigned char>(saved.data(), n))) << n;
        EXPECT_EQ(jar_text(target), before);
    }
}

TEST(HttpCookieJar, OutOfRangeExpiryFailsTheLoad) {
    for (int64_t seconds : {int64_t{-11644473601}, int64_t{253402300800}, INT64_MAX, INT64_MIN}) {
        zel::byte_array b;
        auto u64 = [&](uint64_t v) { b.append_uint64_le(v); };
        auto text = [&](const char* t) {
            u64(std::strlen(t));
            b.append(reinterpret_cast<const unsigned char*>(t), static_cast<int32_t>(std::strlen(t)));
        };
        zel::byte_array record;
        std::swap(record, b);
        text("n");
        text("v");
        b += 1;
        u64(static_cast<uint64_t>(seconds));
        text("/");
        text("www.example.com");
        b += 0;
        b += 0;
        b += 0;
        text("");
        std::swap(record, b);
        u64(1);
        text("www.example.com");
        u64(1);
        text("/");
        u64(1);
        u64(static_cast<uint64_t>(record.size()));
        b.append(record);
        cookies jar;
        EXPECT_FALSE(jar.deserialize(b)) << seconds;
    }
}

class HttpCookieNotification : public zel::test::loop_test {};

TEST_F(HttpCookieNotification, PostedAfterAChangeOnly) {
    cookies jar;
    int posted = 0;
    jar.set_change_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { ++posted; })));
    jar.store("www.example.com", "/", "a=1; domain=.co.uk", now);
    pump();
    EXPECT_EQ(posted, 0);
    jar.store("www.example.com", "/", "a=1", now);
    EXPECT_EQ(posted, 0);
    pump();
    EXPECT_EQ(posted, 1);
}

}  // namespace
