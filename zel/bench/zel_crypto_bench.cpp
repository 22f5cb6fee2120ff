// Throughput of SHA-256, AES-128-GCM and HMAC-SHA1 on 64- and 1400-byte messages, and of XTS-AES-256 deciphering
// a 512-byte sector and a 4096-byte page of eight sectors, beside the same work done by OpenSSL's libcrypto on
// this machine. After the runs a table gives each pair and the ratio
// (OpenSSL throughput / ours; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comparing_reporter.h"
#include "zel_aead_gcm.h"
#include "zel_aes_xts.h"
#include "zel_cpu_features.h"
#include "zel_hash_hmac.h"
#include "zel_hash_sha256.h"

namespace {

std::vector<unsigned char> message(int64_t n) {
    std::vector<unsigned char> m(static_cast<size_t>(n));
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i * 31 + 7);
    return m;
}

const unsigned char key_bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const unsigned char iv_bytes[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
const unsigned char aad_bytes[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 64};

void finish(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

void sha256_zel(benchmark::State& state) {
    const auto m = message(state.range(0));
    zel::hash::sha256::computer_optimized h;
    zel::hash::sha256::computer_optimized::digest d;
    for (auto _ : state) {
        h.put(m.data(), static_cast<int32_t>(m.size())).finish(d);
        benchmark::DoNotOptimize(d);
    }
    finish(state);
}

void sha256_openssl(benchmark::State& state) {
    const auto m = message(state.range(0));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const EVP_MD* md = EVP_sha256();
    unsigned char d[32];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, m.data(), m.size());
        EVP_DigestFinal_ex(ctx, d, &n);
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    finish(state);
}

void aes128_gcm_zel(benchmark::State& state) {
    auto m = message(state.range(0));
    using gcm = zel::block_cipher_mode_of_operation::aead::gcm_optimized1<zel::aes_optimized2>;
    auto cipher = std::make_unique<gcm>(zel::array_const_ref<unsigned char>(key_bytes, 16));
    unsigned char tag[16];
    const zel::array_const_ref<unsigned char> aad[] = {{aad_bytes, 13}};
    for (auto _ : state) {
        cipher->encrypt({iv_bytes, 12}, {m.data(), static_cast<int32_t>(m.size())}, {tag, 16}, aad, 1);
        benchmark::DoNotOptimize(tag);
    }
    finish(state);
}

void aes128_gcm_openssl(benchmark::State& state) {
    auto m = message(state.range(0));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key_bytes, nullptr);
    unsigned char tag[16];
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv_bytes);
        EVP_EncryptUpdate(ctx, nullptr, &n, aad_bytes, 13);
        EVP_EncryptUpdate(ctx, m.data(), &n, m.data(), static_cast<int>(m.size()));
        EVP_EncryptFinal_ex(ctx, m.data() + n, &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    finish(state);
}

void hmac_sha1_zel(benchmark::State& state) {
    const auto m = message(state.range(0));
    zel::hash::hmac_sha1 mac(key_bytes, 20);
    zel::hash::hmac_sha1::digest d;
    for (auto _ : state) {
        mac.put(m.data(), static_cast<int32_t>(m.size())).finish(d);
        benchmark::DoNotOptimize(d);
    }
    finish(state);
}

void hmac_sha1_openssl(benchmark::State& state) {
    const auto m = message(state.range(0));
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    char digest_name[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key_bytes, 20, params);
    unsigned char d[20];
    size_t n = 0;
    for (auto _ : state) {
        EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key, new message
        EVP_MAC_update(ctx, m.data(), m.size());
        EVP_MAC_final(ctx, d, &n, sizeof d);
        benchmark::DoNotOptimize(d);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    finish(state);
}

const unsigned char xts_key[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                   33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                                   49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};

// Deciphering the range as 512-byte sectors numbered from 7 on, the way the enciphered database reads a page.
void xts_aes256_zel(benchmark::State& state) {
    auto m = message(state.range(0));
    using xts = zel::block_cipher_mode_of_operation::xts_aes;
    auto cipher = std::make_unique<xts>();
    if (!cipher->set_key(xts::direction::decrypt, zel::array_const_ref<unsigned char>(xts_key, 64)))
        state.SkipWithError("no key");
    for (auto _ : state) {
        cipher->process_units(7, {m.data(), static_cast<int32_t>(m.size())}, 512);
        benchmark::DoNotOptimize(m.data());
    }
    finish(state);
}

void xts_aes256_openssl(benchmark::State& state) {
    auto m = message(state.range(0));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_xts(), nullptr, xts_key, nullptr);
    unsigned char tweak[16] = {};
    int n = 0;
    for (auto _ : state) {
        for (size_t done = 0, sector = 7; done < m.size(); done += 512, ++sector) {
            zel::block_cipher_mode_of_operation::xts_aes::tweak_of_unit(sector, tweak);
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, tweak);
            EVP_DecryptUpdate(ctx, m.data() + done, &n, m.data() + done, 512);
        }
        benchmark::DoNotOptimize(m.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    finish(state);
}

// The same work with the instruction-set extensions switched off: the table-driven and scalar code.
template <void (*Run)(benchmark::State&)>
void portable(benchmark::State& state) {
    zel::cpu::restrict_features(0);
    Run(state);
    zel::cpu::restrict_features(~0u);
}

BENCHMARK(sha256_zel)->Arg(64)->Arg(1400);
BENCHMARK(sha256_openssl)->Arg(64)->Arg(1400);
BENCHMARK(aes128_gcm_zel)->Arg(64)->Arg(1400);
BENCHMARK(aes128_gcm_openssl)->Arg(64)->Arg(1400);
BENCHMARK(hmac_sha1_zel)->Arg(64)->Arg(1400);
BENCHMARK(hmac_sha1_openssl)->Arg(64)->Arg(1400);
BENCHMARK(xts_aes256_zel)->Arg(512)->Arg(4096);
BENCHMARK(xts_aes256_openssl)->Arg(512)->Arg(4096);
BENCHMARK_TEMPLATE(portable, sha256_zel)->Name("sha256_zel_portable")->Arg(64)->Arg(1400);
BENCHMARK_TEMPLATE(portable, aes128_gcm_zel)->Name("aes128_gcm_zel_portable")->Arg(64)->Arg(1400);
BENCHMARK_TEMPLATE(portable, hmac_sha1_zel)->Name("hmac_sha1_zel_portable")->Arg(64)->Arg(1400);
BENCHMARK_TEMPLATE(portable, xts_aes256_zel)->Name("xts_aes256_zel_portable")->Arg(512)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-26s %6s %12s %14s %8s\n", "algorithm", "bytes", "zel MB/s", "OpenSSL MB/s", "ratio");
    for (const char* name : {"sha256", "aes128_gcm", "hmac_sha1", "xts_aes256"}) {
        for (const char* variant : {"_zel/", "_zel_portable/"}) {
            for (const char* size : {"64", "512", "1400", "4096"}) {
                const std::string ours = std::string(name) + variant + size;
                const std::string theirs = std::string(name) + "_openssl/" + size;
                if (!reporter.bytes_per_second.count(ours) || !reporter.bytes_per_second.count(theirs)) continue;
                const double a = reporter.bytes_per_second[ours] / 1e6, b = reporter.bytes_per_second[theirs] / 1e6;
                const std::string label =
                    std::string(name) + (std::string(variant) == "_zel_portable/" ? " (portable)" : "");
                std::printf("%-26s %6s %12.1f %14.1f %8.2f\n", label.c_str(), size, a, b, b / a);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
