// Sealing and opening 16 KiB TLS 1.2 records in memory: our connection states (a client seals, a server opens)
// beside OpenSSL's libssl moving the same records from a client to a server over a BIO pair after an in-memory
// handshake, for AES-128-GCM and AES-128-CBC-SHA256 (MAC-then-encrypt on both sides: libssl's
// encrypt-then-MAC extension is switched off). libssl is linked into this benchmark only. After the runs a table
// gives each pair and the ratio (ours / libssl time; the goals are 1.2 for GCM and 2 for CBC).

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "comparing_reporter.h"
#include "libssl_pair.h"
#include "zel_protocol_tls_record2_connection_state.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;

constexpr int record_bytes = 16384;

struct suite {
    const char* label;
    uint16_t id;
    const char* openssl_name;
};
constexpr suite suites[] = {
    {"aes128_gcm", 0x009C, "AES128-GCM-SHA256"},
    {"aes128_cbc_sha256", 0x003C, "AES128-SHA256"},
};

void zel_records(benchmark::State& state) {
    const suite& s = suites[state.range(0)];
    tls::security_parameters p;
    p.set_algorithms(tls::cipher_suite_parameters_for(tls::cipher_suite::of(s.id), tls::tls_1_2));
    for (int i = 0; i < 48; ++i) p.master_secret[i] = static_cast<unsigned char>(i);
    rp::connection_state client(rp::role::client, rp::transport_kind::tls, tls::tls_1_2, 0, p);
    rp::connection_state server(rp::role::server, rp::transport_kind::tls, tls::tls_1_2, 0, p);
    std::vector<unsigned char> plaintext(record_bytes, 0x5A);
    const unsigned char header[5] = {23, 3, 3, record_bytes >> 8, 0};
    for (auto _ : state) {
        zel::byte_array record;
        record.reserve(5 + record_bytes + 128);
        record.append({header, 5});
        record.append({plaintext.data(), record_bytes});
        if (!client.seal(record).is_none() || !server.open(record).is_none()) state.SkipWithError("record failed");
        benchmark::DoNotOptimize(record.data());
    }
    state.SetBytesProcessed(state.iterations() * record_bytes);
}

void openssl_records(benchmark::State& state) {
    const suite& s = suites[state.range(0)];
    static zel_bench::libssl_identity identity;
    SSL_CTX* client_context = SSL_CTX_new(TLS_client_method());
    SSL_CTX* server_context = SSL_CTX_new(TLS_server_method());
    for (SSL_CTX* c : {client_context, server_context}) {
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(c, s.openssl_name);
        SSL_CTX_set_options(c, SSL_OP_NO_ENCRYPT_THEN_MAC);
    }
    SSL_CTX_use_certificate(server_context, identity.certificate);
    SSL_CTX_use_PrivateKey(server_context, identity.key);
    SSL* client = SSL_new(client_context);
    SSL* server = SSL_new(server_context);
    if (!zel_bench::libssl_pair_handshake(client, server)) state.SkipWithError("handshake failed");

    std::vector<unsigned char> plaintext(record_bytes, 0x5A);
    std::vector<unsigned char> received(record_bytes);
    for (auto _ : state) {
        if (SSL_write(client, plaintext.data(), record_bytes) != record_bytes ||
            SSL_read(server, received.data(), record_bytes) != record_bytes) {
            state.SkipWithError("record failed");
            break;
        }
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(state.iterations() * record_bytes);
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(client_context);
    SSL_CTX_free(server_context);
}

BENCHMARK(zel_records)->DenseRange(0, 1);
BENCHMARK(openssl_records)->DenseRange(0, 1);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-20s %14s %14s %8s %6s\n", "16 KiB records", "zel ns", "libssl ns", "ratio", "goal");
    const double goals[] = {1.2, 2.0};
    for (int i = 0; i < 2; ++i) {
        const std::string ours = "zel_records/" + std::to_string(i);
        const std::string theirs = "openssl_records/" + std::to_string(i);
        if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) continue;
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("%-20s %14.0f %14.0f %8.2f %6.1f\n", suites[i].label, a, b, a / b, goals[i]);
    }
    benchmark::Shutdown();
    return 0;
}
