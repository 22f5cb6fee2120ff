// Reading and writing a typical 1.4 KB audio and video offer (opus, PCMU, PCMA, G722 and
// telephone-event; H264 and VP8 with rtcp-fb; SDES keys, host, srflx and relay candidates, rtcp-mux,
// ssrc), beside sofia-sip's sdp_parse and sdp_print on the same bytes; also the comparison and the
// deep copy every re-INVITE makes. A table at the end gives each pair and the ratio (our time /
// sofia-sip's; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/su_alloc.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "comparing_reporter.h"
#include "zel_sdp.h"

namespace {

const std::string& offer() {
    static const std::string text = [] {
        std::ifstream in(ZEL_SDP_BENCH_OFFER, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return text;
}

zel::array_const_ref<char> offer_view() { return zel::array_const_ref<char>(offer()); }

void count_bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(offer().size()));
}

// ---- ours ----------------------------------------------------------------------------------------------

void parse_zel(benchmark::State& state) {
    for (auto _ : state) {
        zel::sdp::session s;
        if (!zel::sdp::session::parse(s, offer_view())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(s);
    }
    count_bytes(state);
}

void parse_write_zel(benchmark::State& state) {
    for (auto _ : state) {
        zel::sdp::session s;
        zel::sdp::session::parse(s, offer_view());
        zel::string text = s.write();
        benchmark::DoNotOptimize(text);
    }
    count_bytes(state);
}

void equals_zel(benchmark::State& state) {
    zel::sdp::session a, b;
    zel::sdp::session::parse(a, offer_view());
    zel::sdp::session::parse(b, offer_view());
    for (auto _ : state) {
        bool same = a.equals(b);
        benchmark::DoNotOptimize(same);
    }
}

void copy_zel(benchmark::State& state) {
    zel::sdp::session a;
    zel::sdp::session::parse(a, offer_view());
    for (auto _ : state) {
        zel::sdp::session copy(a);
        benchmark::DoNotOptimize(copy);
    }
}

// ---- sofia-sip -----------------------------------------------------------------------------------------

void parse_sofia(benchmark::State& state) {
    for (auto _ : state) {
        sdp_parser_t* p = sdp_parse(nullptr, offer().data(), static_cast<issize_t>(offer().size()), 0);
        if (sdp_session(p) == nullptr) state.SkipWithError(sdp_parsing_error(p));
        benchmark::DoNotOptimize(p);
        sdp_parser_free(p);
    }
    count_bytes(state);
}

void parse_print_sofia(benchmark::State& state) {
    for (auto _ : state) {
        sdp_parser_t* p = sdp_parse(nullptr, offer().data(), static_cast<issize_t>(offer().size()), 0);
        sdp_printer_t* printer = sdp_print(nullptr, sdp_session(p), nullptr, 0, 0);
        benchmark::DoNotOptimize(sdp_message(printer));
        sdp_printer_free(printer);
        sdp_parser_free(p);
    }
    count_bytes(state);
}

void equals_sofia(benchmark::State& state) {
    sdp_parser_t* a = sdp_parse(nullptr, offer().data(), static_cast<issize_t>(offer().size()), 0);
    sdp_parser_t* b = sdp_parse(nullptr, offer().data(), static_cast<issize_t>(offer().size()), 0);
    for (auto _ : state) {
        int d = sdp_session_cmp(sdp_session(a), sdp_session(b));
        benchmark::DoNotOptimize(d);
    }
    sdp_parser_free(b);
    sdp_parser_free(a);
}

void copy_sofia(benchmark::State& state) {
    sdp_parser_t* a = sdp_parse(nullptr, offer().data(), static_cast<issize_t>(offer().size()), 0);
    for (auto _ : state) {
        auto* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
        sdp_session_t* copy = sdp_session_dup(home, sdp_session(a));
        benchmark::DoNotOptimize(copy);
        su_home_unref(home);
    }
    sdp_parser_free(a);
}

BENCHMARK(parse_zel);
BENCHMARK(parse_sofia);
BENCHMARK(parse_write_zel);
BENCHMARK(parse_print_sofia);
BENCHMARK(equals_zel);
BENCHMARK(equals_sofia);
BENCHMARK(copy_zel);
BENCHMARK(copy_sofia);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-22s %12s %12s %8s   (offer of %zu bytes)\n", "operation", "zel ns", "sofia-sip ns", "ratio",
                offer().size());
    const struct {
        const char* name;
        const char* ours;
        const char* theirs;
    } pairs[] = {
        {"parse", "parse_zel", "parse_sofia"},
        {"parse + write/print", "parse_write_zel", "parse_print_sofia"},
        {"equals / cmp", "equals_zel", "equals_sofia"},
        {"deep copy / dup", "copy_zel", "copy_sofia"},
    };
    for (const auto& p : pairs) {
        if (!reporter.nanoseconds.count(p.ours) || !reporter.nanoseconds.count(p.theirs)) continue;
        const double a = reporter.nanoseconds[p.ours], b = reporter.nanoseconds[p.theirs];
        std::printf("%-22s %12.0f %12.0f %8.2f\n", p.name, a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
