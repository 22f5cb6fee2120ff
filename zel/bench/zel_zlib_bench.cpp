// Decompression with inflate_all into a growing array (from empty, and reserved from a size hint)
// beside zlib's own uncompress into a buffer allocated beforehand. After the runs a table gives the
// time per decompression of each and the ratio ours / zlib (1 means level).

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zel_array.h"
#include "zel_zlib.h"

namespace {

// JSON records (compressing about 1:7), log lines (about 1:20) and bytes that barely compress.
std::vector<unsigned char> sample(const std::string& kind, int64_t size) {
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(size));
    uint64_t state = 0x9E3779B97F4A7C15u;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    };
    while (static_cast<int64_t>(out.size()) < size) {
        if (kind == "text") {
            const std::string line = "{\"id\":" + std::to_string(next() % 100000) + ",\"name\":\"user" +
                                     std::to_string(next() % 977) + "\",\"state\":\"" +
                                     (next() % 3 == 0 ? "online" : "away") + "\"}\n";
            out.insert(out.end(), line.begin(), line.end());
        } else if (kind == "logs") {
            const std::string line = "2026-12-18 02:40:" + std::to_string(10 + out.size() / 4096 % 50) +
                                     " INFO registration refreshed for account " + std::to_string(next() % 8) +
                                     ", expires in 3600 s\n";
            out.insert(out.end(), line.begin(), line.end());
        } else {
            out.push_back(static_cast<unsigned char>(next() % 64 + (next() % 4 == 0 ? 0 : 32)));
        }
    }
    out.resize(static_cast<size_t>(size));
    return out;
}

struct data_set {
    std::vector<unsigned char> plain;
    std::vector<unsigned char> compressed;
};

const data_set& data_of(const std::string& kind, int64_t size) {
    static std::map<std::pair<std::string, int64_t>, data_set> cache;
    data_set& d = cache[{kind, size}];
    if (d.plain.empty()) {
        d.plain = sample(kind, size);
        uLongf n = compressBound(static_cast<uLong>(d.plain.size()));
        d.compressed.resize(n);
        compress2(d.compressed.data(), &n, d.plain.data(), static_cast<uLong>(d.plain.size()), 6);
        d.compressed.resize(n);
    }
    return d;
}

void finish(benchmark::State& state, const data_set& d) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.plain.size()));
}

// One decompression into a fresh array; true when it finished with the original bytes' size.
template <bool Reserve>
bool inflate_once(const data_set& d, zel::byte_array& out) {
    zel::zlib::inflate_stream inflater;
    if (Reserve) out.reserve(static_cast<int32_t>(d.plain.size()));
    zel::array_const_ref<unsigned char> in(d.compressed.data(), static_cast<int32_t>(d.compressed.size()));
    return inflater.inflate_all(out, in, 1 << 30) == zel::zlib::inflate_stream::finished &&
           out.size() == static_cast<int32_t>(d.plain.size());
}

template <bool Reserve>
void inflate_zel(benchmark::State& state, const std::string& kind) {
    const data_set& d = data_of(kind, state.range(0));
    zel::byte_array check;
    if (!inflate_once<Reserve>(d, check) || std::memcmp(check.data(), d.plain.data(), d.plain.size()) != 0) {
        state.SkipWithError("inflate_all gave other bytes");
        return;
    }
    for (auto _ : state) {
        zel::byte_array out;
        if (!inflate_once<Reserve>(d, out)) state.SkipWithError("inflate_all failed");
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, d);
}

void uncompress_zlib(benchmark::State& state, const std::string& kind) {
    const data_set& d = data_of(kind, state.range(0));
    std::vector<unsigned char> out(d.plain.size());
    for (auto _ : state) {
        uLongf n = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &n, d.compressed.data(), static_cast<uLong>(d.compressed.size())) != Z_OK ||
            n != d.plain.size())
            state.SkipWithError("uncompress failed");
        benchmark::DoNotOptimize(out.data());
    }
    finish(state, d);
}

void register_all() {
    for (const char* kind : {"text", "logs", "bytes"}) {
        const std::string k(kind);
        benchmark::RegisterBenchmark(("inflate_all/" + k).c_str(), inflate_zel<false>, k)
            ->Arg(16 << 10)
            ->Arg(1 << 20)
            ->Arg(16 << 20);
        benchmark::RegisterBenchmark(("inflate_all_reserved/" + k).c_str(), inflate_zel<true>, k)
            ->Arg(16 << 10)
            ->Arg(1 << 20)
            ->Arg(16 << 20);
        benchmark::RegisterBenchmark(("uncompress/" + k).c_str(), uncompress_zlib, k)
            ->Arg(16 << 10)
            ->Arg(1 << 20)
            ->Arg(16 << 20);
    }
}

// Console output as usual, and the CPU time of every run kept for the comparison table (the median when
// the runs are repeated).
class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            seconds[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    comparing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-6s %9s %14s %14s %14s %8s %8s\n", "data", "bytes", "uncompress", "inflate_all", "reserved",
                "ratio", "ratio r");
    for (const char* kind : {"text", "logs", "bytes"}) {
        for (const char* size : {"16384", "1048576", "16777216"}) {
            const std::string tail = std::string("/") + kind + "/" + size;
            const std::string theirs = "uncompress" + tail, ours = "inflate_all" + tail,
                              reserved = "inflate_all_reserved" + tail;
            if (!reporter.seconds.count(theirs) || !reporter.seconds.count(ours) || !reporter.seconds.count(reserved))
                continue;
            const double t = reporter.seconds[theirs], o = reporter.seconds[ours], r = reporter.seconds[reserved];
            std::printf("%-6s %9s %14.0f %14.0f %14.0f %8.2f %8.2f\n", kind, size, t, o, r, o / t, r / t);
        }
    }
    benchmark::Shutdown();
    return 0;
}
