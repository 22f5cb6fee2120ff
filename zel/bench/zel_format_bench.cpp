// The formatter on the paths that log statements take most: integers, texts and doubles; and the
// number texts of doubles, floats and integers beside std::to_chars and {fmt} (linked into the
// benchmark only). After the runs a table gives each case with the ratio of our time per number
// to each reference's (below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// ---- number texts beside the references

constexpr size_t value_count = 1024;

template <typename T, typename Bits>
std::vector<T> random_finite(uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<T> values;
    while (values.size() < value_count) {
        const Bits bits = static_cast<Bits>(random());
        T v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    return values;
}

// Doubles of every magnitude (random bit patterns), and the short values of everyday use
// (amounts, rates, durations: up to six significant digits).
const std::vector<double> doubles = random_finite<double, uint64_t>(1);
const std::vector<float> floats = random_finite<float, uint32_t>(2);
const std::vector<double> short_doubles = [] {
    std::mt19937_64 random(3);
    std::vector<double> values;
    for (size_t i = 0; i < value_count; ++i)
        values.push_back(static_cast<double>(random() % 1000000) / static_cast<double>(1 + random() % 1000));
    return values;
}();
const std::vector<int64_t> integers = [] {
    std::mt19937_64 random(4);
    std::vector<int64_t> values;
    for (size_t i = 0; i < value_count; ++i) values.push_back(static_cast<int64_t>(random()) >> (random() % 63));
    return values;
}();

template <typename T>
void ours(benchmark::State& state, const std::vector<T>& values, const char* spec) {
    zel::string out;
    size_t i = 0;
    for (auto _ : state) {
        out.clear();
        const T v = values[i++ % value_count];
        if constexpr (std::is_same_v<T, double>) {
            zel::format::append_double(out, v, spec);
        } else if constexpr (std::is_same_v<T, float>) {
            zel::format::append_float(out, v, spec);
        } else {
            zel::format::append_integer(out, zel::format::detail::magnitude_of(v), v < 0, 8, spec);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

template <typename T>
void ours_through_pattern(benchmark::State& state, const std::vector<T>& values, const char* pattern) {
    zel::string out;
    size_t i = 0;
    for (auto _ : state) {
        out.clear();
        zel::format::format(out, pattern, values[i++ % value_count]);
        benchmark::DoNotOptimize(out.data());
    }
}

// A reference writing each value into a buffer of its own.
template <typename T, typename Write>
void reference(benchmark::State& state, const std::vector<T>& values, Write write) {
    char buffer[400];
    size_t i = 0;
    for (auto _ : state) {
        char* end = write(buffer, buffer + sizeof buffer, values[i++ % value_count]);
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(buffer);
    }
}

// precision: -1 for the shortest form.
template <typename T>
void to_chars(benchmark::State& state, const std::vector<T>& values, int precision) {
    reference(state, values, [precision](char* first, char* last, T v) {
        if constexpr (std::is_integral_v<T>) {
            (void)precision;  // integers have no precision
            return std::to_chars(first, last, v).ptr;
        } else {
            return precision < 0 ? std::to_chars(first, last, v).ptr
                                 : std::to_chars(first, last, v, std::chars_format::fixed, precision).ptr;
        }
    });
}

template <typename T>
void with_fmt(benchmark::State& state, const std::vector<T>& values, int precision) {
    reference(state, values, [precision](char* first, char*, T v) {
        if constexpr (std::is_integral_v<T>) {
            (void)precision;  // integers have no precision
            return fmt::format_to(first, "{}", v);
        } else {
            return precision < 0 ? fmt::format_to(first, "{}", v) : fmt::format_to(first, "{:.{}f}", v, precision);
        }
    });
}

struct number_case {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*pattern)(benchmark::State&);
    void (*to_chars)(benchmark::State&);
    void (*fmt)(benchmark::State&);
};

const number_case number_cases[] = {
    {"double shortest (any)", [](benchmark::State& s) { ours(s, doubles, ""); },
     [](benchmark::State& s) { ours_through_pattern(s, doubles, "%{}"); },
     [](benchmark::State& s) { to_chars(s, doubles, -1); }, [](benchmark::State& s) { with_fmt(s, doubles, -1); }},
    {"double shortest (short)", [](benchmark::State& s) { ours(s, short_doubles, ""); },
     [](benchmark::State& s) { ours_through_pattern(s, short_doubles, "%{}"); },
     [](benchmark::State& s) { to_chars(s, short_doubles, -1); },
     [](benchmark::State& s) { with_fmt(s, short_doubles, -1); }},
    {"float shortest (any)", [](benchmark::State& s) { ours(s, floats, ""); },
     [](benchmark::State& s) { ours_through_pattern(s, floats, "%{}"); },
     [](benchmark::State& s) { to_chars(s, floats, -1); }, [](benchmark::State& s) { with_fmt(s, floats, -1); }},
    {"double fixed .3 (short)", [](benchmark::State& s) { ours(s, short_doubles, ".3f"); },
     [](benchmark::State& s) { ours_through_pattern(s, short_doubles, "%{.3f}"); },
     [](benchmark::State& s) { to_chars(s, short_doubles, 3); },
     [](benchmark::State& s) { with_fmt(s, short_doubles, 3); }},
    {"int64", [](benchmark::State& s) { ours(s, integers, ""); },
     [](benchmark::State& s) { ours_through_pattern(s, integers, "%{}"); },
     [](benchmark::State& s) { to_chars(s, integers, -1); }, [](benchmark::State& s) { with_fmt(s, integers, -1); }},
};

// Console output as usual, and the time per iteration of every run kept for the table: the
// fastest of the repetitions (--benchmark_repetitions), the figure least disturbed by other
// work on the machine.
class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const double ns = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                              benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, added] = nanoseconds.emplace(run.run_name.str(), ns);
            if (!added && ns < it->second) it->second = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const number_case& c : number_cases) {
        benchmark::RegisterBenchmark((std::string(c.name) + "/zel").c_str(), c.ours);
        benchmark::RegisterBenchmark((std::string(c.name) + "/zel %{}").c_str(), c.pattern);
        benchmark::RegisterBenchmark((std::string(c.name) + "/to_chars").c_str(), c.to_chars);
        benchmark::RegisterBenchmark((std::string(c.name) + "/fmt").c_str(), c.fmt);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    comparing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-26s %9s %9s %9s %9s %10s %10s\n", "number text (ns)", "zel", "zel %{}", "to_chars", "fmt",
                "zel/to_ch", "zel/fmt");
    for (const number_case& c : number_cases) {
        auto& t = reporter.nanoseconds;
        const std::string n(c.name);
        if (!t.count(n + "/zel") || !t.count(n + "/to_chars") || !t.count(n + "/fmt")) continue;
        std::printf("%-26s %9.1f %9.1f %9.1f %9.1f %10.2f %10.2f\n", c.name, t[n + "/zel"], t[n + "/zel %{}"],
                    t[n + "/to_chars"], t[n + "/fmt"], t[n + "/zel"] / t[n + "/to_chars"],
                    t[n + "/zel"] / t[n + "/fmt"]);
    }
    benchmark::Shutdown();
    return 0;
}
