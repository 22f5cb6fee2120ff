// The SIP message layer on a 750-byte INVITE: parsing it into the full tree (every URI, name-addr value and
// Via read) and writing the tree back, beside the parsers of sofia-sip, osip2 and libre on the same bytes.
// Goals: parse faster than sofia-sip, and write faster than we parse.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "comparing_reporter.h"
#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"

extern "C" {
#include <osipparser2/osip_parser.h>
#include <re.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
}

namespace {

using namespace zel::network::sip::layer::message;

const std::string& invite() {
    static const std::string text = [] {
        std::string path = "/work/shared/testdata";
        if (const char* dir = std::getenv("ZEL_TESTDATA_DIR")) path = dir;
        std::ifstream in(path + "/sip/bench-invite.sip", std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }();
    return text;
}

bool have_message(benchmark::State& state) {
    if (!invite().empty()) return true;
    state.SkipWithError("bench-invite.sip not found (set ZEL_TESTDATA_DIR)");
    return false;
}

void parse_zel(benchmark::State& state) {
    if (!have_message(state)) return;
    const std::string& text = invite();
    parser p(parser::mode::datagram);
    parser::queue q;
    for (auto _ : state) {
        p.reset();
        p.feed(q, text.data(), static_cast<int32_t>(text.size()));
        zel::auto_ptr<parser::entry> e = q.pop_front();
        benchmark::DoNotOptimize(e->message.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_zel);

void write_zel(benchmark::State& state) {
    if (!have_message(state)) return;
    const std::string& text = invite();
    parser p(parser::mode::datagram);
    parser::queue q;
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    zel::auto_ptr<parser::entry> e = q.pop_front();
    // A tree that is sent carries no Content-Length node: the writer computes it.
    e->message->nodes[0]->nodes.remove_named("Content-Length");
    zel::string out;
    for (auto _ : state) {
        out.clear();
        serialize(out, *e->message, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(write_zel);

void parse_sofia_sip(benchmark::State& state) {
    if (!have_message(state)) return;
    const std::string& text = invite();
    for (auto _ : state) {
        msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), static_cast<ssize_t>(text.size()));
        sip_t* sip = sip_object(msg);
        benchmark::DoNotOptimize(sip);
        msg_destroy(msg);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_sofia_sip);

void parse_osip2(benchmark::State& state) {
    if (!have_message(state)) return;
    const std::string& text = invite();
    parser_init();
    for (auto _ : state) {
        osip_message_t* sip = nullptr;
        osip_message_init(&sip);
        const int result = osip_message_parse(sip, text.data(), text.size());
        benchmark::DoNotOptimize(result);
        osip_message_free(sip);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_osip2);

void parse_libre(benchmark::State& state) {
    if (!have_message(state)) return;
    const std::string& text = invite();
    struct mbuf* mb = mbuf_alloc(text.size());
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        mbuf_set_pos(mb, 0);
        struct sip_msg* msg = nullptr;
        const int result = sip_msg_decode(&msg, mb);
        benchmark::DoNotOptimize(result);
        mem_deref(msg);
    }
    mem_deref(mb);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parse_libre);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    auto& ns = reporter.nanoseconds;
    if (ns.count("parse_zel") != 0) {
        std::printf("\n%-28s %10s %16s\n", "operation", "ns/message", "ratio to ours");
        const char* rows[][2] = {{"zel parse", "parse_zel"},
                                 {"zel write", "write_zel"},
                                 {"sofia-sip msg_make+sip_object", "parse_sofia_sip"},
                                 {"osip2 osip_message_parse", "parse_osip2"},
                                 {"libre sip_msg_decode", "parse_libre"}};
        for (const auto& row : rows) {
            if (ns.count(row[1]) == 0) continue;
            std::printf("%-28s %10.0f %16.2f\n", row[0], ns[row[1]], ns[row[1]] / ns["parse_zel"]);
        }
        if (ns.count("parse_sofia_sip") != 0) {
            std::printf("\nparse faster than sofia-sip: %s (%.2fx)\n",
                        ns["parse_zel"] < ns["parse_sofia_sip"] ? "yes" : "no",
                        ns["parse_sofia_sip"] / ns["parse_zel"]);
        }
        if (ns.count("write_zel") != 0) {
            std::printf("write faster than parse: %s (%.2fx)\n", ns["write_zel"] < ns["parse_zel"] ? "yes" : "no",
                        ns["parse_zel"] / ns["write_zel"]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
