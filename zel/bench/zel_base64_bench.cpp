// Base64 decoding of the encodings of 64 bytes and of 1 MiB, beside OpenSSL's EVP_DecodeBlock on the same
// text. After the runs a table gives each pair and the ratio (our time / OpenSSL's; below 1 means ours is
// faster).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comparing_reporter.h"
#include "zel_base_n.h"

namespace {

// The encoding of n pseudo-random bytes.
zel::string encoded_text(int64_t n) {
    zel::byte_array bytes;
    bytes.resize(static_cast<int32_t>(n));
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 24);
    }
    zel::string text;
    zel::base64::append_encoded(text, bytes, 0);
    return text;
}

void finish(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

void base64_decode_zel(benchmark::State& state) {
    const zel::string text = encoded_text(state.range(0));
    zel::byte_array out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(zel::base64::append_decoded(out, text, 0));
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void base64_decode_openssl(benchmark::State& state) {
    const zel::string text = encoded_text(state.range(0));
    std::vector<unsigned char> out(static_cast<size_t>(text.size()) / 4 * 3 + 3);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), in, text.size()));
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

BENCHMARK(base64_decode_zel)->Arg(64)->Arg(1 << 20);
BENCHMARK(base64_decode_openssl)->Arg(64)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-16s %8s %12s %12s %8s\n", "decoded bytes", "", "zel ns", "OpenSSL ns", "ratio");
    for (const char* size : {"64", "1048576"}) {
        const std::string ours = std::string("base64_decode_zel/") + size;
        const std::string theirs = std::string("base64_decode_openssl/") + size;
        if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) continue;
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("%-16s %8s %12.0f %12.0f %8.2f\n", size, "", a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
