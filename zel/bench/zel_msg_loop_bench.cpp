// The main message loop on the paths every protocol layer takes: scheduling many timers and cancelling
// them all (a transaction layer whose timers mostly never fire), and a chain of handlers each posting the
// next on the loop's own thread. Beside them the same work on libuv (uv_timer_start / uv_timer_stop) and
// libevent (an event_base_once chain), which are linked into this benchmark only. After the runs a table
// gives each pair and the ratio (our time / theirs; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <uv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "zel_msg_loop.h"

namespace {

namespace loop = zel::message_loop;

class noop final : public zel::message {
public:
    void handle() override {}
};

// Delays spread over a minute in a fixed scrambled order, so no timer fires during a run and pushes and
// removals land all over the heap.
std::vector<std::int32_t> scrambled_delays(std::int64_t n) {
    std::vector<std::int32_t> d(static_cast<std::size_t>(n));
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = 1000 + static_cast<std::int32_t>((k * 7919u) % 60000u);
    return d;
}

void finish(benchmark::State& state, std::int64_t items) { state.SetItemsProcessed(state.iterations() * items); }

void timers_cancel_by_id_zel(benchmark::State& state) {
    loop::instance keep;
    const auto delays = scrambled_delays(state.range(0));
    std::vector<zel::message_id> ids(delays.size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < delays.size(); ++k)
            ids[k] =
                loop::post(zel::auto_ptr<zel::message>(new noop), delays[k], zel::message::one_shot, nullptr, nullptr);
        for (zel::message_id id : ids) benchmark::DoNotOptimize(loop::cancel(id));
    }
    finish(state, state.range(0));
}

// Every timer has its own target, as when each transaction owns a message source that its destruction
// cancels.
void timers_cancel_by_target_zel(benchmark::State& state) {
    loop::instance keep;
    const auto delays = scrambled_delays(state.range(0));
    std::vector<char> targets(delays.size());
    for (auto _ : state) {
        for (std::size_t k = 0; k < delays.size(); ++k)
            loop::post(zel::auto_ptr<zel::message>(new noop), delays[k], zel::message::one_shot, &targets[k], nullptr);
        for (const char& t : targets) loop::cancel_all(&t);
    }
    finish(state, state.range(0));
}

void timers_cancel_libuv(benchmark::State& state) {
    uv_loop_t uv;
    uv_loop_init(&uv);
    const auto delays = scrambled_delays(state.range(0));
    std::vector<uv_timer_t> timers(delays.size());
    for (uv_timer_t& t : timers) uv_timer_init(&uv, &t);
    for (auto _ : state) {
        for (std::size_t k = 0; k < delays.size(); ++k)
            uv_timer_start(
                &timers[k], [](uv_timer_t*) {}, static_cast<std::uint64_t>(delays[k]), 0);
        for (uv_timer_t& t : timers) benchmark::DoNotOptimize(uv_timer_stop(&t));
    }
    for (uv_timer_t& t : timers) uv_close(reinterpret_cast<uv_handle_t*>(&t), nullptr);
    uv_run(&uv, UV_RUN_DEFAULT);
    uv_loop_close(&uv);
    finish(state, state.range(0));
}

constexpr std::int64_t chain_length = 100000;

// Each run posts the next until the chain is done.
class chain_link final : public zel::message {
public:
    explicit chain_link(std::int64_t& left) : left_(left) {}
    void handle() override {
        if (--left_ > 0)
            loop::post(zel::auto_ptr<zel::message>(new chain_link(left_)), 0, zel::message::immediate, nullptr,
                       nullptr);
    }

private:
    std::int64_t& left_;
};

void post_chain_zel(benchmark::State& state) {
    loop::instance keep;
    for (auto _ : state) {
        std::int64_t left = chain_length;
        loop::post(zel::auto_ptr<zel::message>(new chain_link(left)), 0, zel::message::immediate, nullptr, nullptr);
        loop::run_until([&] { return left == 0; }, -1);
    }
    finish(state, chain_length);
}

// The same chain while a thousand timers wait, as they always do in a running program.
void post_chain_zel_timers_pending(benchmark::State& state) {
    loop::instance keep;
    const auto delays = scrambled_delays(1000);
    const char owner = 0;
    for (std::int32_t d : delays)
        loop::post(zel::auto_ptr<zel::message>(new noop), d * 60, zel::message::one_shot, &owner, nullptr);
    for (auto _ : state) {
        std::int64_t left = chain_length;
        loop::post(zel::auto_ptr<zel::message>(new chain_link(left)), 0, zel::message::immediate, nullptr, nullptr);
        loop::run_until([&] { return left == 0; }, -1);
    }
    loop::cancel_all(&owner);
    finish(state, chain_length);
}

struct libevent_chain {
    event_base* base;
    std::int64_t left;
    static void link(evutil_socket_t, short, void* arg) {
        auto* c = static_cast<libevent_chain*>(arg);
        if (--c->left > 0) event_base_once(c->base, -1, EV_TIMEOUT, &link, c, nullptr);
    }
};

void post_chain_libevent(benchmark::State& state) {
    event_base* base = event_base_new();
    for (auto _ : state) {
        libevent_chain c{base, chain_length};
        event_base_once(base, -1, EV_TIMEOUT, &libevent_chain::link, &c, nullptr);
        event_base_dispatch(base);
    }
    event_base_free(base);
    finish(state, chain_length);
}

BENCHMARK(timers_cancel_by_id_zel)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(timers_cancel_by_target_zel)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(timers_cancel_libuv)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMicrosecond);
BENCHMARK(post_chain_zel)->Unit(benchmark::kMillisecond);
BENCHMARK(post_chain_zel_timers_pending)->Unit(benchmark::kMillisecond);
BENCHMARK(post_chain_libevent)->Unit(benchmark::kMillisecond);

// Console output as usual, and the time per item of every run kept for the comparison table (the median
// when the runs are repeated).
class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns_per_item;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && it->second > 0) ns_per_item[run.run_name.str()] = 1e9 / it->second;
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
    struct pair {
        const char* label;
        std::string ours, theirs;
    };
    std::vector<pair> pairs;
    for (const char* n : {"1000", "10000", "40000"}) {
        pairs.push_back({"schedule+cancel by id", std::string("timers_cancel_by_id_zel/") + n,
                         std::string("timers_cancel_libuv/") + n});
        pairs.push_back({"schedule+cancel by target", std::string("timers_cancel_by_target_zel/") + n,
                         std::string("timers_cancel_libuv/") + n});
    }
    pairs.push_back({"post chain on loop thread", "post_chain_zel", "post_chain_libevent"});
    pairs.push_back({"post chain, timers pending", "post_chain_zel_timers_pending", "post_chain_libevent"});
    std::printf("\n%-28s %7s %12s %14s %8s\n", "operation", "timers", "zel ns/item", "theirs ns/item", "ratio");
    for (const pair& p : pairs) {
        if (!reporter.ns_per_item.count(p.ours) || !reporter.ns_per_item.count(p.theirs)) continue;
        const double a = reporter.ns_per_item[p.ours], b = reporter.ns_per_item[p.theirs];
        const std::size_t slash = p.ours.find('/');
        const std::string n = slash == std::string::npos ? "-" : p.ours.substr(slash + 1);
        std::printf("%-28s %7s %12.1f %14.1f %8.2f\n", p.label, n.c_str(), a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
