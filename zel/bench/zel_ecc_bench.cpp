// ECDSA signing and verification and ECDH on P-256, P-384 and brainpoolP256r1, beside OpenSSL's libcrypto in
// the same run. Each zel operation builds its domain from the key record, as the callers do.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "comparing_reporter.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_key.h"

namespace {

using namespace zel::public_key_cryptography;

struct curve_case {
    ecc::curve_id id;
    const char* openssl_name;
};

const curve_case curves[] = {{13, "P-256"}, {14, "P-384"}, {19, "brainpoolP256r1"}};

const unsigned char digest[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

struct zel_keys {
    ecc::key key;
    zel::protected_byte_block private_key;
    zel::byte_block public_key, peer_public;
    explicit zel_keys(ecc::curve_id id) {
        key.curve = id;
        auto d = ecc::create_domain(key);
        int32_t result;
        zel::protected_byte_block peer_private;
        ecc::generate_key_pair(result, private_key, public_key, d.get());
        ecc::generate_key_pair(result, peer_private, peer_public, d.get());
    }
};

void zel_sign(benchmark::State& state) {
    zel_keys k(curves[state.range(0)].id);
    ecc::signature sig;
    int32_t result = 0;
    for (auto _ : state) {
        auto d = ecc::create_domain(k.key);
        ecc::ecdsa_sign(result, sig, {digest, 32}, k.private_key, d.get());
    }
    if (result != 0) state.SkipWithError("sign failed");
}

void zel_verify(benchmark::State& state) {
    zel_keys k(curves[state.range(0)].id);
    ecc::signature sig;
    int32_t result = 0;
    auto d = ecc::create_domain(k.key);
    ecc::ecdsa_sign(result, sig, {digest, 32}, k.private_key, d.get());
    for (auto _ : state) {
        auto dd = ecc::create_domain(k.key);
        ecc::ecdsa_verify(result, sig, {digest, 32}, k.public_key, dd.get());
    }
    if (result != 0) state.SkipWithError("verify failed");
}

void zel_ecdh(benchmark::State& state) {
    zel_keys k(curves[state.range(0)].id);
    zel::protected_byte_block secret;
    int32_t result = 0;
    for (auto _ : state) {
        auto d = ecc::create_domain(k.key);
        ecc::ecdh_shared_secret(result, secret, k.private_key, k.peer_public, d.get());
    }
    if (result != 0) state.SkipWithError("ecdh failed");
}

struct openssl_keys {
    EVP_PKEY* key;
    EVP_PKEY* peer;
    explicit openssl_keys(const char* name) {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name);
        peer = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name);
    }
    ~openssl_keys() {
        EVP_PKEY_free(key);
        EVP_PKEY_free(peer);
    }
};

void openssl_sign(benchmark::State& state) {
    openssl_keys k(curves[state.range(0)].openssl_name);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[160];
    for (auto _ : state) {
        size_t length = sizeof sig;
        EVP_PKEY_sign(ctx, sig, &length, digest, 32);
    }
    EVP_PKEY_CTX_free(ctx);
}

void openssl_verify(benchmark::State& state) {
    openssl_keys k(curves[state.range(0)].openssl_name);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[160];
    size_t length = sizeof sig;
    EVP_PKEY_sign(ctx, sig, &length, digest, 32);
    EVP_PKEY_CTX_free(ctx);
    ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    EVP_PKEY_verify_init(ctx);
    int ok = 0;
    for (auto _ : state) ok = EVP_PKEY_verify(ctx, sig, length, digest, 32);
    EVP_PKEY_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("verify failed");
}

void openssl_ecdh(benchmark::State& state) {
    openssl_keys k(curves[state.range(0)].openssl_name);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, nullptr);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, k.peer);
    unsigned char secret[80];
    for (auto _ : state) {
        size_t length = sizeof secret;
        EVP_PKEY_derive(ctx, secret, &length);
    }
    EVP_PKEY_CTX_free(ctx);
}

BENCHMARK(zel_sign)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_sign)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(zel_verify)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_verify)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(zel_ecdh)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(openssl_ecdh)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-18s %-8s %12s %14s %8s\n", "curve", "op", "zel us", "OpenSSL us", "ratio");
    for (int i = 0; i < 3; ++i) {
        for (const char* op : {"sign", "verify", "ecdh"}) {
            const std::string ours = std::string("zel_") + op + "/" + std::to_string(i);
            const std::string theirs = std::string("openssl_") + op + "/" + std::to_string(i);
            if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) continue;
            const double a = reporter.nanoseconds[ours] / 1e3, b = reporter.nanoseconds[theirs] / 1e3;
            std::printf("%-18s %-8s %12.1f %14.1f %8.2f\n", curves[i].openssl_name, op, a, b, a / b);
        }
    }
    benchmark::Shutdown();
    return 0;
}
