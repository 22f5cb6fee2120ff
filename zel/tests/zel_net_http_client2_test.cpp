// The HTTP client against peers on 127.0.0.1: a scripted python3 server whose paths each answer in one
// fixed (often broken) way, and curl against the same paths as a second opinion on what each answer holds.
// The loop is pumped with run_until; its clock is the test's, so timeouts are driven by the test.

#include "zel_net_http_client2.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/incident_collector.h"
#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/temp_folder.h"
#include "support/tls_server_peer.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_client.h"
#include "zel_net_http_cookies.h"
#include "zel_stream_memory.h"

namespace {

namespace http = zel::network::http;
using zel::test::fake_clock;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::string source_dir() {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    return root ? root : ".";
}

// The scripted server as a child process: it prints its port and serves until its standard input closes.
class scripted_server {
public:
    explicit scripted_server(const std::string& log, const std::string& cert = {}, const std::string& key = {})
        : log_(log) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script = source_dir() + "/zel/tests/data/http/scripted_server.py";
            if (cert.empty())
                ::execl("/usr/bin/python3", "python3", script.c_str(), log.c_str(), static_cast<char*>(nullptr));
            else
                ::execl("/usr/bin/python3", "python3", script.c_str(), log.c_str(), cert.c_str(), key.c_str(),
                        static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        FILE* f = ::fdopen(out[0], "r");
        if (f != nullptr && std::fscanf(f, "%hu", &port_) != 1) port_ = 0;
        if (f != nullptr) std::fclose(f);
    }
    ~scripted_server() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The log lines of requests whose target begins with the path.
    std::vector<std::string> requests(const std::string& path) const {
        std::ifstream f(log_);
        std::vector<std::string> out;
        for (std::string line; std::getline(f, line);)
            if (line.find("\"path\": \"" + path) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    uint16_t port_ = 0;
};

struct outcome {
    int32_t state = -1;
    std::string status;
    std::string body;
    std::string errors;  // notes of the error stack, joined by "|"
};

class HttpClient2 : public zel::test::hub_test {
protected:
    static void SetUpTestSuite() {
        dir_ = new zel::test::temp_folder();
        server_ = new scripted_server(*dir_ / "requests.log");
        other_ = new scripted_server(*dir_ / "other.log");
    }
    static void TearDownTestSuite() {
        delete other_;
        delete server_;
        delete dir_;
    }
    void SetUp() override {
        hub_test::SetUp();
        ASSERT_NE(server_->port(), 0) << "scripted server did not start";
        options.request.timeout_ms = 5000;
    }
    void TearDown() override {
        client.reset();
        hub_test::TearDown();
    }

    http::client2& make() {
        if (!client) client.emplace(*hub, &jar, options, "Test");
        return *client;
    }

    // Runs one request to its end; the response body goes to `sink` when given.
    outcome run(const std::string& method, const std::string& url, http::header_list headers = {},
                const std::string& body = {}, bool source = false, zel::byte_array* sink = nullptr) {
        http::client2& c = make();
        http::request_body request;
        if (source) {
            zel::byte_array bytes;
            bytes.append(zel::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(body.data()),
                                                             static_cast<int32_t>(body.size())));
            request.data_source.reset(new zel::hidden::blob_deserializer<zel::byte_array>(std::move(bytes)));
        } else {
            request.text.assign(zel::array_const_ref<char>(body.data(), static_cast<int32_t>(body.size())));
        }
        http::response_body response;
        if (sink != nullptr) response.data_sink.reset(new zel::byte_array_serializer(*sink));
        bool done = false;
        auto m = zel::auto_ptr<zel::message>(new zel::message::from_callback([&done] { done = true; }));
        outcome o;
        started = c.start(zel::array_const_ref<char>(method.data(), static_cast<int32_t>(method.size())),
                          zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), headers, request,
                          response, std::move(m));
        if (started && !drive_clock) {
            EXPECT_TRUE(zel::message_loop::run_until([&] { return done; }, 10000)) << url;
        }
        // Moving the loop clock in 50 ms steps turns the receive budget's windows.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started && drive_clock && !done && std::chrono::steady_clock::now() < end) {
            fake_clock::advance_ms(50);
            zel::message_loop::run_until([&] { return done; }, 5);
        }
        o.state = c.state();
        o.status = str(c.response().status_code);
        o.body = str(c.response_body().text);
        zel::error_stack errors;
        c.errors(errors);
        for (const auto& e : errors) o.errors += str(e.note) + "|";
        return o;
    }

    static zel::test::temp_folder* dir_;
    static scripted_server* server_;
    static scripted_server* other_;
    http::client_options options;
    http::cookies jar;
    std::optional<http::client2> client;
    bool started = false;
    bool drive_clock = false;
};

zel::test::temp_folder* HttpClient2::dir_ = nullptr;
scripted_server* HttpClient2::server_ = nullptr;
scripted_server* HttpClient2::other_ = nullptr;

const std::string text_body = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "hello compressed world ";
    return s;
}();

// What curl makes of a path: its exit status and the body it wrote.
struct curl_result {
    int status = -1;
    std::string body;
};

curl_result curl_get(const std::string& url) {
    const std::string command = "curl -s --compressed --max-time 5 '" + url + "' 2>/dev/null";
    curl_result r;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;) r.body.append(buffer, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST_F(HttpClient2, ResponseFramingsAndCodingsBesideCurl) {
    // curl's verdict on each answer: what it writes when it reports success, or its exit status. Where curl
    // takes an answer that this client refuses (signed or differing lengths, unbounded trailers, a head
    // past 8192 bytes or ended by bare LFs, raw deflate data), its status is 0.
    struct fixture {
        const char* path;
        int32_t state;
        std::string body;  // the body, or the beginning of the first error note when the state is Error
        int curl_status;   // 0: curl writes the body the client delivered, or accepts what the client refuses
    };
    const fixture table[] = {
        {"/plain", http::client::done, "hello", 0},
        {"/chunked", http::client::done, "hello world", 0},
        {"/chunked-and-length", http::client::done, "hello", 0},
        {"/cl-same", http::client::done, "hello", 0},
        {"/no-length", http::client::done, "until the end", 0},
        {"/gzip", http::client::done, text_body, 0},
        {"/zlib", http::client::done, text_body, 0},
        {"/gzip-chunked", http::client::done, text_body, 0},
        {"/head-8192", http::client::done, "ok", 0},
        {"/chunked-cut-boundary", http::client::error, "Unexpected end of stream.", 18},
        {"/chunked-cut-inside", http::client::error, "Unexpected end of stream.", 18},
        {"/mid-close", http::client::error, "Unexpected end of stream.", 18},
        {"/chunked-long-trailer", http::client::error, "", 0},
        {"/deflate-raw", http::client::error, "", 0},  // "deflate" is the zlib format; curl also takes raw
        {"/br-chunked", http::client::error, "Transfer-Encoding: chunked; Content-Encoding: br", 0},
        {"/cl-signed", http::client::error, "Ill-formed HTTP response header.", 0},
        {"/cl-differ", http::client::error, "Ill-formed HTTP response header.", 0},
        {"/head-8193", http::client::error, "HTTP response header too long.", 0},
        {"/lf-only", http::client::error, "HTTP response header too long.", 0},
    };
    for (const fixture& f : table) {
        SCOPED_TRACE(f.path);
        client.reset();
        const outcome o = run("GET", server_->url(f.path));
        ASSERT_EQ(o.state, f.state) << o.errors;
        if (f.state == http::client::done) {
            EXPECT_EQ(o.body, f.body);
        } else if (!f.body.empty()) {
            EXPECT_EQ(o.errors.substr(0, f.body.size()), f.body);
        }
        const curl_result seen = curl_get(server_->url(f.path));
        EXPECT_EQ(seen.status, f.curl_status);
        if (f.state == http::client::done) {
            EXPECT_EQ(seen.body, f.body);
        }
    }
}

TEST_F(HttpClient2, DecodedBodiesAreBoundedAlsoWhenInflating) {
    options.max_body_bytes = 1 << 20;
    outcome o = run("GET", server_->url("/bomb"));
    EXPECT_EQ(o.state, http::client::error);
    EXPECT_EQ(o.errors.substr(0, 25), "Response body too large.|");

    // A sink takes everything of a "200" unless the caller bounds it too.
    client.reset();
    zel::byte_array sink;
    o = run("GET", server_->url("/bomb"), {}, {}, false, &sink);
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(sink.size(), 8 << 20);
    EXPECT_TRUE(o.body.empty());

    client.reset();
    options.max_sink_body_bytes = 4096;
    zel::byte_array small;
    o = run("GET", server_->url("/bomb"), {}, {}, false, &small);
    EXPECT_EQ(o.state, http::client::error);

    // Other statuses are collected in memory even with a sink.
    client.reset();
    zel::byte_array unused;
    o = run("GET", server_->url("/not-found"), {}, {}, false, &unused);
    EXPECT_EQ(o.status, "404");
    EXPECT_EQ(o.body, "missing");
    EXPECT_TRUE(unused.empty());
}

TEST_F(HttpClient2, InterimResponsesAndEarlyAnswers) {
    // "100" releases the body: the server read all of it.
    std::string big(10000, 'x');
    outcome o = run("POST", server_->url("/echo?interim"), {}, big, true);
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_NE(o.body.find("\"body\": 10000"), std::string::npos) << o.body;

    o = run("GET", server_->url("/interim-102"));
    EXPECT_EQ(o.state, http::client::done);
    EXPECT_EQ(o.body, "after 102");

    // A final answer instead of "100" is the result, and no body byte went out.
    client.reset();
    o = run("PUT", server_->url("/expect-417"), {}, big);
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.status, "417");

    // A 2xx before the whole body was sent is no success.
    client.reset();
    options.expect_continue = false;
    std::string huge(4 << 20, 'y');
    o = run("POST", server_->url("/early-2xx"), {}, huge);
    EXPECT_EQ(o.state, http::client::error);
    EXPECT_NE(o.errors.find("Server responded with 2xx code before the whole request body was uploaded."),
              std::string::npos)
        << o.errors;
}

TEST_F(HttpClient2, ProgressComesInPiecesAndHeadersBeforeTheBody) {
    options.expect_continue = false;
    std::vector<std::string> events;
    options.request.on_upload_progress = [&events](int64_t done, int64_t total) {
        events.push_back("up " + std::to_string(done) + "/" + std::to_string(total));
    };
    options.request.on_headers = [&events] { events.push_back("headers"); };
    options.request.on_download_progress = [&events](int64_t, int64_t) {
        if (events.back() != "down") events.push_back("down");
    };
    options.request.on_connect = [&events](zel::array_const_ref<char> target, uint16_t port) {
        events.push_back("connect " + str(target) + " " + std::to_string(port));
    };
    const outcome o = run("POST", server_->url("/echo?progress"), {}, std::string(10000, 'z'), true);
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    const std::vector<std::string> expected = {
        "connect 127.0.0.1 " + std::to_string(server_->port()),
        "up 0/-1",
        "up 4096/10000",
        "up 8192/10000",
        "up 10000/10000",
        "headers",
        "down",
    };
    EXPECT_EQ(events, expected);
    const auto seen = server_->requests("/echo?progress");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("\"content-length\": \"10000\""), std::string::npos) << seen[0];
}

TEST_F(HttpClient2, HeadsCarryHostAndTargetInTheirFormThroughAProxyToo) {
    // Capital scheme, no path: the target is "/", Host names the port that is not the default.
    outcome o = run("GET", "HTTP://127.0.0.1:" + std::to_string(server_->port()) + "?form=1");
    auto seen = server_->requests("/?form=1");
    ASSERT_EQ(seen.size(), 1u) << o.errors << o.status;
    EXPECT_NE(seen[0].find("\"host\": \"127.0.0.1:" + std::to_string(server_->port()) + "\""), std::string::npos);
    EXPECT_NE(seen[0].find("\"content-length\": \"0\""), std::string::npos);
    EXPECT_NE(seen[0].find("\"accept-encoding\": \"gzip, deflate\""), std::string::npos);

    // Through a proxy the target is absolute, without user information and fragment.
    client.reset();
    options.request.proxy = zel::test::loopback(server_->port());
    o = run("GET", "http://user:pw@origin.invalid/plain?via=proxy#frag");
    EXPECT_EQ(o.status, "404");
    seen = server_->requests("http://origin.invalid:80/plain?via=proxy");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("\"host\": \"origin.invalid\""), std::string::npos) << seen[0];
    EXPECT_EQ(seen[0].find("user"), std::string::npos) << seen[0];
}

TEST_F(HttpClient2, RedirectsKeepOrChangeTheMethodAndDropCredentialsAcrossOrigins) {
    options.redirect_limit = 5;
    struct fixture {
        int code;
        const char* method;
        const char* method_after;
        bool keeps_body;
    };
    const fixture table[] = {
        {301, "POST", "POST", true}, {302, "POST", "GET", false}, {303, "PUT", "GET", false},
        {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {303, "GET", "GET", true},
    };
    for (const fixture& f : table) {
        SCOPED_TRACE(f.code);
        const outcome o = run(f.method, server_->url("/redirect/" + std::to_string(f.code) + "?to=/echo"), {}, "body!");
        ASSERT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_NE(o.body.find(std::string("\"method\": \"") + f.method_after + "\""), std::string::npos) << o.body;
        EXPECT_NE(o.body.find(f.keeps_body ? "\"body\": 5" : "\"body\": 0"), std::string::npos) << o.body;
    }

    // Same origin: the caller's credentials and cookies follow. Another origin: they do not.
    http::header_list headers;
    headers.append("Authorization", "Bearer secret-token");
    headers.append("Cookie", "session=1");
    headers.append("X-Custom", "kept");
    outcome o = run("GET", server_->url("/redirect/302?to=/echo"), headers);
    EXPECT_NE(o.body.find("Bearer secret-token"), std::string::npos) << o.body;
    headers.append("Authorization", "Bearer secret-token");
    headers.append("Cookie", "session=1");
    headers.append("X-Custom", "kept");
    o = run("GET", server_->url("/redirect/302?to=" + other_->url("/echo")), headers);
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body.find("secret-token"), std::string::npos) << o.body;
    EXPECT_EQ(o.body.find("session=1"), std::string::npos) << o.body;
    EXPECT_NE(o.body.find("kept"), std::string::npos) << o.body;

    // The Location's own user information is used, also at another origin.
    o = run("GET", server_->url("/redirect/302?to=http%3A%2F%2FMufasa%3ACircle%20Of%20Life%40127.0.0.1%3A" +
                                std::to_string(other_->port()) + "%2Fdigest%2Fauth"));
    EXPECT_EQ(o.status, "200") << o.errors;
    EXPECT_EQ(o.body, "welcome");

    // Without a limit nothing is followed; with limit 1 the second redirect is the result.
    options.redirect_limit = 1;
    client.reset();
    o = run("GET", server_->url("/redirect/301?to=/redirect/302?to=/echo"));
    EXPECT_EQ(o.status, "302");
}

TEST_F(HttpClient2, DigestAnswersEveryQopFormAndStopsAfterTwoChallenges) {
    options.authentication.user_name = "Mufasa";
    options.authentication.password = "Circle Of Life";
    for (const char* path : {"/digest/auth", "/digest/auth-int", "/digest/none", "/digest-multi", "/digest-stale"}) {
        SCOPED_TRACE(path);
        const outcome o = run("POST", server_->url(path), {}, "payload");
        ASSERT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_EQ(o.status, "200");
    }
    const size_t before = server_->requests("/always-401").size();
    const outcome o = run("GET", server_->url("/always-401"));
    EXPECT_EQ(o.state, http::client::done);
    EXPECT_EQ(o.status, "401");
    EXPECT_EQ(server_->requests("/always-401").size() - before, 3u);

    // Credentials in the URL win over the options' and wrong ones end with the 401.
    const outcome wrong =
        run("GET", "http://Mufasa:wrong@127.0.0.1:" + std::to_string(server_->port()) + "/digest/auth");
    EXPECT_EQ(wrong.status, "401");
}

TEST_F(HttpClient2, AKeptConnectionClosedBeforeTheAnswerIsRetriedOnceButNotAfterABodyByte) {
    outcome o = run("GET", server_->url("/close-after"));
    ASSERT_EQ(o.state, http::client::done);
    // The server closed after its answer; the next request notices at once or on the first event.
    o = run("GET", server_->url("/plain?after-close"));
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body, "hello");

    // Reuse: two requests on one connection.
    o = run("GET", server_->url("/plain?first"));
    o = run("GET", server_->url("/plain?second"));
    ASSERT_EQ(o.state, http::client::done);
    const auto first = server_->requests("/plain?first"), second = server_->requests("/plain?second");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].substr(0, first[0].find(',')), second[0].substr(0, second[0].find(',')));

    // Chunked with a Content-Length as well: the chunks frame the body, and the connection is not kept.
    o = run("GET", server_->url("/chunked-and-length?conflict"));
    EXPECT_EQ(o.body, "hello");
    o = run("GET", server_->url("/plain?after-conflict"));
    const auto conflict = server_->requests("/chunked-and-length?conflict"),
               after = server_->requests("/plain?after-conflict");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(conflict[0].substr(0, conflict[0].find(',')), after[0].substr(0, after[0].find(',')));

    // Cut in the middle of the answer: no second attempt.
    const size_t before = server_->requests("/mid-close").size();
    o = run("GET", server_->url("/mid-close"));
    EXPECT_EQ(o.state, http::client::error);
    EXPECT_EQ(server_->requests("/mid-close").size() - before, 1u);
}

TEST_F(HttpClient2, InjectionIsRefusedBeforeAnyByteLeaves) {
    struct fixture {
        std::string method, url, name, value;
        const char* note;
    };
    const fixture table[] = {
        {"GET", "/plain\r\nX-Evil: 1", "X-Ok", "1", "Ill-formed URL."},
        {"GET", "/plain", "X-Ok", "a\r\nX-Evil: 1", "Header value holds a line break or NUL."},
        {"GET", "/plain", "X-Ok", std::string("a\0b", 3), "Header value holds a line break or NUL."},
        {"GET", "/plain", "X Evil", "1", "Header name is not a token."},
        {"GET /x HTTP/1.1\r\n", "/plain", "X-Ok", "1", "Method is not a token."},
    };
    for (const fixture& f : table) {
        SCOPED_TRACE(f.note);
        client.reset();
        const size_t before = server_->requests("/plain").size();
        http::header_list headers;
        headers.append(zel::array_const_ref<char>(f.name.data(), static_cast<int32_t>(f.name.size())),
                       zel::array_const_ref<char>(f.value.data(), static_cast<int32_t>(f.value.size())));
        const outcome o = run(f.method, server_->url(f.url), headers);
        EXPECT_FALSE(started);
        EXPECT_EQ(o.errors, std::string(f.note) + "|");
        EXPECT_EQ(server_->requests("/plain").size(), before);
    }
    // Spaces and bytes outside the visible range in path and query are percent-encoded.
    client.reset();
    run("GET", server_->url("/plain?a b\x7f"));
    EXPECT_EQ(server_->requests("/plain?a%20b%7F").size(), 1u);
}

TEST_F(HttpClient2, CookiesFromAnswersGoWithLaterRequestsButNotToPublicSuffixes) {
    outcome o = run("GET", server_->url("/set-cookie"));
    ASSERT_EQ(o.state, http::client::done);
    o = run("GET", server_->url("/echo?cookies"));
    EXPECT_NE(o.body.find("a=1; b=2"), std::string::npos) << o.body;
    EXPECT_EQ(o.body.find("c=3"), std::string::npos) << o.body;
}

zel::string fixed_cnonce() { return zel::string("0a4f113bfeedface"); }

TEST_F(HttpClient2, LogsShowHeadsWithSecretsMasked) {
    zel::test::incident_collector log;
    options.authentication.user_name = "Mufasa";
    options.authentication.password = "Circle Of Life";
    make().set_cnonce_source(&fixed_cnonce);
    http::header_list headers;
    headers.append("Cookie", "session=topsecret");
    headers.append("X-Sentry-Auth", "sentry_key=abc123");
    outcome o = run("GET", server_->url("/digest/auth?token=querysecret"), headers);
    ASSERT_EQ(o.status, "200");
    o = run("GET", server_->url("/set-cookie?logged"));
    zel::message_loop::run_until([] { return false; }, 20);

    std::string all;
    for (const auto& e : log.received) {
        zel::string text;
        e->format(text, nullptr, true);
        all += str(text);
    }
    EXPECT_NE(all.find("Sending HTTP request header."), std::string::npos);
    EXPECT_NE(all.find("Received HTTP response header."), std::string::npos);
    EXPECT_NE(all.find("Digest username=\"Mufasa\""), std::string::npos);
    for (const char* secret : {"topsecret", "abc123", "0a4f113bfeedface", "querysecret", "a=1", "b=2"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(HttpClient2, SilentServerEndsWithTimeoutOnTheLoopClock) {
    options.request.timeout_ms = 1000;
    http::client2& c = make();
    http::header_list headers;
    http::request_body body;
    http::response_body response;
    bool done = false;
    ASSERT_TRUE(c.start("GET", zel::array_const_ref<char>(server_->url("/silent").c_str()), headers, body, response,
                        zel::auto_ptr<zel::message>(new zel::message::from_callback([&done] { done = true; }))));
    // Wait until the request is out, then let loop time pass in ticks.
    ASSERT_TRUE(zel::message_loop::run_until([&] { return server_->requests("/silent").size() > 0; }, 10000));
    for (int i = 0; i < 30 && !done; ++i) {
        fake_clock::advance_ms(50);
        zel::message_loop::run_until([] { return false; }, 1);
    }
    EXPECT_TRUE(done);
    zel::error_stack errors;
    c.errors(errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, http::error::request_timed_out);
}

TEST_F(HttpClient2, StartRefusesBadStatesAndArguments) {
    http::client2& c = make();
    http::header_list headers;
    http::request_body body;
    http::response_body response;
    EXPECT_FALSE(c.start("GET", "http://127.0.0.1:1/", headers, body, response, {}));
    zel::error_stack errors;
    EXPECT_EQ(str(c.errors(errors)[0].note), "done.is_null()");
    EXPECT_EQ(c.state(), http::client::error);

    // An unsupported scheme is found after the start: the done message still comes.
    c.restart(options);
    bool done = false;
    EXPECT_TRUE(c.start("GET", "ftp://127.0.0.1/x", headers, body, response,
                        zel::auto_ptr<zel::message>(new zel::message::from_callback([&done] { done = true; }))));
    EXPECT_TRUE(zel::message_loop::run_until([&] { return done; }, 1000));
    errors.clear();
    EXPECT_EQ(str(c.errors(errors)[0].note), "Unsupported scheme.");
}

TEST_F(HttpClient2, FacadeRunsTheCallbackWithItself) {
    http::client facade(*hub, options, "Facade");
    http::request_body body;
    http::response_body response;
    http::client* seen = nullptr;
    ASSERT_TRUE(facade.start_request("GET", zel::array_const_ref<char>(server_->url("/plain").c_str()),
                                     http::header_list(), body, response, [&seen](http::client& c) { seen = &c; }));
    ASSERT_TRUE(zel::message_loop::run_until([&] { return seen != nullptr; }, 10000));
    EXPECT_EQ(seen, &facade);
    EXPECT_EQ(facade.impl().state(), http::client::done);
    EXPECT_EQ(str(facade.impl().response_body().text), "hello");
    const http::client::implementation* before = &facade.impl();
    facade.start(options);
    EXPECT_EQ(&facade.impl(), before);  // the same kind: restarted, not replaced
    EXPECT_EQ(facade.impl().state(), http::client::ready);
    EXPECT_EQ(http::client::state_name(7), zel::array_const_ref<char>("!!!"));
}

// ---- Debian's servers as peers ------------------------------------------------------------------------------

// A free port on 127.0.0.1 (bound, read and released; the server binds it right after).
uint16_t free_port() {
    zel::test::fd_guard s = zel::test::bound(SOCK_STREAM);
    return zel::test::port_of(s.fd);
}

void write_file(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

class HttpClient2Peers : public HttpClient2 {};

TEST_F(HttpClient2Peers, Nginx) {
    if (::access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx missing (scripts/install-deps)";
    zel::test::temp_folder dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "www").c_str(), 0755);
    std::string large(8 << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    write_file(dir / "www/large.bin", large);
    write_file(dir / "www/text.txt", text_body);
    const utimbuf stamp{1704067200, 1704067200};  // Mon, 01 Jan 2024 00:00:00 GMT
    ::utime((dir / "www/text.txt").c_str(), &stamp);
    const uint16_t port = free_port();
    const std::string d = dir.path();
    std::ostringstream conf;
    conf << "daemon off; master_process off; worker_processes 1; pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
         << " log_format conn '$connection $request'; access_log " << d << "/access.log conn;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << " " << temp << "_temp_path " << d << "/" << temp << ";\n";
    conf << " types { text/plain txt; application/octet-stream bin; }\n"
         << " server {\n  listen 127.0.0.1:" << port << ";\n  root " << d << "/www;\n"
         << "  gzip on; gzip_types text/plain; gzip_min_length 1;\n"
         << "  location = /empty { return 204; }\n }\n}\n";
    write_file(dir / "nginx.conf", conf.str());
    auto nginx = zel::test::child_process::daemon(
        {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, port);
    ASSERT_TRUE(nginx.ready());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    // gzip on the fly comes chunked; the second request reuses the connection.
    outcome o = run("GET", base + "/text.txt");
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body, text_body);
    o = run("GET", base + "/text.txt?again");
    EXPECT_EQ(o.body, text_body);
    EXPECT_EQ(str(client->response().headers.find_nocase("Transfer-Encoding")->value), "chunked");

    // No body whatever the headers say.
    o = run("HEAD", base + "/large.bin");
    EXPECT_EQ(o.status, "200");
    EXPECT_TRUE(o.body.empty());
    o = run("GET", base + "/empty");
    EXPECT_EQ(o.status, "204");
    http::header_list conditional;
    conditional.append("If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT");
    o = run("GET", base + "/text.txt", conditional);
    EXPECT_EQ(o.status, "304");
    EXPECT_TRUE(o.body.empty());

    // A large body goes to the sink in pieces while reading is throttled by the budget.
    options.receive_budget_ms = 1;
    client.reset();
    zel::byte_array sink;
    drive_clock = true;
    o = run("GET", base + "/large.bin", {}, {}, false, &sink);
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    ASSERT_EQ(sink.size(), static_cast<int32_t>(large.size()));
    EXPECT_EQ(std::memcmp(sink.data(), large.data(), large.size()), 0);

    std::ifstream log(dir / "access.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 5u);
    const auto connection = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    EXPECT_EQ(connection(lines[0]), connection(lines[1]));
    EXPECT_EQ(connection(lines[1]), connection(lines[4]));
}

TEST_F(HttpClient2Peers, ApacheDigest) {
    if (::access("/usr/sbin/apache2", X_OK) != 0) GTEST_SKIP() << "apache2 missing (scripts/install-deps)";
    zel::test::temp_folder dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "www").c_str(), 0755);
    ::mkdir((dir / "www/private").c_str(), 0755);
    write_file(dir / "www/private/index.html", "secret page");
    write_file(dir / "digest.pw", "Mufasa:private:77a3584d2f569b3efd0ae52093d67506\n");
    // Answers after two seconds, longer than a nonce lives, with a redirect that the client follows with the
    // Digest session it has: the server finds that nonce stale.
    write_file(dir / "www/private/slow.cgi",
               "#!/bin/sh\nsleep 2\nprintf 'Status: 302 Found\\r\\nLocation: /private/index.html\\r\\n\\r\\n'\n");
    ::chmod((dir / "www/private/slow.cgi").c_str(), 0755);
    ::chmod((dir / "digest.pw").c_str(), 0644);
    const uint16_t port = free_port();
    const std::string d = dir.path();
    std::ostringstream conf;
    for (const char* module :
         {"mpm_prefork", "cgi", "authn_core", "authn_file", "authz_core", "authz_user", "auth_digest"})
        conf << "LoadModule " << module << "_module /usr/lib/apache2/modules/mod_" << module << ".so\n";
    conf << "ServerName localhost\nListen 127.0.0.1:" << port << "\nUser nobody\nGroup nogroup\n"
         << "PidFile " << d << "/httpd.pid\nErrorLog " << d << "/error.log\nDocumentRoot " << d << "/www\n"
         << "DefaultRuntimeDir " << d << "\nMutex file:" << d << " default\n"
         << "<Location /private>\n AuthType Digest\n AuthName private\n AuthDigestDomain /private/\n"
         << " AuthDigestProvider file\n AuthUserFile " << d << "/digest.pw\n Require valid-user\n"
         << " AuthDigestNonceLifetime 1\n</Location>\n"
         << "<Location /private/slow.cgi>\n Options +ExecCGI\n SetHandler cgi-script\n</Location>\n";
    write_file(dir / "httpd.conf", conf.str());
    auto apache = zel::test::child_process::daemon({"/usr/sbin/apache2", "-X", "-d", d, "-f", d + "/httpd.conf"}, port);
    ASSERT_TRUE(apache.ready());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    options.authentication.user_name = "Mufasa";
    options.authentication.password = "Circle Of Life";
    outcome o = run("GET", base + "/private/index.html");
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.status, "200");
    EXPECT_EQ(o.body, "secret page");

    // The stale nonce is answered once more, with the fresh one.
    options.redirect_limit = 1;
    client.reset();
    o = run("GET", base + "/private/slow.cgi");
    ASSERT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.status, "200");
    EXPECT_EQ(o.body, "secret page");

    options.authentication.password = "wrong";
    client.reset();
    o = run("GET", base + "/private/index.html");
    EXPECT_EQ(o.status, "401");
    client.reset();  // the server stops at once only without open connections
}

// https through the hub's TLS stream against the scripted server speaking TLS with a self-signed certificate
// for peer.test, which the hub trusts only when the system bundle (SSL_CERT_FILE) holds it.
TEST_F(HttpClient2Peers, HttpsGoesThroughTheTlsStreamAndItsCertificateCheck) {
    zel::test::temp_folder folder;
    std::string output;
    ASSERT_TRUE(zel::test::run_program(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
         "-subj", "/CN=peer.test", "-addext", "subjectAltName=DNS:peer.test", "-keyout", folder / "key.pem", "-out",
         folder / "cert.pem"},
        &output))
        << output;
    write_file(folder / "empty.pem", "");
    write_file(folder / "hosts", "127.0.0.1 peer.test\n");
    scripted_server server(folder / "tls.log", folder / "cert.pem", folder / "key.pem");
    ASSERT_NE(server.port(), 0);
    const char* before = std::getenv("SSL_CERT_FILE");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    const auto trusting = [&](const char* bundle) {
        ::setenv("SSL_CERT_FILE", (folder / bundle).c_str(), 1);
        client.reset();
        hub.reset();
        zel::network::communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
    };
    const std::string base = "https://peer.test:" + std::to_string(server.port());

    trusting("cert.pem");
    outcome o = run("GET", base + "/chunked");
    EXPECT_EQ(o.state, http::client::done) << o.errors;
    EXPECT_EQ(o.body, "hello world");
    o = run("GET", base + "/gzip?again");  // on the kept connection
    EXPECT_EQ(o.body, text_body);
    const auto first = server.requests("/chunked"), second = server.requests("/gzip?again");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].substr(0, first[0].find(',')), second[0].substr(0, second[0].find(',')));
    EXPECT_NE(second[0].find("\"host\": \"peer.test:" + std::to_string(server.port()) + "\""), std::string::npos);

    // A body without Content-Length ends with the server's close_notify; the server closes only after ours.
    {
        zel::test::tls_server_peer www("openssl s_server -accept 127.0.0.1:{port} -www -cert " + (folder / "cert.pem") +
                                           " -key " + (folder / "key.pem"),
                                       folder / "www.log", "ACCEPT", false);
        ASSERT_TRUE(www.ready()) << www.failure();
        o = run("GET", "https://peer.test:" + std::to_string(www.port()) + "/");
        EXPECT_EQ(o.state, http::client::done) << o.errors;
        EXPECT_EQ(o.status, "200");
        EXPECT_NE(o.body.find("</HTML>"), std::string::npos) << o.body;
    }

    trusting("empty.pem");
    o = run("GET", base + "/plain?untrusted");
    EXPECT_EQ(o.state, http::client::error);
    EXPECT_TRUE(server.requests("/plain?untrusted").empty());

    client.reset();
    if (saved)
        ::setenv("SSL_CERT_FILE", saved->c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
