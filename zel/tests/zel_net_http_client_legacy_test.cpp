// The legacy HTTP client against a scripted peer on 127.0.0.1: a thread of the test that accepts
// connections, reads each request (head and the body its "Content-Length" announces), records it, and
// answers as the test's script says, closing the connection when told to. The loop runs on the test's clock.

#include "zel_net_http_client_legacy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_scripted_peer.h"
#include "support/loopback_peer.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_cookies.h"
#include "zel_stream_memory.h"

namespace {

namespace http = zel::network::http;
using zel::test::answer;
using zel::test::fd_guard;
using zel::test::scripted_peer;
using zel::test::seen_request;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::string ok(const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string status(const std::string& code, const std::string& extra = {}) {
    return "HTTP/1.1 " + code + " X\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

struct outcome {
    int32_t state = -1;
    std::string status, body, errors;
};

class LegacyClient : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        options.request.timeout_ms = 5000;
        options.request.accept_compression = false;
    }
    void TearDown() override {
        client.reset();
        hub_test::TearDown();
    }
    http::client::legacy& make() {
        if (!client) client.emplace(*hub, &jar, options, "Test");
        return *client;
    }
    outcome run(const std::string& method, const std::string& url, http::header_list headers = {},
                const std::string& body = {}, zel::byte_array* sink = nullptr, bool source = false) {
        http::client::legacy& c = make();
        http::request_body request;
        if (source) {
            zel::byte_array bytes;
            bytes.append(zel::test::bytes(body));
            request.data_source.reset(new zel::hidden::blob_deserializer<zel::byte_array>(std::move(bytes)));
        } else {
            request.text.assign(zel::array_const_ref<char>(body.data(), static_cast<int32_t>(body.size())));
        }
        http::response_body response;
        if (sink != nullptr) response.data_sink.reset(new zel::byte_array_serializer(*sink));
        bool done = false;
        outcome o;
        const bool started = c.start(zel::array_const_ref<char>(method.data(), static_cast<int32_t>(method.size())),
                                     zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), headers,
                                     request, response, zel::test::make_call([&done] { done = true; }));
        if (started) {
            EXPECT_TRUE(pump_until([&] { return done; }));
        }
        o.state = c.state();
        o.status = str(c.response().status_code);
        o.body = str(c.response_body().text);
        zel::error_stack errors;
        c.errors(errors);
        for (const zel::error_stack::entry& e : errors) o.errors += str(e.note) + "|";
        return o;
    }

    http::client_options options;
    http::cookies jar;
    std::optional<http::client::legacy> client;
};

TEST_F(LegacyClient, SendsAnEmptyGetWithLengthZeroAndNoExpect) {
    scripted_peer peer([](const seen_request&, int) { return answer{ok("hello")}; });
    const outcome o = run("GET", peer.url("/plain"));
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.status, "200");
    EXPECT_EQ(o.body, "hello");
    const seen_request r = peer.requests().at(0);
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.header("Expect"), "<none>");
}

TEST_F(LegacyClient, UploadsThroughTheRingAfterAnInterimContinue) {
    scripted_peer peer([](const seen_request&, int) {
        return answer{ok("stored"), false, "HTTP/1.1 100 Continue\r\n\r\n"};
    });
    std::vector<std::pair<int64_t, int64_t>> progress;
    options.request.on_upload_progress = [&progress](int64_t done, int64_t total) {
        progress.emplace_back(done, total);
    };
    std::string body(10000, 'a');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    for (const bool source : {false, true}) {
        SCOPED_TRACE(source ? "from a source" : "from the text");
        progress.clear();
        client.reset();
        const outcome o = run("POST", peer.url("/upload"), {}, body, nullptr, source);
        EXPECT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_EQ(o.body, "stored");
        const seen_request r = peer.requests().back();
        EXPECT_EQ(r.header("Expect"), "100-continue");
        EXPECT_EQ(r.body, body);
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, int64_t{-1})) << "the head went out";
        EXPECT_EQ(progress[1], std::make_pair(int64_t{0}, int64_t{10000}));
        EXPECT_EQ(progress.back(), std::make_pair(int64_t{10000}, int64_t{10000}));
    }
}

TEST_F(LegacyClient, TakesA417BeforeTheBodyAsTheResult) {
    scripted_peer peer([](const seen_request&, int) { return answer{status("417"), false, {}, true}; });
    const outcome o = run("PUT", peer.url("/x"), {}, "body");
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.status, "417");
}

TEST_F(LegacyClient, FollowsRedirectsAndChangesTheMethodAsTheStatusSays) {
    struct redirect_case {
        const char* status;
        bool post_to_get_on_302;
        const char* method_after;
        size_t body_after;
    };
    const redirect_case cases[] = {
        {"301", true, "POST", 4}, {"302", true, "GET", 0},  {"302", false, "POST", 4},
        {"303", false, "GET", 0}, {"307", true, "POST", 4}, {"308", true, "POST", 4},
    };
    for (const redirect_case& c : cases) {
        SCOPED_TRACE(c.status);
        scripted_peer peer([&c](const seen_request& r, int) {
            if (r.target == "/from") return answer{status(c.status, "Location: to?x=1\r\n")};
            return answer{ok(r.method)};
        });
        client.reset();
        options.redirect_limit = 1;
        options.expect_continue = false;
        options.post_to_get_on_302 = c.post_to_get_on_302;
        const outcome o = run("POST", peer.url("/from"), {}, "body");
        EXPECT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_EQ(o.body, c.method_after);
        const std::vector<seen_request> seen = peer.requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].target, "/to?x=1");
        EXPECT_EQ(seen[1].body.size(), c.body_after);
        EXPECT_EQ(seen[1].connection, 1) << "the same origin keeps the connection";
        EXPECT_EQ(str(client->url().path), "/to");
    }
}

TEST_F(LegacyClient, StopsAtTheRedirectLimit) {
    scripted_peer peer([](const seen_request&, int) { return answer{status("302", "Location: /again\r\n")}; });
    for (const int32_t limit : {0, 2}) {
        SCOPED_TRACE(limit);
        client.reset();
        options.redirect_limit = limit;
        const size_t before = peer.requests().size();
        const outcome o = run("GET", peer.url("/start"));
        EXPECT_EQ(o.state, http::client::done);
        EXPECT_EQ(o.status, "302");
        EXPECT_EQ(peer.requests().size() - before, static_cast<size_t>(limit + 1));
    }
}

TEST_F(LegacyClient, DropsCredentialsAndCookiesOnTheWayToAnotherOrigin) {
    scripted_peer second([](const seen_request&, int) { return answer{ok("there")}; });
    const std::string target = second.url("/landing");
    scripted_peer first(
        [&target](const seen_request&, int) { return answer{status("307", "Location: " + target + "\r\n")}; });
    options.redirect_limit = 1;
    http::header_list headers;
    headers.append("Authorization", "Basic c2VjcmV0OnNlY3JldA==");
    headers.append("Proxy-Authorization", "Basic cA==");
    headers.append("Cookie", "session=1");
    headers.append("X-Custom", "kept");
    const outcome o = run("GET", first.url("/from"), headers);
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body, "there");
    const seen_request at_first = first.requests().at(0);
    EXPECT_EQ(at_first.header("Authorization"), "Basic c2VjcmV0OnNlY3JldA==");
    const seen_request at_second = second.requests().at(0);
    EXPECT_EQ(at_second.header("Authorization"), "<none>");
    EXPECT_EQ(at_second.header("Proxy-Authorization"), "<none>");
    EXPECT_EQ(at_second.header("Cookie"), "<none>");
    EXPECT_EQ(at_second.header("X-Custom"), "kept");
}

TEST_F(LegacyClient, AnswersAtMostTwoChallenges) {
    // A fresh, stale-marked nonce every time: each 401 invites another answer.
    scripted_peer peer([](const seen_request& r, int index) {
        if (r.target == "/basic") return answer{status("401", "WWW-Authenticate: Basic realm=\"r\"\r\n")};
        return answer{status("401", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n" + std::to_string(index) +
                                        "\", qop=\"auth\", stale=true\r\n")};
    });
    options.authentication.user_name = "user";
    options.authentication.password = "pass";
    {
        SCOPED_TRACE("Digest, always refused");
        const outcome o = run("GET", peer.url("/digest"));
        EXPECT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_EQ(o.status, "401");
        const std::vector<seen_request> seen = peer.requests();
        ASSERT_EQ(seen.size(), 3u) << "the request and two answers";
        EXPECT_EQ(seen[0].header("Authorization"), "<none>");
        EXPECT_EQ(seen[1].header("Authorization").rfind("Digest username=\"user\"", 0), 0u);
    }
    {
        SCOPED_TRACE("Basic over plain HTTP is not offered");
        client.reset();
        const size_t before = peer.requests().size();
        const outcome o = run("GET", peer.url("/basic"));
        EXPECT_EQ(o.status, "401");
        EXPECT_EQ(peer.requests().size() - before, 1u);
    }
}

TEST_F(LegacyClient, RetriesOnAFreshConnectionOnlyForAKeptOneBeforeAnyResponseByte) {
    // The peer closes after every answer: the kept connection is dead when the next request goes out.
    scripted_peer peer([](const seen_request&, int) { return answer{ok("x"), true}; });
    outcome o = run("GET", peer.url("/a"));
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    o = run("GET", peer.url("/b"));  // started in Done
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body, "x");
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(LegacyClient, NeverRetriesTheFirstSendOrAfterAResponseByte) {
    {
        SCOPED_TRACE("started in Ready");
        scripted_peer peer([](const seen_request&, int) { return answer{std::string(), true}; });
        const outcome o = run("GET", peer.url("/a"));
        EXPECT_EQ(o.state, http::client::error);
        EXPECT_EQ(peer.requests().size(), 1u);
    }
    {
        SCOPED_TRACE("cut inside the answer on a kept connection");
        scripted_peer peer([](const seen_request&, int index) {
            if (index == 0) return answer{ok("x")};
            return answer{"HTTP/1.1 200 OK\r\nContent-Le", true};
        });
        client.reset();
        ASSERT_EQ(run("GET", peer.url("/a")).state, http::client::done);
        const outcome o = run("GET", peer.url("/b"));
        EXPECT_EQ(o.state, http::client::error);
        EXPECT_EQ(peer.requests().size(), 2u) << "no second send";
    }
}

TEST_F(LegacyClient, HandsA200ToTheSinkAndCollectsOtherStatusesAsText) {
    scripted_peer peer([](const seen_request& r, int) {
        if (r.target == "/missing") return answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope"};
        return answer{ok(std::string(5000, 's'))};
    });
    zel::byte_array sink;
    outcome o = run("GET", peer.url("/file"), {}, {}, &sink);
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(sink.size(), 5000);
    EXPECT_EQ(o.body, "");
    http::response taken;
    client->take_response(taken, options);
    EXPECT_EQ(str(taken.status_code), "200");
    EXPECT_EQ(str(taken.body), "") << "the body went to the sink";

    zel::byte_array unused;
    o = run("GET", peer.url("/missing"), {}, {}, &unused);
    EXPECT_EQ(o.status, "404");
    EXPECT_EQ(o.body, "nope");
    EXPECT_EQ(unused.size(), 0);
}

TEST_F(LegacyClient, BoundsTheBodyKeptInMemory) {
    scripted_peer peer([](const seen_request&, int) { return answer{ok(std::string(5000, 'm'))}; });
    options.max_body_bytes = 4999;
    const outcome o = run("GET", peer.url("/big"));
    EXPECT_EQ(o.state, http::client::error);
    EXPECT_NE(o.errors.find("Response body too large."), std::string::npos) << o.errors;
}

TEST_F(LegacyClient, RefusesBadStarts) {
    scripted_peer peer([](const seen_request&, int) { return answer{ok("x")}; });
    struct refused {
        const char* name;
        std::string method, url, header_value;
        const char* note;
    };
    const refused cases[] = {
        {"CR LF in a header", "GET", peer.url("/"), "a\r\nX-Injected: 1", nullptr},
        {"CR LF in the URL", "GET", peer.url("/\r\nX-Injected: 1"), "v", "Ill-formed URL."},
        {"method not a token", "GET / HTTP/1.1\r\n", peer.url("/"), "v", nullptr},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        client.reset();
        http::header_list headers;
        headers.append("X-A",
                       zel::array_const_ref<char>(c.header_value.data(), static_cast<int32_t>(c.header_value.size())));
        const outcome o = run(c.method, c.url, headers);
        EXPECT_EQ(o.state, http::client::error);
        if (c.note != nullptr) {
            EXPECT_EQ(o.errors, std::string(c.note) + "|");
        }
    }
    EXPECT_EQ(peer.connections(), 0) << "nothing reached the network";

    client.reset();
    http::header_list none;
    http::request_body body;
    http::response_body response;
    ASSERT_TRUE(make().start("GET", peer.url("/").c_str(), none, body, response, zel::test::make_call([] {})));
    EXPECT_FALSE(client->start("GET", peer.url("/").c_str(), none, body, response, zel::test::make_call([] {})));
    zel::error_stack errors;
    client->errors(errors);
    EXPECT_EQ(str(errors[0].note), "Bad state.");
}

}  // namespace
