// The STUN Binding request of an ICE connectivity check (88 bytes: USERNAME, PRIORITY, ICE-CONTROLLING,
// USE-CANDIDATE, MESSAGE-INTEGRITY, FINGERPRINT), encoded and then decoded with both checks, beside libre's
// stun_msg_encode and stun_msg_decode + stun_msg_chk_fingerprint + stun_msg_chk_mi on the same message. The
// encoder signs with a key state prepared once, as the ICE checks of a session do. A table at the end gives
// each pair and the ratio (our time / libre's; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <re.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comparing_reporter.h"
#include "zel_net_stun.h"

namespace {

namespace stun = zel::network::stun;

const char username[] = "abcd:efg";  // 8 bytes: no padding, 88 bytes in all
const char password[] = "0123456789abcdefghijkl";
const uint32_t priority = 1853817343;
const uint64_t tie_breaker = 0x0102030405060708ull;
const uint8_t transaction_id[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

stun::message request() {
    stun::message m;
    std::memcpy(m.transaction_id.data(), transaction_id, 12);
    zel::byte_array& a = m.attributes;
    stun::set_attribute(a, stun::attribute_type::username,
                        [&](stun::attribute_slot s) { stun::write_bytes(a, s, zel::array_const_ref<char>(username)); });
    stun::set_attribute(a, stun::attribute_type::priority,
                        [&](stun::attribute_slot s) { stun::write_uint32(a, s, priority); });
    stun::set_attribute(a, stun::attribute_type::ice_controlling,
                        [&](stun::attribute_slot s) { stun::write_uint64(a, s, tie_breaker); });
    stun::set_attribute(a, stun::attribute_type::use_candidate, [](stun::attribute_slot) {});
    return m;
}

zel::byte_array encoded() {
    zel::byte_array out;
    stun::message::serialize_short_term(request(), out, password, true);
    return out;
}

void stun_encode_zel(benchmark::State& state) {
    const stun::message m = request();
    stun::key_state key(reinterpret_cast<const unsigned char*>(password), sizeof password - 1);
    zel::byte_array out;
    out.reserve(128);
    for (auto _ : state) {
        out.clear();
        stun::message::serialize(m, &key, true, out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out.size() != 88) state.SkipWithError("not 88 bytes");
}

void stun_decode_zel(benchmark::State& state) {
    const zel::byte_array datagram = encoded();
    stun::message m;
    zel::byte_array input;
    for (auto _ : state) {
        const bool ok = stun::message::parse(m, input, datagram.data(), datagram.size()) &&
                        stun::message::check_integrity_short_term(m, input, password) == stun::integrity_check::matches;
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(m.attributes.data());
    }
}

void stun_encode_libre(benchmark::State& state) {
    mbuf* mb = mbuf_alloc(128);
    for (auto _ : state) {
        mbuf_rewind(mb);
        const uint8_t use_candidate = 0;
        const int err = stun_msg_encode(mb, STUN_METHOD_BINDING, STUN_CLASS_REQUEST, transaction_id, nullptr,
                                        reinterpret_cast<const uint8_t*>(password), sizeof password - 1, true, 0, 4,
                                        STUN_ATTR_USERNAME, username, STUN_ATTR_PRIORITY, &priority,
                                        STUN_ATTR_CONTROLLING, &tie_breaker, STUN_ATTR_USE_CAND, &use_candidate);
        if (err != 0) state.SkipWithError("stun_msg_encode failed");
        benchmark::DoNotOptimize(mb->buf);
    }
    if (mb->end != 88) state.SkipWithError("not 88 bytes");
    mem_deref(mb);
}

void stun_decode_libre(benchmark::State& state) {
    const zel::byte_array datagram = encoded();
    mbuf* mb = mbuf_alloc(128);
    mbuf_write_mem(mb, datagram.data(), static_cast<size_t>(datagram.size()));
    for (auto _ : state) {
        mb->pos = 0;
        stun_msg* msg = nullptr;
        const bool ok = stun_msg_decode(&msg, mb, nullptr) == 0 && stun_msg_chk_fingerprint(msg) == 0 &&
                        stun_msg_chk_mi(msg, reinterpret_cast<const uint8_t*>(password), sizeof password - 1) == 0;
        if (!ok) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(msg);
        mem_deref(msg);
    }
    mem_deref(mb);
}

BENCHMARK(stun_encode_zel);
BENCHMARK(stun_encode_libre);
BENCHMARK(stun_decode_zel);
BENCHMARK(stun_decode_libre);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-28s %12s %12s %8s\n", "88-byte Binding request", "zel ns", "libre ns", "ratio");
    for (const char* step : {"encode", "decode"}) {
        const std::string ours = std::string("stun_") + step + "_zel";
        const std::string theirs = std::string("stun_") + step + "_libre";
        if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) continue;
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("%-28s %12.0f %12.0f %8.2f\n", step, a, b, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
