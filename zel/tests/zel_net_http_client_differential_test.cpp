// The HTTP client facade with `use_legacy` off and on against the same peers on 127.0.0.1 (the scripted
// python3 server whose paths each answer in one fixed, often broken, way, and nginx): both implementations
// must give the same status, headers, body and kind of error for every fixture.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_peer.h"
#include "support/temp_folder.h"
#include "zel_net_communicator2.h"
#include "zel_net_http_client.h"

namespace {

namespace http = zel::network::http;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::string script_path() {
    const char* root = std::getenv("ZEL_SOURCE_DIR");
    return std::string(root ? root : ".") + "/zel/tests/data/http/scripted_server.py";
}

struct result {
    int32_t state = -1;
    std::string status, headers, body;
    std::string kind;  // for Error: the first HTTP error code recorded, else "other"

    friend bool operator==(const result&, const result&) = default;
};

std::ostream& operator<<(std::ostream& o, const result& r) {
    return o << "state " << r.state << " status " << r.status << " kind " << r.kind << "\nheaders:\n"
             << r.headers << "body (" << r.body.size() << "): " << r.body.substr(0, 80);
}

class HttpClientDifferential : public zel::test::hub_test {
protected:
    static void SetUpTestSuite() {
        server_ = new zel::test::child_process({"/usr/bin/python3", script_path(), "/dev/null"});
    }
    static void TearDownTestSuite() { delete server_; }

    result run(bool legacy, const std::string& method, const std::string& url, const std::string& body) {
        http::client_options options;
        options.use_legacy = legacy;
        options.request.timeout_ms = 5000;
        http::client c(*hub, options, "Diff");
        http::header_list headers;
        http::request_body request;
        request.text.assign(zel::array_const_ref<char>(body.data(), static_cast<int32_t>(body.size())));
        http::response_body response;
        bool done = false;
        result r;
        const bool started =
            c.start_request(zel::array_const_ref<char>(method.data(), static_cast<int32_t>(method.size())),
                            zel::array_const_ref<char>(url.data(), static_cast<int32_t>(url.size())), headers, request,
                            response, [&done](http::client&) { done = true; });
        if (started) {
            EXPECT_TRUE(pump_until([&] { return done; }));
        }
        r.state = c.impl().state();
        const http::response& head = c.impl().response();
        if (r.state == http::client::done) {
            r.status = str(head.status_code);
            for (const http::header& h : head.headers) r.headers += str(h.name) + ": " + str(h.value) + "\n";
            r.body = str(c.impl().response_body().text);
        } else {
            zel::error_stack errors;
            c.impl().errors(errors);
            r.kind = "other";
            for (const zel::error_stack::entry& e : errors) {
                if (e.domain == &http::error::domain()) {
                    r.kind = "HTTP " + std::to_string(e.code);
                    break;
                }
            }
        }
        return r;
    }

    void compare(const std::string& base, const std::vector<std::string>& paths, const std::string& method = "GET",
                 const std::string& body = {}) {
        for (const std::string& path : paths) {
            SCOPED_TRACE(method + " " + path);
            result modern = run(false, method, base + path, body);
            result legacy = run(true, method, base + path, body);
            // The server numbers its nonces across requests: compare them without the number.
            for (result* r : {&modern, &legacy}) {
                for (size_t at = r->headers.find("nonce=\"n"); at != std::string::npos;
                     at = r->headers.find("nonce=\"n", at + 1))
                    r->headers.erase(at + 8, r->headers.find('"', at + 8) - at - 8);
            }
            EXPECT_EQ(modern, legacy);
        }
    }

    static zel::test::child_process* server_;
};

zel::test::child_process* HttpClientDifferential::server_ = nullptr;

TEST_F(HttpClientDifferential, ScriptedServerFixtures) {
    ASSERT_NE(server_->port(), 0) << "scripted server did not start";
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    compare(base, {"/plain",
                   "/chunked",
                   "/chunked-cut-boundary",
                   "/chunked-cut-inside",
                   "/chunked-long-trailer",
                   "/gzip",
                   "/zlib",
                   "/deflate-raw",
                   "/gzip-chunked",
                   "/bomb",
                   "/br-chunked",
                   "/interim-102",
                   "/head-8192",
                   "/head-8193",
                   "/lf-only",
                   "/cl-signed",
                   "/cl-differ",
                   "/cl-same",
                   "/close-after",
                   "/mid-close",
                   "/no-length",
                   "/not-found",
                   "/always-401",
                   "/chunked-and-length"});
    compare(base, {"/echo", "/expect-417"}, "POST", "a request body");
}

TEST_F(HttpClientDifferential, Nginx) {
    if (::access("/usr/sbin/nginx", X_OK) != 0) GTEST_SKIP() << "nginx missing (scripts/install-deps)";
    zel::test::temp_folder dir;
    const std::string d = dir.path();
    ::chmod(d.c_str(), 0755);
    ::mkdir((d + "/www").c_str(), 0755);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
    FILE* f = std::fopen((d + "/www/text.txt").c_str(), "w");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    zel::test::fd_guard probe = zel::test::bound(SOCK_STREAM);
    const uint16_t port = zel::test::port_of(probe.fd);
    probe = zel::test::fd_guard();
    std::string conf = "daemon off; master_process off; worker_processes 1; pid " + d + "/nginx.pid;\n" + "error_log " +
                       d + "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string(" ") + temp + "_temp_path " + d + "/" + temp + ";\n";
    conf += " types { text/plain txt; }\n server {\n  listen 127.0.0.1:" + std::to_string(port) + ";\n  root " + d +
            "/www;\n  gzip on; gzip_types text/plain; gzip_min_length 1;\n  location = /empty { return 204; }\n"
            "  location = /moved { return 301 /text.txt; }\n }\n}\n";
    f = std::fopen((d + "/nginx.conf").c_str(), "w");
    std::fwrite(conf.data(), 1, conf.size(), f);
    std::fclose(f);
    auto nginx = zel::test::child_process::daemon(
        {"/usr/sbin/nginx", "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, port);
    ASSERT_TRUE(nginx.ready()) << "nginx did not start";
    // Date differs between two answers: compare without it.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (const std::string path : {"/text.txt", "/empty", "/missing", "/moved"}) {
        SCOPED_TRACE(path);
        result modern = run(false, "GET", base + path, {});
        result legacy = run(true, "GET", base + path, {});
        for (result* r : {&modern, &legacy}) {
            const size_t at = r->headers.find("Date: ");
            if (at != std::string::npos) r->headers.erase(at, r->headers.find('\n', at) - at + 1);
        }
        EXPECT_EQ(modern, legacy);
    }
}

}  // namespace
