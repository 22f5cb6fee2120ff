// The formatter on the paths that log statements take most: integers, texts and doubles.
#include <benchmark/benchmark.h>

#include "zel_format.h"

namespace {

void BM_FormatIntegersAndText(benchmark::State& state) {
    zel::string out;
    int64_t n = 0;
    for (auto _ : state) {
        out.clear();
        zel::format::format(out, "call %{} from %{} code %{08X} (%{+d})", n, "sip:alice@example.com", n * 31, -n);
        benchmark::DoNotOptimize(out.data());
        ++n;
    }
}
BENCHMARK(BM_FormatIntegersAndText);

void BM_ShortestDouble(benchmark::State& state) {
    zel::string out;
    const double values[] = {0.1, 123.456, 1.0 / 3, 6.02214076e23, 1.602176634e-19, 2.2250738585072014e-308};
    size_t i = 0;
    for (auto _ : state) {
        out.clear();
        zel::format::append_double(out, values[i++ % 6], "");
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ShortestDouble);

void BM_FixedDouble(benchmark::State& state) {
    zel::string out;
    double v = 0.25;
    for (auto _ : state) {
        out.clear();
        zel::format::append_double(out, v, ".3f");
        benchmark::DoNotOptimize(out.data());
        v += 1.75;
    }
}
BENCHMARK(BM_FixedDouble);

}  // namespace

BENCHMARK_MAIN();
