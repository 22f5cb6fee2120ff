// Reading PIDF documents of growing size: 1,000, 10,000 and 100,000 tuples, each followed by a
// note, so every list reader walks children of other names. The cost per tuple must stay flat.

#include <benchmark/benchmark.h>

#include <string>

#include "zel_presence.h"
#include "zel_xml_tree_builder.h"

namespace {

zel::xml::tree document_tree(int tuples) {
    std::string text =
        "<presence xmlns='urn:ietf:params:xml:ns:pidf' xmlns:dm='urn:ietf:params:xml:ns:pidf:data-model' "
        "entity='pres:someone@example.com'>";
    for (int i = 0; i < tuples; ++i) {
        text += "<tuple id='t" + std::to_string(i) +
                "'><status><basic>open</basic></status><contact priority='0.5'>sip:a@example.com</contact>"
                "<timestamp>2024-05-01T08:30:00Z</timestamp></tuple><note>n" +
                std::to_string(i) + "</note>";
    }
    text += "<dm:person id='p'/></presence>";
    zel::xml::tree t;
    zel::xml::tree_builder::parse(t, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return t;
}

void read_document(benchmark::State& state) {
    const int tuples = static_cast<int>(state.range(0));
    const zel::xml::tree source = document_tree(tuples);
    for (auto _ : state) {
        state.PauseTiming();
        zel::auto_ptr<zel::xml::tree> copy(new zel::xml::tree(source));
        zel::presence::document d;
        state.ResumeTiming();
        const bool ok = d.read(std::move(copy));
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        if (!ok || d.tuples.size() != tuples) state.SkipWithError("read failed");
        {
            zel::presence::document gone;
            gone.swap(d);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * tuples);
    state.counters["per_tuple"] = benchmark::Counter(static_cast<double>(state.iterations()) * tuples,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(read_document)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
