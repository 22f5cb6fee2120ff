// JSON parsing into a document tree: the whole-text parser (zel::json::parse_value_text), the prefix
// parser of both value forms (zel::json::object and zel::json2::value parse_trimmed) and RapidJSON's
// DOM parse, which is linked into the benchmark only. Two inputs, generated deterministically: a
// web-service response of about 100 KB and a 5 MB array of small objects. Each run builds the tree
// and destroys it. After the runs a table gives each parser's time and the ratio ours / RapidJSON
// (below 1 means ours is faster), and the same for copying and releasing the parsed tree, the part of
// the cost that is allocation.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "zel_json.h"
#include "zel_json2.h"
#include "zel_json_text_parser.h"

namespace {

// A fixed pseudo-random sequence, so every run parses the same bytes.
class sequence {
public:
    uint32_t next(uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state_ >> 33) % bound;
    }

private:
    uint64_t state_ = 0x5EED;
};

const char* const first_names[] = {"Alice", "Bob", "Zoë", "Chloé", "Dmitri", "Hana", "José", "Ngozi", "Søren", "Yuki"};
const char* const cities[] = {"Berlin", "São Paulo", "Zürich", "Kraków", "Osaka", "Lagos", "Montréal", "Reykjavík"};
const char* const words[] = {"call",         "missed",     "voicemail",       "presence",
                             "away",         "busy",       "meeting",         "\\u00e9t\\u00e9",
                             "line\\nbreak", "tab\\there", "quote \\\"q\\\"", "path\\/to"};

// A response of a directory web service: paging data, then user records with nested address,
// tags, numbers of every form, booleans and nulls; about 100 KB.
std::string web_document() {
    sequence r;
    std::string s = "{\"status\":\"ok\",\"request_id\":\"3f1c9a7e-55b2-4c1d-9e0a-7b6d2c4e8f10\",";
    s += "\"paging\":{\"offset\":0,\"limit\":200,\"total\":18234,\"next\":\"https://api.example.com/v2/"
         "users?offset=200\"},";
    s += "\"results\":[";
    for (int i = 0; s.size() < 100 * 1000; ++i) {
        if (i > 0) s += ',';
        const char* name = first_names[r.next(10)];
        s += "{\"id\":" + std::to_string(100000 + i * 7);
        s += ",\"uuid\":\"" + std::to_string(r.next(1000000000)) + "-" + std::to_string(r.next(100000)) + "\"";
        s += ",\"display_name\":\"" + std::string(name) + " " + std::to_string(i) + "\"";
        s += ",\"email\":\"" + std::string(name) + "." + std::to_string(i) + "@example.com\"";
        s += ",\"sip_uri\":\"sip:" + std::to_string(2000 + i) + "@pbx.example.com;transport=tls\"";
        s += ",\"active\":" + std::string(r.next(2) ? "true" : "false");
        s += ",\"score\":" + std::to_string(r.next(100000) / 100.0).substr(0, 6);
        s += ",\"balance\":-" + std::to_string(r.next(1000)) + "." + std::to_string(r.next(100)) + "e2";
        s += ",\"manager\":null";
        s += ",\"address\":{\"street\":\"" + std::to_string(r.next(300)) + " Main Street\",\"city\":\"" +
             cities[r.next(8)] + "\",\"zip\":\"" + std::to_string(10000 + r.next(89999)) +
             "\",\"geo\":{\"lat\":" + std::to_string(r.next(180000) / 1000.0 - 90) +
             ",\"lon\":" + std::to_string(r.next(360000) / 1000.0 - 180) + "}}";
        s += ",\"tags\":[";
        const uint32_t tags = r.next(5);
        for (uint32_t t = 0; t < tags; ++t) {
            if (t > 0) s += ',';
            s += "\"" + std::string(words[r.next(12)]) + "\"";
        }
        s += "],\"last_seen\":\"2026-12-" + std::to_string(10 + r.next(18)) + "T0" + std::to_string(r.next(10)) + ":1" +
             std::to_string(r.next(10)) + ":00Z\"}";
    }
    s += "]}";
    return s;
}

// About 5 MB of small flat objects, as a bulk export or a log shipped as JSON.
std::string small_objects_document() {
    sequence r;
    std::string s = "[";
    for (int i = 0; s.size() < 5 * 1000 * 1000; ++i) {
        if (i > 0) s += ',';
        s += "{\"id\":" + std::to_string(i) + ",\"kind\":\"" + words[r.next(6)] +
             "\",\"ok\":" + (r.next(2) ? "true" : "false") + ",\"ms\":" + std::to_string(r.next(5000)) +
             ",\"ratio\":0." + std::to_string(r.next(1000)) + "}";
    }
    s += "]";
    return s;
}

const std::string& input(int64_t which) {
    static const std::string web = web_document();
    static const std::string small = small_objects_document();
    return which == 0 ? web : small;
}

void set_bytes(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void rapidjson_dom(benchmark::State& state) {
    const std::string& text = input(state.range(0));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(text.data(), text.size());
        if (d.HasParseError()) state.SkipWithError("RapidJSON refused the input");
        benchmark::DoNotOptimize(d);
    }
    set_bytes(state, text);
}

void zel_whole_text(benchmark::State& state) {
    const std::string& text = input(state.range(0));
    const zel::array_const_ref<char> view(text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) {
        zel::json::object value;
        if (!zel::json::parse_value_text(value, view)) state.SkipWithError("whole-text parser refused the input");
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, text);
}

// The prefix parser into either value form.
template <typename Value>
void zel_prefix(benchmark::State& state) {
    const std::string& text = input(state.range(0));
    for (auto _ : state) {
        zel::array_const_ref<char> view(text.data(), static_cast<int32_t>(text.size()));
        Value value;
        if (!value.parse_trimmed(view)) state.SkipWithError("prefix parser refused the input");
        benchmark::DoNotOptimize(value);
    }
    set_bytes(state, text);
}

// No parsing: a deep copy of the parsed tree, then its release. Every key, string and container is
// allocated and released (wiped) as a parse does, so this is the floor of the object form's cost.
void zel_copy_tree(benchmark::State& state) {
    const std::string& text = input(state.range(0));
    zel::json::object parsed;
    if (!zel::json::parse_value_text(parsed,
                                     zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size()))))
        state.SkipWithError("whole-text parser refused the input");
    for (auto _ : state) {
        zel::json::object copy(parsed);
        benchmark::DoNotOptimize(copy);
    }
    set_bytes(state, text);
}

BENCHMARK(rapidjson_dom)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(zel_whole_text)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(zel_copy_tree)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(zel_prefix, zel::json::object)->Name("zel_prefix")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(zel_prefix, zel::json2::value)
    ->Name("zel_prefix_json2")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Console output as usual, and the time per run of every benchmark kept for the comparison table:
// the fastest repetition when the runs are repeated (--benchmark_repetitions), which a machine
// shared with other work disturbs least.
class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedRealTime();
            auto it = microseconds.find(name);
            if (it == microseconds.end() || time < it->second) microseconds[name] = time;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    comparing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-18s %-16s %10s %14s %8s\n", "input", "parser", "ours us", "RapidJSON us", "ratio");
    const char* const inputs[] = {"web 100 KB", "small objects 5 MB"};
    for (int which = 0; which < 2; ++which) {
        const std::string arg = "/" + std::to_string(which);
        if (!reporter.microseconds.count("rapidjson_dom" + arg)) continue;
        const double reference = reporter.microseconds["rapidjson_dom" + arg];
        for (const char* parser : {"zel_whole_text", "zel_prefix", "zel_prefix_json2", "zel_copy_tree"}) {
            if (!reporter.microseconds.count(parser + arg)) continue;
            const double ours = reporter.microseconds[parser + arg];
            std::printf("%-18s %-16s %10.1f %14.1f %8.2f\n", inputs[which], parser, ours, reference, ours / reference);
        }
    }
    benchmark::Shutdown();
    return 0;
}
