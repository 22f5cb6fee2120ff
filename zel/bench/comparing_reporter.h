#pragma once
// Google Benchmark's console output that also keeps, for each benchmark, its real time per iteration and its
// bytes and items per second (the median when runs are repeated), for the comparison tables the benchmarks print
// last.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zel_bench {

class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;       // real time per iteration
    std::map<std::string, double> bytes_per_second;  // of the benchmarks that count the bytes they process
    std::map<std::string, double> items_per_second;  // of the benchmarks that count the items they process

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.str();
            nanoseconds[name] = run.GetAdjustedRealTime() * nanoseconds_per(run.time_unit);
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) bytes_per_second[name] = bytes->second;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) items_per_second[name] = items->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    static double nanoseconds_per(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
};

// Reads Google Benchmark's options from the command line and runs the selected benchmarks through the
// reporter; false (nothing run) when an argument is not understood.
inline bool run_benchmarks(int argc, char** argv, comparing_reporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

}  // namespace zel_bench
