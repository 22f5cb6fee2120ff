// One 500-byte HTTP response head with ten headers, read by response_parser::feed (which also stores the
// status line and every header in the response record) and by http-parser 2.9.4 (callbacks that keep
// nothing) on the same bytes. A table at the end gives the ratio (our time / http-parser's; below 1 means
// ours is faster).

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <string>

#include "comparing_reporter.h"
#include "zel_net_http_response_parser.h"

namespace {

std::string make_head() {
    std::string h =
        "HTTP/1.1 200 OK\r\n"
        "Date: Fri, 18 Dec 2026 03:46:53 GMT\r\n"
        "Server: nginx/1.22.1\r\n"
        "Content-Type: application/json; charset=utf-8\r\n"
        "Content-Length: 0\r\n"
        "Connection: keep-alive\r\n"
        "Cache-Control: no-cache, no-store, must-revalidate\r\n"
        "Set-Cookie: session=8f14e45fceea167a5a36dedd4bea2543; Path=/; Secure; HttpOnly\r\n"
        "Strict-Transport-Security: max-age=31536000; includeSubDomains\r\n"
        "ETag: \"5ccc069c403ebaf9f0171e9517f40e41\"\r\n"
        "X-Request-Id: ";
    const size_t rest = 500 - h.size() - 4;
    h += std::string(rest, 'a');
    h += "\r\n\r\n";
    return h;
}

const std::string head = make_head();

void head_zel(benchmark::State& state) {
    zel::network::http::response_parser parser;
    for (auto _ : state) {
        parser.reset();
        const bool ok = parser.feed(zel::array_const_ref<char>(head.data(), static_cast<int32_t>(head.size())));
        if (!ok || !parser.head_complete()) state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(parser.current().headers.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

int on_headers_complete(http_parser*) { return 0; }

void head_http_parser(benchmark::State& state) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_headers_complete = &on_headers_complete;
    http_parser parser;
    for (auto _ : state) {
        http_parser_init(&parser, HTTP_RESPONSE);
        const size_t n = http_parser_execute(&parser, &settings, head.data(), head.size());
        if (n != head.size() || HTTP_PARSER_ERRNO(&parser) != HPE_OK) state.SkipWithError("not parsed");
        const unsigned status = parser.status_code;
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * head.size()));
}

BENCHMARK(head_zel);
BENCHMARK(head_http_parser);

}  // namespace

int main(int argc, char** argv) {
    if (head.size() != 500) return 1;
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    if (!reporter.nanoseconds.count("head_zel") || !reporter.nanoseconds.count("head_http_parser")) return 0;
    const double a = reporter.nanoseconds["head_zel"], b = reporter.nanoseconds["head_http_parser"];
    std::printf("\n%-28s %12s %14s %8s\n", "500-byte response head", "zel ns", "http-parser ns", "ratio");
    std::printf("%-28s %12.0f %14.0f %8.2f\n", "feed, ten headers", a, b, a / b);
    return 0;
}
