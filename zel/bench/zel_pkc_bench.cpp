// Public-key operations beside the same work done by OpenSSL's libcrypto on this machine: RSA-2048 PKCS #1 v1.5
// verification and blinded signing with SHA-256, and the 2048-bit MODP exponentiation with a 512-bit exponent
// (ours: dh::power<2048>; OpenSSL: BN_mod_exp_mont_consttime). After the runs a table gives each pair and the
// ratio of times (ours / OpenSSL; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "zel_cpu_features.h"
#include "zel_math_montgomery.h"
#include "zel_public_key_cryptography_dh.h"
#include "zel_public_key_cryptography_private_key_info.h"
#include "zel_public_key_cryptography_rsa_signature.h"

namespace {

#include "../tests/data/rsa_openssl_vectors.inc"

std::vector<unsigned char> from_hex(const char* hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
        unsigned value = 0;
        std::sscanf(hex + i, "%2x", &value);
        out.push_back(static_cast<unsigned char>(value));
    }
    return out;
}

const std::vector<unsigned char>& key_der() {
    static const std::vector<unsigned char> der = from_hex(openssl_keys[0].pkcs8);
    return der;
}

const zel::public_key_cryptography::private_key& zel_key() {
    static const zel::public_key_cryptography::private_key key = [] {
        zel::asn1::bytes_view view(key_der().data(), static_cast<int32_t>(key_der().size())), content;
        zel::public_key_cryptography::private_key_info info;
        zel::public_key_cryptography::private_key k;
        if (!zel::asn1::consume_element(zel::asn1::tag_sequence, view, content) || !info.read(content) ||
            !k.read_private_key_info(info))
            std::abort();
        return k;
    }();
    return key;
}

EVP_PKEY* openssl_key() {
    static EVP_PKEY* key = [] {
        const unsigned char* p = key_der().data();
        return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_der().size()));
    }();
    return key;
}

const unsigned char digest[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const zel::array_const_ref<unsigned char> digest_view(digest, 32);

void rsa2048_sign_zel(benchmark::State& state) {
    for (auto _ : state) {
        auto sig = zel::public_key_cryptography::rsa::sign_digest(digest_view, zel_key(), 6);
        benchmark::DoNotOptimize(sig);
    }
}

EVP_PKEY_CTX* openssl_context(bool sign) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(openssl_key(), nullptr);
    if (sign ? EVP_PKEY_sign_init(ctx) : EVP_PKEY_verify_init(ctx)) {
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    }
    return ctx;
}

void rsa2048_sign_openssl(benchmark::State& state) {
    EVP_PKEY_CTX* ctx = openssl_context(true);
    unsigned char sig[256];
    for (auto _ : state) {
        size_t n = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &n, digest, sizeof digest);
        benchmark::DoNotOptimize(sig);
    }
    EVP_PKEY_CTX_free(ctx);
}

void rsa2048_verify_zel(benchmark::State& state) {
    const auto sig = zel::public_key_cryptography::rsa::sign_digest(digest_view, zel_key(), 6);
    const zel::public_key_cryptography::public_key& key = zel_key();
    for (auto _ : state) {
        auto result = zel::public_key_cryptography::rsa::verify_digest(sig.view(), digest_view, key, 6);
        if (result != zel::public_key_cryptography::rsa::verify_result::valid) state.SkipWithError("not valid");
        benchmark::DoNotOptimize(result);
    }
}

void rsa2048_verify_openssl(benchmark::State& state) {
    const auto sig = zel::public_key_cryptography::rsa::sign_digest(digest_view, zel_key(), 6);
    EVP_PKEY_CTX* ctx = openssl_context(false);
    for (auto _ : state) {
        int ok = EVP_PKEY_verify(ctx, sig.data(), static_cast<size_t>(sig.size()), digest, sizeof digest);
        if (ok != 1) state.SkipWithError("not valid");
        benchmark::DoNotOptimize(ok);
    }
    EVP_PKEY_CTX_free(ctx);
}

// The RFC 3526 2048-bit prime as 32-bit words, most significant first, with a zero word above; base 2 in the
// same width; a 512-bit exponent.
struct dh_operands {
    std::vector<uint32_t> modulus, exponent;
    BIGNUM* p = BN_new();
    BIGNUM* e = BN_new();
    dh_operands() {
        BN_get_rfc3526_prime_2048(p);
        std::vector<unsigned char> bytes(256);
        BN_bn2binpad(p, bytes.data(), 256);
        modulus.assign(65, 0);
        for (int i = 0; i < 64; ++i)
            modulus[static_cast<size_t>(i) + 1] = static_cast<uint32_t>(bytes[4 * i] << 24 | bytes[4 * i + 1] << 16 |
                                                                        bytes[4 * i + 2] << 8 | bytes[4 * i + 3]);
        exponent.resize(16);
        for (int i = 0; i < 16; ++i) exponent[static_cast<size_t>(i)] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
        std::vector<unsigned char> e_bytes(64);
        for (int i = 0; i < 16; ++i)
            for (int b = 0; b < 4; ++b)
                e_bytes[static_cast<size_t>(4 * i + b)] =
                    static_cast<unsigned char>(exponent[static_cast<size_t>(i)] >> (24 - 8 * b));
        BN_bin2bn(e_bytes.data(), 64, e);
    }
};

const dh_operands& dh() {
    static const dh_operands operands;
    return operands;
}

void dh2048_power_zel(benchmark::State& state) {
    std::vector<uint32_t> base(65, 0);
    for (auto _ : state) {
        std::fill(base.begin(), base.end(), 0u);
        base.back() = 2;
        zel::public_key_cryptography::dh::power<2048>(zel::array_const_ref<uint32_t>(dh().modulus.data(), 65),
                                                      zel::array_ref<uint32_t>(base.data(), 65),
                                                      zel::array_const_ref<uint32_t>(dh().exponent.data(), 16));
        benchmark::DoNotOptimize(base);
    }
}

void dh2048_power_openssl(benchmark::State& state) {
    BN_CTX* ctx = BN_CTX_new();
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    BN_MONT_CTX_set(mont, dh().p, ctx);
    BIGNUM* g = BN_new();
    BIGNUM* r = BN_new();
    BN_set_word(g, 2);
    for (auto _ : state) {
        BN_mod_exp_mont_consttime(r, g, dh().e, dh().p, ctx, mont);
        benchmark::DoNotOptimize(r);
    }
    BN_free(r);
    BN_free(g);
    BN_MONT_CTX_free(mont);
    BN_CTX_free(ctx);
}

// One Montgomery multiplication and one squaring at the widths of RSA-2048 (32 limbs) and its CRT halves (16),
// with the portable kernels (second argument 0) and the MULX/ADX ones where the processor has them (1).
void montgomery_operands(zel::math::montgomery& engine, zel::math::montgomery::limb* a, zel::math::montgomery::limb* b,
                         const benchmark::State& state) {
    const auto limbs = static_cast<int32_t>(state.range(0));
    unsigned char modulus[8 * 64];
    std::fill(modulus, modulus + 8 * limbs, 0xA5);
    modulus[0] = 0xC7;
    zel::cpu::restrict_features(state.range(1) != 0 ? ~0u : ~static_cast<unsigned>(zel::cpu::mulx_adx));
    engine.set_modulus(zel::array_const_ref<unsigned char>(modulus, 8 * limbs), false);
    zel::cpu::restrict_features(~0u);
    for (int32_t i = 0; i < limbs; ++i) {
        a[i] = 0x0123456789ABCDEFull * static_cast<uint64_t>(i + 1);
        b[i] = 0xFEDCBA9876543210ull ^ static_cast<uint64_t>(i);
    }
    a[limbs - 1] >>= 2;
    b[limbs - 1] >>= 2;
}

void montgomery_multiply(benchmark::State& state) {
    zel::math::montgomery engine;
    zel::math::montgomery::limb a[64], b[64];
    montgomery_operands(engine, a, b, state);
    for (auto _ : state) {
        engine.multiply(a, a, b);
        benchmark::DoNotOptimize(a);
    }
}

void montgomery_square(benchmark::State& state) {
    zel::math::montgomery engine;
    zel::math::montgomery::limb a[64], b[64];
    montgomery_operands(engine, a, b, state);
    for (auto _ : state) {
        engine.square(a, a);
        benchmark::DoNotOptimize(a);
    }
}

BENCHMARK(montgomery_multiply)->ArgsProduct({{16, 32}, {0, 1}});
BENCHMARK(montgomery_square)->ArgsProduct({{16, 32}, {0, 1}});
BENCHMARK(rsa2048_verify_zel);
BENCHMARK(rsa2048_verify_openssl);
BENCHMARK(rsa2048_sign_zel);
BENCHMARK(rsa2048_sign_openssl);
BENCHMARK(dh2048_power_zel);
BENCHMARK(dh2048_power_openssl);

// Console output as usual, and the time per operation of every run kept for the comparison table.
class comparing_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    comparing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-16s %14s %14s %8s %6s\n", "operation", "zel", "OpenSSL", "ratio", "goal");
    struct pair {
        const char* name;
        double goal;
    };
    for (const pair& p : {pair{"rsa2048_verify", 1.5}, pair{"rsa2048_sign", 2.0}, pair{"dh2048_power", 1.5}}) {
        const std::string ours = std::string(p.name) + "_zel", theirs = std::string(p.name) + "_openssl";
        if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) continue;
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("%-16s %11.1f us %11.1f us %8.2f %6.1f\n", p.name, a / 1e3, b / 1e3, a / b, p.goal);
    }
    benchmark::Shutdown();
    return 0;
}
