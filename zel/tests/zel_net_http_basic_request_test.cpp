// The HTTP request engine against kernel sockets of the test on 127.0.0.1 (and 127.0.0.2 as a proxy), which
// read the heads it sends and answer byte for byte. The loop runs on the test's clock, so the inactivity
// timer is driven by the test.

#include "zel_net_http_basic_request.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/loopback_peer.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_cookies.h"

namespace {

namespace http = zel::network::http;
using zel::test::accept_one;
using zel::test::bound;
using zel::test::drain;
using zel::test::fake_clock;
using zel::test::fd_guard;
using zel::test::port_of;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::string notes(const zel::error_stack& errors) {
    std::string out;
    for (const zel::error_stack::entry& e : errors) {
        if (!out.empty()) out += '|';
        out += str(e.note);
    }
    return out;
}

bool has_code(const zel::error_stack& errors, int32_t code, const zel::error_domain& domain) {
    for (const zel::error_stack::entry& e : errors)
        if (e.code == code && e.domain == &domain) return true;
    return false;
}

void send_text(const fd_guard& peer, const std::string& text) {
    ASSERT_EQ(::send(peer.fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Reads one request head (up to its blank line) from the peer.
std::string read_head(const fd_guard& peer) {
    std::string got;
    char c;
    while (got.find("\r\n\r\n") == std::string::npos) {
        pollfd p{peer.fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1 || ::recv(peer.fd, &c, 1, 0) != 1) break;
        got += c;
    }
    return got;
}

class BasicRequest : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        listener = bound(SOCK_STREAM);
        options.timeout_ms = 0;
        options.accept_compression = false;
    }
    void TearDown() override {
        rq.reset();
        hub_test::TearDown();
    }

    http::basic_request& make(http::cookies* jar = nullptr) {
        if (!rq) rq.emplace(*hub, jar, options, "Test");
        return *rq;
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_of(listener.fd)); }

    // A callback counting its calls on one side.
    http::basic_request::done_callback count(int& calls) {
        return [&calls](http::basic_request&) { ++calls; };
    }

    // Sends the head and waits for the write-side notification.
    void send_head(const std::string& method, const std::string& url, const http::header_list& headers = {}) {
        int written = 0;
        ASSERT_TRUE(make().write_header(zel::array_const_ref<char>(method.data(), static_cast<int32_t>(method.size())),
                                        zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())),
                                        headers, count(written)));
        if (!peer_kept) peer = accept_one(listener.fd);
        ASSERT_TRUE(pump_until([&] { return written == 1; }));
        ASSERT_EQ(rq->state(), http::basic_request::connected) << notes(rq->errors());
    }

    // Reads the response head, then the body in 256-byte reads as the XCAP storage does.
    std::string read_response() {
        int heard = 0;
        EXPECT_TRUE(rq->read_header(count(heard)));
        EXPECT_TRUE(pump_until([&] { return heard == 1; }));
        while (rq->state() == http::basic_request::connected && rq->head_complete() &&
               str(rq->response_head().status_code) == "100") {
            heard = 0;
            EXPECT_TRUE(rq->read_header(count(heard)));
            EXPECT_TRUE(pump_until([&] { return heard == 1; }));
        }
        std::string body;
        for (;;) {
            unsigned char buffer[256];
            const int32_t n = rq->read_body(zel::array_ref<unsigned char>(buffer, 256));
            if (n > 0) {
                body.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
                continue;
            }
            if (n < 0 || rq->state() != http::basic_request::connected || rq->body_complete()) break;
            heard = 0;
            if (!rq->notify_can_read_body(count(heard))) break;
            if (!pump_until([&] { return heard == 1; })) break;
        }
        return body;
    }

    fd_guard listener;
    fd_guard peer;
    bool peer_kept = false;
    http::request_options options;
    std::optional<http::basic_request> rq;
};

TEST_F(BasicRequest, FollowsTheXcapCallingOrderThroughAnInterimResponse) {
    http::header_list headers;
    headers.append("Content-Type", "application/xcap-el+xml");
    headers.append("Content-Length", "11");
    send_head("PUT", origin() + "/xcap-root/a?x=1", headers);
    const std::string body = "<el>yes</el>";
    ASSERT_EQ(rq->write_body(zel::test::bytes(body.substr(0, 11))), 11);
    int flushed = 0;
    ASSERT_TRUE(rq->flush(count(flushed)));
    EXPECT_EQ(flushed, 0) << "a callback never runs inside the operation";
    ASSERT_TRUE(pump_until([&] { return flushed == 1; }));

    const std::string head = read_head(peer);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "PUT /xcap-root/a?x=1 HTTP/1.1");
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(port_of(listener.fd)) + "\r\n"), std::string::npos);
    EXPECT_EQ(drain(peer.fd, 11), body.substr(0, 11));

    std::string reply = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n";
    reply += std::string(600, 'b');
    send_text(peer, reply);
    EXPECT_EQ(read_response(), std::string(600, 'b'));
    EXPECT_EQ(str(rq->response_head().status_code), "200");
    EXPECT_TRUE(rq->body_complete());
    EXPECT_EQ(rq->state(), http::basic_request::connected) << "the connection is kept";
}

TEST_F(BasicRequest, KeepsTheConnectionForTheSameOriginOnly) {
    send_head("GET", origin() + "/one");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none");
    EXPECT_EQ(read_response(), "one");

    peer_kept = true;
    send_head("GET", origin() + "/two");
    EXPECT_EQ(read_head(peer).substr(0, 19), "GET /two HTTP/1.1\r\n");
    send_text(peer, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntwo\r\n0\r\n\r\n");
    EXPECT_EQ(read_response(), "two");

    // Another port: the kept socket is closed before the new connection opens.
    fd_guard other_listener = bound(SOCK_STREAM);
    const std::string other = "http://127.0.0.1:" + std::to_string(port_of(other_listener.fd)) + "/three";
    int written = 0;
    ASSERT_TRUE(rq->write_header("GET", zel::array_const_ref<char>(other.data(), static_cast<int32_t>(other.size())),
                                 {}, count(written)));
    fd_guard other_peer = accept_one(other_listener.fd);
    ASSERT_TRUE(pump_until([&] { return written == 1; }));
    EXPECT_EQ(drain(peer.fd, 1), "") << "the first connection was closed";
    EXPECT_EQ(read_head(other_peer).substr(0, 21), "GET /three HTTP/1.1\r\n");
}

TEST_F(BasicRequest, ReportsAClosedKeptConnectionAsDisconnectedBeforeAnyResponseByte) {
    send_head("GET", origin() + "/one");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(read_response(), "");
    peer = fd_guard();  // the server closes the idle connection

    peer_kept = true;
    int written = 0;
    const std::string url = origin() + "/two";
    ASSERT_TRUE(make().write_header("GET", zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), {},
                                    count(written)));
    ASSERT_TRUE(pump_until([&] { return written == 1; }));
    if (rq->state() == http::basic_request::connected) {
        int heard = 0;
        ASSERT_TRUE(rq->read_header(count(heard)));
        ASSERT_TRUE(pump_until([&] { return heard == 1; }));
    }
    EXPECT_EQ(rq->state(), http::basic_request::disconnected) << notes(rq->errors());
    EXPECT_EQ(rq->response_bytes(), 0);
}

struct refused_start {
    const char* name;
    const char* method;
    std::string url;          // "@" stands for the listener's origin
    const char* header_name;  // null: no header
    std::string header_value;
    const char* note;  // null: any refusal
};

TEST_F(BasicRequest, RefusesBadStartsBeforeAnyConnection) {
    const refused_start cases[] = {
        {"unsupported scheme", "GET", "ftp://127.0.0.1/x", nullptr, "", "Unsupported scheme."},
        {"missing host", "GET", "http:///x", nullptr, "", "Missing host part."},
        {"CR LF in a header value", "GET", "@/x", "X-A", "1\r\nX-Injected: 2", nullptr},
        {"NUL in a header value", "GET", "@/x", "X-A", std::string("a\0b", 3), nullptr},
        {"header name not a token", "GET", "@/x", "X A", "1", nullptr},
        {"method not a token", "GET /y HTTP/1.1\r\nX:", "@/x", nullptr, "", nullptr},
        {"CR LF in the target", "GET", "@/x%0D%0A\r\nX-Injected: 1", nullptr, "", nullptr},
    };
    for (const refused_start& c : cases) {
        SCOPED_TRACE(c.name);
        rq.reset();
        http::header_list headers;
        if (c.header_name != nullptr)
            headers.append(c.header_name, zel::array_const_ref<char>(c.header_value.data(),
                                                                     static_cast<int32_t>(c.header_value.size())));
        std::string url = c.url[0] == '@' ? origin() + c.url.substr(1) : c.url;
        int written = 0;
        EXPECT_FALSE(make().write_header(c.method,
                                         zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())),
                                         headers, count(written)));
        EXPECT_EQ(rq->state(), http::basic_request::error);
        if (c.note != nullptr) {
            EXPECT_EQ(notes(rq->errors()), c.note);
        }
        pump();
        EXPECT_EQ(written, 0) << "a refused start posts nothing";
        pollfd p{listener.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "no connection was opened";
    }
}

TEST_F(BasicRequest, FailsAnOutOfRangePortAfterCreatingTheSocket) {
    int written = 0;
    EXPECT_FALSE(make().write_header("GET", "http://127.0.0.1:70000/", {}, count(written)));
    EXPECT_EQ(notes(rq->errors()), "Invalid port number.");
}

TEST_F(BasicRequest, BoundsTheResponseHead) {
    struct head_case {
        const char* name;
        size_t filler;  // bytes of one header value so that the head has the wanted length
        bool complete;
        bool accepted;
    };
    const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
    const std::string end = "\r\nContent-Length: 0\r\n\r\n";
    const size_t exact = 8192 - start.size() - end.size();
    const head_case cases[] = {
        {"8192 bytes with its end", exact, true, true},
        {"8193 bytes", exact + 1, true, false},
        {"endless", 20000, false, false},
    };
    for (const head_case& c : cases) {
        SCOPED_TRACE(c.name);
        rq.reset();
        peer_kept = false;
        send_head("GET", origin() + "/");
        read_head(peer);
        std::string reply = start + std::string(c.filler, 'f');
        if (c.complete) reply += end;
        send_text(peer, reply);
        int heard = 0;
        ASSERT_TRUE(rq->read_header(count(heard)));
        ASSERT_TRUE(pump_until([&] { return heard == 1; }));
        if (c.accepted) {
            EXPECT_EQ(rq->state(), http::basic_request::connected);
            EXPECT_TRUE(rq->head_complete());
        } else {
            EXPECT_EQ(rq->state(), http::basic_request::error);
            EXPECT_EQ(notes(rq->errors()), "HTTP response header too long.");
            EXPECT_TRUE(has_code(rq->errors(), http::error::protocol_violation, http::error::domain()));
        }
    }
}

TEST_F(BasicRequest, DecodesTheBodyAndRefusesTruncation) {
    struct body_case {
        const char* name;
        std::string reply;
        bool close_after;
        const char* body;  // null: the read fails
        const char* method = "GET";
    };
    std::string gz;
    {
        const std::string plain = "hello compressed world";
        z_stream z{};
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        unsigned char out[256];
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = out;
        z.avail_out = sizeof(out);
        deflate(&z, Z_FINISH);
        gz.assign(reinterpret_cast<char*>(out), sizeof(out) - z.avail_out);
        deflateEnd(&z);
    }
    const body_case cases[] = {
        {"identity by length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Identity\r\nContent-Length: 5\r\n\r\nhello",
         false, "hello"},
        {"identity to the end", "HTTP/1.1 200 OK\r\n\r\nuntil close", true, "until close"},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=1\r\nhello\r\n0\r\nX-T: 1\r\n\r\n", false, "hello"},
        {"gzip in capitals",
         "HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n\r\n" + gz,
         false, "hello compressed world"},
        {"chunked cut at a chunk boundary", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", true,
         nullptr},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true, nullptr},
        {"HEAD answered chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", false, "", "HEAD"},
    };
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        rq.reset();
        send_head(c.method, origin() + "/");
        read_head(peer);
        send_text(peer, c.reply);
        if (c.close_after) peer = fd_guard();
        const std::string body = read_response();
        if (c.body != nullptr) {
            EXPECT_EQ(body, c.body) << notes(rq->errors());
            EXPECT_NE(rq->state(), http::basic_request::error) << notes(rq->errors());
        } else {
            EXPECT_EQ(rq->state(), http::basic_request::error);
            EXPECT_NE(notes(rq->errors()).find("Unexpected end of stream."), std::string::npos) << notes(rq->errors());
        }
    }
}

TEST_F(BasicRequest, NamesBothCodingsWhenOneHasNoDecoder) {
    send_head("GET", origin() + "/");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: br\r\n\r\n");
    int heard = 0;
    ASSERT_TRUE(rq->read_header(count(heard)));
    ASSERT_TRUE(pump_until([&] { return heard == 1; }));
    EXPECT_EQ(rq->state(), http::basic_request::error);
    EXPECT_EQ(notes(rq->errors()), "Transfer-Encoding: chunked; Content-Encoding: br");
    unsigned char b[4];
    EXPECT_EQ(rq->read_body(zel::array_ref<unsigned char>(b, 4)), -1);
    EXPECT_EQ(notes(rq->errors()), "Transfer-Encoding: chunked; Content-Encoding: br") << "nothing more recorded";
}

TEST_F(BasicRequest, BoundsTheDecodedBody) {
    make().set_max_body(100);
    send_head("GET", origin() + "/");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'x'));
    read_response();
    EXPECT_EQ(rq->state(), http::basic_request::error);
    EXPECT_NE(notes(rq->errors()).find("Response body too large."), std::string::npos) << notes(rq->errors());
}

TEST_F(BasicRequest, HandsEverySetCookieToTheJar) {
    http::cookies jar;
    make(&jar);
    send_head("GET", origin() + "/a/b");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nSet-Cookie: one=1\r\nSet-Cookie: two=2\r\nContent-Length: 0\r\n\r\n");
    read_response();
    peer_kept = true;
    send_head("GET", origin() + "/a/b/c");
    const std::string head = read_head(peer);
    EXPECT_NE(head.find("\r\nCookie: one=1; two=2\r\n"), std::string::npos) << head;
}

TEST_F(BasicRequest, TimesOutAfterInactivityOnTheLoopClock) {
    options.timeout_ms = 30000;
    send_head("GET", origin() + "/");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-");  // half a head, then silence
    int heard = 0;
    ASSERT_TRUE(rq->read_header(count(heard)));
    ASSERT_TRUE(pump_until([&] { return rq->response_bytes() == 25; }));
    // Every wait for head bytes restarts the timer, also one woken by a late read event of the bytes
    // already taken: let such events arrive before the clock moves.
    zel::message_loop::run_until([] { return false; }, 200);
    fake_clock::advance_ms(29999);
    pump();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(rq->state(), http::basic_request::connected);
    fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(rq->state(), http::basic_request::error);
    EXPECT_TRUE(has_code(rq->errors(), http::error::request_timed_out, http::error::domain()));
    EXPECT_EQ(rq->errors().size(), 1) << "the first error of an exchange is the one kept";
}

TEST_F(BasicRequest, TimesOutAConnectionAttemptThatNeverCompletes) {
    // A listener whose accept queue is full drops further connection requests: the attempt hangs.
    fd_guard full = bound(SOCK_STREAM, 0);
    std::vector<fd_guard> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_of(full.fd));
        ::connect(fillers.back().fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    options.timeout_ms = 1000;  // below the hub's own 15 s connect limit
    int written = 0;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_of(full.fd)) + "/";
    ASSERT_TRUE(make().write_header("GET", zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), {},
                                    count(written)));
    for (int i = 0; i < 20; ++i) {
        pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
        ::poll(&p, 1, 2);
        pump();
    }
    if (rq->state() != http::basic_request::connecting) GTEST_SKIP() << "the kernel completed the connection";
    fake_clock::advance_ms(999);
    pump();
    EXPECT_EQ(written, 0);
    fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(written, 1) << "the write side hears of the timeout";
    EXPECT_TRUE(has_code(rq->errors(), http::error::request_timed_out, http::error::domain()));
}

TEST_F(BasicRequest, TimesOutWaitingForBodyBytes) {
    options.timeout_ms = 30000;
    send_head("GET", origin() + "/");
    read_head(peer);
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
    int heard = 0;
    ASSERT_TRUE(rq->read_header(count(heard)));
    ASSERT_TRUE(pump_until([&] { return heard == 1; }));
    unsigned char buffer[16];
    ASSERT_TRUE(
        pump_until([&] { return rq->read_body(zel::array_ref<unsigned char>(buffer, 16)) == 5 || rq->state() != 2; }));
    // A wake-up may come while nothing new has arrived; the owner then reads nothing and waits again.
    heard = 1;
    for (int i = 0; i < 5 && heard == 1; ++i) {
        EXPECT_EQ(rq->read_body(zel::array_ref<unsigned char>(buffer, 16)), 0);
        heard = 0;
        ASSERT_TRUE(rq->notify_can_read_body(count(heard)));
        pump();
    }
    ASSERT_EQ(heard, 0);
    fake_clock::advance_ms(29999);
    pump();
    EXPECT_EQ(heard, 0);
    fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(heard, 1);
    EXPECT_TRUE(has_code(rq->errors(), http::error::request_timed_out, http::error::domain()));
}

TEST_F(BasicRequest, MasksCredentialsAndCookiesInItsLog) {
    zel::test::incident_collector log;
    http::header_list headers;
    headers.append("Authorization", "Basic dXNlcjpzZWNyZXRwYXNz");
    headers.append("Cookie", "session=cookiesecret");
    headers.append("X-Sentry-Auth", "Sentry sentry_key=k, sentry_secret=keysecret");
    send_head("GET", origin() + "/?token=querysecret", headers);
    const std::string head = read_head(peer);
    EXPECT_NE(head.find("Authorization: Basic dXNlcjpzZWNyZXRwYXNz\r\n"), std::string::npos) << "sent in full";
    send_text(peer, "HTTP/1.1 200 OK\r\nSet-Cookie: id=setsecret\r\nContent-Length: 0\r\n\r\n");
    read_response();
    pump();
    bool saw_head = false;
    for (const auto& e : log.received) {
        zel::string text;
        e->format(text, nullptr, true);
        const std::string t = str(text);
        saw_head = saw_head || t.find("Sending HTTP request header.") != std::string::npos;
        for (const char* secret : {"dXNlcjpzZWNyZXRwYXNz", "cookiesecret", "keysecret", "querysecret", "setsecret"})
            EXPECT_EQ(t.find(secret), std::string::npos) << t;
    }
    EXPECT_TRUE(saw_head);
}

TEST_F(BasicRequest, NeverTimesOutWithTimeoutZero) {
    send_head("GET", origin() + "/");
    int heard = 0;
    ASSERT_TRUE(rq->read_header(count(heard)));
    fake_clock::advance_ms(3600 * 1000);
    pump();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(rq->state(), http::basic_request::connected);
}

TEST_F(BasicRequest, RefusesASecondCallbackOnOneSide) {
    send_head("GET", origin() + "/");
    int heard = 0;
    ASSERT_TRUE(rq->read_header(count(heard)));
    EXPECT_FALSE(rq->read_header(count(heard)));
    EXPECT_EQ(notes(rq->errors()), "Callback already armed.");
}

TEST_F(BasicRequest, SendsTheAbsoluteFormToAProxyAndFallsBackWhenItIsDown) {
    // The proxy on 127.0.0.2.
    fd_guard proxy(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(::bind(proxy.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(proxy.fd, 4), 0);
    const uint16_t proxy_port = port_of(proxy.fd);
    options.proxy = zel::network::address::parse("127.0.0.2", proxy_port, true);
    options.proxy.port = proxy_port;
    std::vector<std::string> connects;
    options.on_connect = [&connects](zel::array_const_ref<char> host, uint16_t port) {
        connects.push_back(str(host) + ":" + std::to_string(port));
    };

    int written = 0;
    const std::string url = origin() + "/p?q=1";
    ASSERT_TRUE(make().write_header("GET", zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), {},
                                    count(written)));
    fd_guard at_proxy = accept_one(proxy.fd);
    ASSERT_TRUE(pump_until([&] { return written == 1; }));
    const std::string head = read_head(at_proxy);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET " + url + " HTTP/1.1");
    EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(port_of(listener.fd)) + "\r\n"), std::string::npos);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0], "127.0.0.2:" + std::to_string(proxy_port));

    // The proxy goes away: without fallback the exchange fails, with it one direct connect follows.
    proxy = fd_guard();
    for (const bool fallback : {false, true}) {
        SCOPED_TRACE(fallback ? "fallback" : "no fallback");
        rq.reset();
        connects.clear();
        options.proxy_fallback = fallback;
        written = 0;
        ASSERT_TRUE(make().write_header("GET", zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())),
                                        {}, count(written)));
        if (fallback) {
            ASSERT_TRUE(pump_until([&] { return connects.size() == 2; }));
            peer = accept_one(listener.fd);
        }
        ASSERT_TRUE(pump_until([&] { return written == 1; }));
        if (fallback) {
            EXPECT_EQ(rq->state(), http::basic_request::connected) << notes(rq->errors());
            EXPECT_EQ(read_head(peer).substr(0, 19), "GET /p?q=1 HTTP/1.1");
            ASSERT_EQ(connects.size(), 2u);
            EXPECT_EQ(connects[1], "127.0.0.1:" + std::to_string(port_of(listener.fd)));
        } else {
            EXPECT_EQ(rq->state(), http::basic_request::error);
            EXPECT_EQ(connects.size(), 1u);
        }
    }
}

}  // namespace
