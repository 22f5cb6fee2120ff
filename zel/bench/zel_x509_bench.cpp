// X.509 trust beside OpenSSL's libcrypto on this machine: loading the system CA bundle into a certificate store
// (ours: PEM reading and add_encoded into "Trusted Certificates"; OpenSSL: X509_STORE_load_file), and verifying
// a leaf-intermediate-root chain against that store, parsing of the received certificates included (ours:
// verify_server_certificates; OpenSSL: d2i_X509 and X509_verify_cert with the host name, time and sslserver
// purpose). The root of the chain is added to both stores. After the runs a table gives each pair and the
// ratio of times (ours / OpenSSL; below 1 means ours is faster).

#include <benchmark/benchmark.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comparing_reporter.h"
#include "zel_net_address.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_public_key_cryptography_system_trust.h"
#include "zel_public_key_cryptography_x509_validation.h"

namespace {

namespace pkc = zel::public_key_cryptography;

const char* const bundle_path = "/etc/ssl/certs/ca-certificates.crt";

std::string chain_dir() {
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    const std::string file = __FILE__;
    return (source != nullptr ? std::string(source) + "/zel/bench" : file.substr(0, file.rfind('/'))) +
           "/../tests/data/x509/chains/rsa_chain";
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct material {
    std::string bundle = read_text(bundle_path);
    std::string root_pem = read_text(chain_dir() + "/root.pem");
    std::vector<zel::byte_array> sent;
    time_t at = std::stol(read_text(chain_dir() + "/../attime.txt"));

    material() {
        pkc::pem::binary_data blocks;
        const std::string text = read_text(chain_dir() + "/sent.pem");
        pkc::pem::decode(blocks, zel::array_const_ref<char>(text.data(), int32_t(text.size())));
        for (const auto& b : blocks.blocks) sent.push_back(b.data);
    }
};

const material& data() {
    static const material m;
    return m;
}

void fill_zel(pkc::certificate_store& store) {
    const material& m = data();
    pkc::add_trusted_pem(store, zel::array_const_ref<char>(m.bundle.data(), int32_t(m.bundle.size())));
    pkc::add_trusted_pem(store, zel::array_const_ref<char>(m.root_pem.data(), int32_t(m.root_pem.size())));
}

X509_STORE* make_openssl_store() {
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, bundle_path);
    X509_STORE_load_file(store, (chain_dir() + "/root.pem").c_str());
    return store;
}

void ZelLoadBundle(benchmark::State& state) {
    for (auto _ : state) {
        pkc::certificate_store store;
        fill_zel(store);
        benchmark::DoNotOptimize(store.entry_count());
    }
}

void OpenSslLoadBundle(benchmark::State& state) {
    for (auto _ : state) {
        X509_STORE* store = make_openssl_store();
        benchmark::DoNotOptimize(store);
        X509_STORE_free(store);
    }
}

void ZelVerifyChain(benchmark::State& state) {
    const material& m = data();
    pkc::certificate_store store;
    fill_zel(store);
    const auto* trusted = store.find_set(pkc::certificate_store::trusted_certificates);
    std::vector<zel::asn1::bytes_view> views;
    for (const auto& der : m.sent) views.push_back(der.view());
    zel::network::address address;
    address.host = "host.test";
    struct tm tm {};
    gmtime_r(&m.at, &tm);
    zel::time::parts t{uint16_t(tm.tm_year + 1900),
                       uint16_t(tm.tm_mon + 1),
                       uint16_t(tm.tm_mday),
                       uint16_t(tm.tm_hour),
                       uint16_t(tm.tm_min),
                       uint16_t(tm.tm_sec),
                       0};
    for (auto _ : state) {
        const bool ok = pkc::x509::verify_server_certificates(
            &address, zel::array_const_ref<zel::asn1::bytes_view>(views.data(), int32_t(views.size())), store,
            zel::array_const_ref<const pkc::certificate_store::certificate_set*>(&trusted, 1), t);
        if (!ok) state.SkipWithError("the chain did not verify");
    }
}

void OpenSslVerifyChain(benchmark::State& state) {
    const material& m = data();
    X509_STORE* store = make_openssl_store();
    for (auto _ : state) {
        std::vector<X509*> certificates;
        for (const auto& der : m.sent) {
            const unsigned char* p = der.data();
            certificates.push_back(d2i_X509(nullptr, &p, der.size()));
        }
        STACK_OF(X509)* untrusted = sk_X509_new_null();
        for (size_t i = 1; i < certificates.size(); ++i) sk_X509_push(untrusted, certificates[i]);
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        X509_STORE_CTX_init(ctx, store, certificates[0], untrusted);
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        X509_VERIFY_PARAM_set1_host(param, "host.test", 0);
        X509_VERIFY_PARAM_set_time(param, m.at);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
        if (X509_verify_cert(ctx) != 1) state.SkipWithError("OpenSSL did not verify the chain");
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        for (X509* c : certificates) X509_free(c);
    }
    X509_STORE_free(store);
}

BENCHMARK(ZelLoadBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslLoadBundle)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZelVerifyChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslVerifyChain)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    struct pair {
        const char* name;
        const char* ours;
        const char* theirs;
        double goal;
    } pairs[] = {{"load bundle", "ZelLoadBundle", "OpenSslLoadBundle", 1.5},
                 {"verify chain", "ZelVerifyChain", "OpenSslVerifyChain", 1.5}};
    std::printf("\n%-16s %14s %14s %8s %6s\n", "operation", "zel", "OpenSSL", "ratio", "goal");
    for (const pair& p : pairs) {
        const auto a = reporter.nanoseconds.find(p.ours), b = reporter.nanoseconds.find(p.theirs);
        if (a == reporter.nanoseconds.end() || b == reporter.nanoseconds.end()) continue;
        std::printf("%-16s %11.1f us %11.1f us %8.2f %6.1f\n", p.name, a->second / 1e3, b->second / 1e3,
                    a->second / b->second, p.goal);
    }
    return 0;
}
