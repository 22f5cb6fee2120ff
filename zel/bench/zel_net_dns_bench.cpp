// One 399-byte SRV response (four targets, compressed names, eight A and AAAA records of the targets in the
// additional section, made by dnspython) read into a message and its SRV records with their addresses, beside
// ldns_wire2pkt and the same extraction over ldns's records on the same bytes. A table at the end gives the
// ratio (our time / ldns's; below 1 means ours is faster).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "comparing_reporter.h"
#include "zel_hex.h"
#include "zel_net_dns_answer.h"
#include "zel_net_dns_message.h"

// ldns last: its headers define names of their own that the standard headers above must not see.
#include <ldns/ldns.h>

namespace {

namespace dns = zel::network::dns;

const char response_hex[] =
    "04d28100000100040000000b045f736970045f756470076578616d706c6503636f6d0000210001c00c002100010000012c00"
    "0d001e000a13d80473697034c016c00c002100010000012c000d000a002813c40473697032c016c00c002100010000012c00"
    "0d000a003c13c40473697031c016c00c002100010000012c000d0014000013c40473697033c016c06b000100010000012c00"
    "04c0000201c06b001c00010000012c001020010db8000100000000000000000001c06b001c00010000012c001020010db800"
    "0000000000000000000001c052000100010000012c0004c0000202c052001c00010000012c001020010db800010000000000"
    "0000000002c052001c00010000012c001020010db8000000000000000000000002c084000100010000012c0004c0000203c0"
    "84001c00010000012c001020010db8000000000000000000000003c084001c00010000012c001020010db800010000000000"
    "0000000003c039000100010000012c0004c0000204c039001c00010000012c001020010db8000000000000000000000004";

zel::byte_array response() {
    zel::byte_array out;
    zel::hex::append_decoded(out, response_hex);
    return out;
}

void srv_read_zel(benchmark::State& state) {
    const zel::byte_array bytes = response();
    int32_t addresses = 0;
    for (auto _ : state) {
        const auto m = dns::parse_message(bytes.view());
        if (!m) {
            state.SkipWithError("unreadable");
            break;
        }
        const auto found = dns::extract<dns::srv::record>(*m, "_sip._udp.example.com", "", 0);
        addresses = 0;
        for (const auto& r : found.records) addresses += r.ipv4.size() + r.ipv6.size();
        benchmark::DoNotOptimize(addresses);
    }
    if (addresses != 11) state.SkipWithError("not 11 addresses");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void srv_read_ldns(benchmark::State& state) {
    const zel::byte_array bytes = response();
    ldns_rdf* query = ldns_dname_new_frm_str("_sip._udp.example.com.");
    int32_t addresses = 0;
    for (auto _ : state) {
        ldns_pkt* packet = nullptr;
        if (ldns_wire2pkt(&packet, bytes.data(), static_cast<size_t>(bytes.size())) != LDNS_STATUS_OK) {
            state.SkipWithError("unreadable");
            break;
        }
        const ldns_rr_list* answers = ldns_pkt_answer(packet);
        const ldns_rr_list* additional = ldns_pkt_additional(packet);
        addresses = 0;
        uint32_t sum = 0;
        for (size_t i = 0; i < ldns_rr_list_rr_count(answers); ++i) {
            const ldns_rr* rr = ldns_rr_list_rr(answers, i);
            if (ldns_rr_get_type(rr) != LDNS_RR_TYPE_SRV || ldns_dname_compare(ldns_rr_owner(rr), query) != 0) continue;
            sum += ldns_rdf2native_int16(ldns_rr_rdf(rr, 0)) + ldns_rdf2native_int16(ldns_rr_rdf(rr, 1)) +
                   ldns_rdf2native_int16(ldns_rr_rdf(rr, 2));
            const ldns_rdf* target = ldns_rr_rdf(rr, 3);
            for (size_t j = 0; j < ldns_rr_list_rr_count(additional); ++j) {
                const ldns_rr* a = ldns_rr_list_rr(additional, j);
                const ldns_rr_type t = ldns_rr_get_type(a);
                if ((t == LDNS_RR_TYPE_A || t == LDNS_RR_TYPE_AAAA) &&
                    ldns_dname_compare(ldns_rr_owner(a), target) == 0)
                    ++addresses;
            }
        }
        benchmark::DoNotOptimize(sum);
        ldns_pkt_free(packet);
    }
    ldns_rdf_deep_free(query);
    if (addresses != 11) state.SkipWithError("not 11 addresses");
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

BENCHMARK(srv_read_zel);
BENCHMARK(srv_read_ldns);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    const char* ours = "srv_read_zel";
    const char* theirs = "srv_read_ldns";
    if (reporter.nanoseconds.count(ours) && reporter.nanoseconds.count(theirs)) {
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("\n%-36s %10s %10s %8s\n", "399-byte SRV response", "zel ns", "ldns ns", "ratio");
        std::printf("%-36s %10.0f %10.0f %8.2f\n", "read + SRV records with addresses", a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
