// The event reporter against a Sentry store stub on 127.0.0.1 (a scripted peer answering with the status the
// test sets). Entries are handed to the reporter directly; the loop runs on the test's clock, so retry delays
// and the per-minute budget are driven by the test.

#include "zel_net_http_sentry_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "support/http_scripted_peer.h"
#include "support/incident_collector.h"
#include "support/loopback_peer.h"
#include "zel_net_communicator2.h"

namespace {

namespace net = zel::network;
using zel::test::answer;
using zel::test::fake_clock;
using zel::test::scripted_peer;
using zel::test::seen_request;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

zel::incident::filter_ptr skip_all() {
    return zel::incident::filter_ptr(
        zel::make_shared<zel::incident::filter>([](const zel::incident::filter_input&) { return 0u; }));
}

zel::shared_ptr<const zel::incident::entry> make_entry(int32_t level, const std::string& message,
                                                       const std::string& origin = "x:12") {
    zel::shared_ptr<zel::incident::entry> e = zel::make_shared<zel::incident::entry>();
    e->level = level;
    e->message.assign(zel::array_const_ref<char>(message.data(), static_cast<int32_t>(message.size())));
    e->origin.assign(zel::array_const_ref<char>(origin.data(), static_cast<int32_t>(origin.size())));
    return e;
}

std::string event_id(const std::string& body) {
    const size_t at = body.find("\"event_id\" : \"");
    return at == std::string::npos ? std::string() : body.substr(at + 14, 32);
}

TEST(SentryClientOptions, ParsesDsnsAndBuildsStoreUrls) {
    struct dsn_case {
        const char* dsn;
        bool parses;
        const char* store_url;  // empty: none
    };
    const dsn_case cases[] = {
        {"https://k:s@h/1", true, "https://h/api/1/store/"},
        {"HTTPS://k:s@h:9000/sub/42", true, "https://h:9000/sub/api/42/store/"},
        {"https://k:s@h/a/b/7", true, "https://h/a/b/api/7/store/"},
        {"https://k@h/1", false, ""},
        {"https://k:sh/1", false, ""},
        {"https://k:s@h/", false, ""},
        {"ftp://k:s@h/1", true, ""},
        {"http://k:s@example.org/1", true, ""},  // the secret key would travel in clear
        {"http://k:s@192.0.2.1:9000/1", true, ""},
        {"http://k:s@127.0.0.1:9000/1", true, "http://127.0.0.1:9000/api/1/store/"},
        {"http://k:s@localhost/1", true, "http://localhost/api/1/store/"},
        {"http://k:s@[::1]:80/1", true, "http://[::1]:80/api/1/store/"},
        {"x", false, ""},
    };
    for (const dsn_case& c : cases) {
        SCOPED_TRACE(c.dsn);
        net::sentry_client::options o;
        EXPECT_EQ(o.parse_dsn(c.dsn), c.parses);
        zel::string url;
        net::sentry_client::build_store_url(url, o);
        EXPECT_EQ(str(url), c.store_url);
    }
    net::sentry_client::options o;
    ASSERT_TRUE(o.parse_dsn("https://k:s@h/1"));
    o.path.assign("nofinalslash");
    zel::string url;
    EXPECT_FALSE(net::sentry_client::build_store_url(url, o));
}

TEST(SentryClientEventId, KeepsTheFixedDigitsOfEveryId) {
    zel::random::uniform::generator g(12345);
    std::set<std::string> seen;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = str(net::sentry_client::make_event_id(g));
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id[14], '0') << id;
        EXPECT_NE(std::string("4567CDEF").find(id[15]), std::string::npos) << id;
        EXPECT_EQ(id[16], '0') << id;
        EXPECT_TRUE(id[17] == '1' || id[17] == '3') << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 5000u);
}

class SentryClient : public zel::test::hub_test {
protected:
    SentryClient()
        : stub([this](const seen_request&, int) {
              return answer{"HTTP/1.1 " + std::to_string(status.load()) + " X\r\nContent-Length: 0\r\n\r\n"};
          }) {}
    void SetUp() override {
        hub_test::SetUp();
        const std::string dsn = "http://pub:topsecret@127.0.0.1:" + std::to_string(stub.port()) + "/7";
        ASSERT_TRUE(options.parse_dsn(zel::array_const_ref<char>(dsn.data(), static_cast<int32_t>(dsn.size()))));
    }
    void TearDown() override {
        reporter.reset();
        hub_test::TearDown();
    }
    net::sentry_client& make() {
        if (!reporter) reporter.emplace(*hub, options, skip_all());
        return *reporter;
    }
    bool wait_for(size_t requests) {
        return pump_until([&] { return stub.count() >= requests; });
    }
    // Waits until the upload in flight has ended (its answer handled).
    void settle() {
        for (int i = 0; i < 20; ++i) {
            pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
            ::poll(&p, 1, 2);
            pump();
        }
    }

    std::atomic<int> status{200};
    scripted_peer stub;
    net::sentry_client::options options;
    std::optional<net::sentry_client> reporter;
};

TEST_F(SentryClient, PostsOneEventWithTheAuthHeaderAndSortedIndentedMembers) {
    options.platform.assign("Linux");
    options.release.assign("1234");
    options.tags.find_or_insert("b").value = zel::stable_array<char>::intern("2");
    options.tags.find_or_insert("a").value = zel::stable_array<char>::intern("1");
    make();
    zel::shared_ptr<zel::incident::entry> e = zel::make_shared<zel::incident::entry>();
    e->level = zel::incident::level_error;
    e->message.assign("It broke.");
    e->origin.assign("file.cpp:9");
    e->time = 0;
    e->details.find_or_insert("Zeta").value = zel::stable_array<char>::intern("z");
    e->details.find_or_insert("Alpha").value = zel::stable_array<char>::intern("a");
    reporter->consume(e);
    ASSERT_TRUE(wait_for(1));
    const seen_request r = stub.requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/7/store/");
    const std::string auth = r.header("X-Sentry-Auth");
    EXPECT_EQ(auth.rfind("Sentry sentry_version=4, sentry_client=zentrio-sentry-client/1.0, sentry_timestamp=", 0), 0u)
        << auth;
    EXPECT_NE(auth.find(", sentry_key=pub, sentry_secret=topsecret"), std::string::npos) << auth;
    const std::string id = event_id(r.body);
    ASSERT_EQ(id.size(), 32u) << r.body;
    const std::string expected =
        "{\n"
        "   \"culprit\" : \"file.cpp:9\",\n"
        "   \"event_id\" : \"" +
        id +
        "\",\n"
        "   \"extra\" : {\n"
        "      \"Alpha\" : \"a\",\n"
        "      \"Incident Code\" : \"Message\",\n"
        "      \"Zeta\" : \"z\"\n"
        "   },\n"
        "   \"level\" : \"error\",\n"
        "   \"logger\" : \"zentrio-sentry-client\",\n"
        "   \"message\" : \"It broke.\",\n"
        "   \"platform\" : \"Linux\",\n"
        "   \"release\" : \"1234\",\n"
        "   \"tags\" : {\n"
        "      \"a\" : \"1\",\n"
        "      \"b\" : \"2\"\n"
        "   },\n"
        "   \"timestamp\" : \"1970-01-01T00:00:00.000\"\n"
        "}\n";
    EXPECT_EQ(r.body, expected);
}

TEST_F(SentryClient, GivesLevelsTheirEventNames) {
    const std::pair<int32_t, const char*> levels[] = {{0, "fatal"},   {1, "debug"}, {2, "info"},
                                                      {3, "warning"}, {4, "error"}, {5, "fatal"}};
    make();
    for (const auto& [level, name] : levels) {
        SCOPED_TRACE(name);
        const size_t before = stub.count();
        reporter->consume(make_entry(level, "m"));
        ASSERT_TRUE(wait_for(before + 1));
        settle();
        EXPECT_NE(stub.requests().back().body.find(std::string("\"level\" : \"") + name + "\""), std::string::npos);
    }
}

TEST_F(SentryClient, RetriesA503WithTheSameEventAfterGrowingDelaysAndDropsOn404) {
    status = 503;
    make();
    reporter->consume(make_entry(4, "retry me"));
    ASSERT_TRUE(wait_for(1));
    settle();
    const std::string id = event_id(stub.requests().at(0).body);
    for (const int64_t delay : {5000, 10000, 20000}) {
        SCOPED_TRACE(delay);
        const size_t before = stub.count();
        fake_clock::advance_ms(delay - 1);
        settle();
        EXPECT_EQ(stub.count(), before) << "not before the delay";
        fake_clock::advance_ms(1);
        ASSERT_TRUE(wait_for(before + 1));
        settle();
        EXPECT_EQ(event_id(stub.requests().back().body), id);
    }
    EXPECT_EQ(reporter->queued(), 1);
    status = 404;
    fake_clock::advance_ms(40000);
    ASSERT_TRUE(wait_for(5));
    settle();
    EXPECT_EQ(reporter->queued(), 0) << "a 4xx answer counts as delivered";
}

TEST_F(SentryClient, StartsAtMostTwentyUploadsPerMinute) {
    make();
    for (int i = 0; i < 25; ++i) reporter->consume(make_entry(3, "e" + std::to_string(i)));
    ASSERT_TRUE(wait_for(20));
    settle();
    EXPECT_EQ(stub.count(), 20u);
    EXPECT_EQ(reporter->queued(), 5);
    fake_clock::advance_ms(60000);
    ASSERT_TRUE(wait_for(25));
    settle();
    EXPECT_EQ(reporter->queued(), 0);
    EXPECT_EQ(stub.requests().front().body.find("\"message\" : \"e0\"") != std::string::npos, true)
        << "the oldest goes first";
}

TEST_F(SentryClient, CountsEntriesThatFindTheQueueFullAndReportsThemLater) {
    status = 503;  // the first upload fails and waits for its retry, so the queue fills
    options.uploads_per_period = 1000;
    make();
    for (int i = 0; i < 100; ++i) reporter->consume(make_entry(3, "q"));
    ASSERT_TRUE(wait_for(1));
    settle();
    EXPECT_EQ(reporter->queued(), 100);
    reporter->consume(make_entry(3, "over", "x:12"));
    reporter->consume(make_entry(3, "over", "x:12"));
    EXPECT_EQ(reporter->queued(), 100);

    status = 200;
    fake_clock::advance_ms(5000);  // the retry
    ASSERT_TRUE(pump_until([&] { return reporter->queued() == 0; }));
    EXPECT_EQ(stub.count(), 102u) << "one failure, the hundred entries and the report of the missed ones";
    EXPECT_EQ(reporter->queued(), 0);
    const std::string last = stub.requests().back().body;
    EXPECT_NE(last.find("\"message\" : \"Missed incident counts.\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"Warning:Message@x:12\" : \"2\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"level\" : \"warning\""), std::string::npos) << last;
}

TEST_F(SentryClient, KeepsTheSecretOutOfTheHttpLog) {
    zel::test::incident_collector log;
    make();
    reporter->consume(make_entry(4, "m"));
    ASSERT_TRUE(wait_for(1));
    settle();
    bool saw_header = false;
    for (const auto& e : log.received) {
        zel::string text;
        e->format(text, nullptr, true);
        const std::string t = str(text);
        EXPECT_EQ(t.find("topsecret"), std::string::npos) << t;
        saw_header = saw_header || t.find("X-Sentry-Auth") != std::string::npos;
    }
    EXPECT_TRUE(saw_header) << "the request head was logged";
}

TEST_F(SentryClient, SendsNothingWithoutAUsableStoreUrl) {
    const char* dsns[] = {"http://pub:topsecret@192.0.2.1:9/7", "ftp://pub:topsecret@127.0.0.1/7"};
    for (const char* dsn : dsns) {
        SCOPED_TRACE(dsn);
        reporter.reset();
        options = net::sentry_client::options();
        ASSERT_TRUE(options.parse_dsn(dsn));
        make();
        EXPECT_TRUE(reporter->store_url().empty());
        reporter->consume(make_entry(4, "m"));
        EXPECT_EQ(reporter->queued(), 0);
        settle();
    }
    EXPECT_EQ(stub.connections(), 0);
}

}  // namespace
