// Full handshakes in memory, measured in process CPU time (all threads, so the server's background work
// counts). TLS 1.2: the same libssl client against our server and against libssl's server, with ECDHE-ECDSA
// on P-256 and ECDHE-RSA with a 2048-bit key; the difference is the servers' cost. DTLS 1.2 with
// ECDHE-ECDSA: our client against our server beside a libssl DTLS pair. libssl is linked into this benchmark
// only. After the runs a table gives each pair and the ratio (ours / libssl; the goal is 1.5 for each).

#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comparing_reporter.h"
#include "libssl_pair.h"
#include "zel_inbox.h"
#include "zel_msg_loop.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_server2.h"
#include "zel_public_key_cryptography_pem.h"

namespace {

namespace tls = zel::protocol::tls;

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A self-signed certificate with its key, for both libssl and our server.
struct identity {
    zel_bench::libssl_identity libssl;
    EVP_PKEY* key = libssl.key;
    X509* certificate = libssl.certificate;
    zel::shared_ptr<const tls::private_certificate> ours;

    explicit identity(bool ec) : libssl(ec) {
        BIO* text = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(text, certificate);
        PEM_write_bio_PrivateKey(text, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long size = BIO_get_mem_data(text, &data);
        zel::public_key_cryptography::pem::binary_data pem;
        zel::public_key_cryptography::pem::decode(pem, zel::array_const_ref<char>(data, static_cast<int32_t>(size)));
        ours = zel::shared_ptr<const tls::private_certificate>(new tls::private_certificate(&pem.blocks));
        BIO_free(text);
    }
};

identity& ec_identity() {
    static identity made(true);
    return made;
}
identity& rsa_identity() {
    static identity made(false);
    return made;
}

struct family {
    const char* label;
    bool ec;
    uint16_t suite;
    const char* openssl_name;
};
constexpr family families[] = {
    {"ecdhe_ecdsa_p256", true, 0xC02B, "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"ecdhe_rsa_2048", false, 0xC02F, "ECDHE-RSA-AES128-GCM-SHA256"},
};

tls::server2::options server_options(const family& f, bool datagram) {
    tls::server2::options o;
    o.min_version = datagram ? tls::tls_1_1 : tls::tls_1_2;
    o.max_version = tls::tls_1_2;
    o.cipher_suites.push_back(f.suite);
    o.elliptic_curves.push_back(23);
    o.certificates.insert(
        {zel::shared_ptr<const zel::string>(new zel::string("*")), f.ec ? ec_identity().ours : rsa_identity().ours});
    if (datagram) o.srtp_profiles.push_back(1);
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    o.max_client_response_ms = 15000;
    return o;
}

// Runs the loop, waiting briefly for background work when nothing is ready.
void run_loop(bool wait) {
    pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
    ::poll(&p, 1, wait ? 1 : 0);
    while (zel::message_loop::run_slice()) {
    }
}

// Our server's side of one connection; the owner accepts the client at once.
struct our_server {
    tls::server2 server;
    zel::inbox<zel::byte_array> received, to_send;

    our_server(int32_t kind, const tls::server2::options& o) : server(kind, {}) {
        server.set_application_peer_inbox(&received);
        server.set_network_peer_inbox(&to_send);
        server.start(o);
    }
    void deliver(const unsigned char* data, int32_t n) {
        server.network_incoming().push(zel::byte_array(zel::array_const_ref<unsigned char>(data, n)));
        server.network_incoming().notify();
    }
    void step() {
        if (server.state() == tls::server2::received_client_finished) server.accept_client_certificate();
    }
};

SSL_CTX* client_context(const family& f) {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(c, f.openssl_name);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    return c;
}

void tls_handshake_ours(benchmark::State& state) {
    const family& f = families[state.range(0)];
    zel::message_loop::instance loop;
    SSL_CTX* context = client_context(f);
    const tls::server2::options options = server_options(f, false);
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        const double start = process_seconds();
        SSL* client = SSL_new(context);
        BIO* client_bio = nullptr;
        BIO* network = nullptr;
        BIO_new_bio_pair(&client_bio, 64 * 1024, &network, 64 * 1024);
        SSL_set_bio(client, client_bio, client_bio);
        SSL_set_connect_state(client);
        our_server s(tls::server2::tls, options);
        for (int round = 0; round < 100000; ++round) {
            SSL_do_handshake(client);
            bool moved = false;
            for (int n; (n = BIO_read(network, buffer.data(), static_cast<int>(buffer.size()))) > 0; moved = true)
                s.deliver(buffer.data(), n);
            run_loop(false);
            s.step();
            while (!s.to_send.empty()) {
                const zel::byte_array b = s.to_send.take();
                BIO_write(network, b.data(), b.size());
                moved = true;
            }
            if (SSL_is_init_finished(client) && s.server.state() == tls::server2::connected) break;
            if (s.server.state() == tls::server2::error) {
                state.SkipWithError("our server failed");
                break;
            }
            if (!moved) run_loop(true);
        }
        if (!SSL_is_init_finished(client)) state.SkipWithError("libssl client did not finish");
        SSL_free(client);
        BIO_free(network);
        state.SetIterationTime(process_seconds() - start);
    }
    SSL_CTX_free(context);
}

void tls_handshake_openssl(benchmark::State& state) {
    const family& f = families[state.range(0)];
    const identity& id = f.ec ? ec_identity() : rsa_identity();
    SSL_CTX* context = client_context(f);
    SSL_CTX* server_context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(server_context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(server_context, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(server_context, f.openssl_name);
    SSL_CTX_set_session_cache_mode(server_context, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(server_context, SSL_OP_NO_TICKET);
    SSL_CTX_use_certificate(server_context, id.certificate);
    SSL_CTX_use_PrivateKey(server_context, id.key);
    for (auto _ : state) {
        const double start = process_seconds();
        SSL* client = SSL_new(context);
        SSL* server = SSL_new(server_context);
        if (!zel_bench::libssl_pair_handshake(client, server)) state.SkipWithError("handshake failed");
        SSL_free(client);
        SSL_free(server);
        state.SetIterationTime(process_seconds() - start);
    }
    SSL_CTX_free(context);
    SSL_CTX_free(server_context);
}

void dtls_handshake_ours(benchmark::State& state) {
    zel::message_loop::instance loop;
    const tls::server2::options options = server_options(families[0], true);
    tls::client2::options co;
    co.min_version = tls::tls_1_1;
    co.max_version = tls::tls_1_2;
    co.cipher_suites.push_back(0xC02B);
    co.elliptic_curves.push_back(23);
    co.srtp_profiles.push_back(1);
    co.min_rsa_modulus_bits = 2048;
    co.min_dh_modulus_bits = 2048;
    for (auto _ : state) {
        const double start = process_seconds();
        our_server s(tls::server2::dtls, options);
        tls::client2 client(tls::client2::dtls, {});
        zel::inbox<zel::byte_array> client_received, client_to_send;
        client.set_application_peer_inbox(&client_received);
        client.set_network_peer_inbox(&client_to_send);
        client.start(co);
        for (int round = 0; round < 100000; ++round) {
            run_loop(false);
            s.step();
            if (client.state() == tls::client2::received_server_hello_done) client.accept_server_certificate();
            bool moved = false;
            while (!client_to_send.empty()) {
                const zel::byte_array d = client_to_send.take();
                s.deliver(d.data(), d.size());
                moved = true;
            }
            while (!s.to_send.empty()) {
                client.network_incoming().push(s.to_send.take());
                client.network_incoming().notify();
                moved = true;
            }
            if (client.state() == tls::client2::connected && s.server.state() == tls::server2::connected) break;
            if (client.state() == tls::client2::error || s.server.state() == tls::server2::error) {
                state.SkipWithError("our DTLS handshake failed");
                break;
            }
            if (!moved) run_loop(true);
        }
        state.SetIterationTime(process_seconds() - start);
    }
}

void dtls_handshake_openssl(benchmark::State& state) {
    const identity& id = ec_identity();
    SSL_CTX* client_context = SSL_CTX_new(DTLS_client_method());
    SSL_CTX* server_context = SSL_CTX_new(DTLS_server_method());
    for (SSL_CTX* c : {client_context, server_context}) {
        SSL_CTX_set_min_proto_version(c, DTLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(c, DTLS1_2_VERSION);
        SSL_CTX_set_cipher_list(c, "ECDHE-ECDSA-AES128-GCM-SHA256");
        SSL_CTX_set_tlsext_use_srtp(c, "SRTP_AES128_CM_SHA1_80");
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
    }
    SSL_CTX_use_certificate(server_context, id.certificate);
    SSL_CTX_use_PrivateKey(server_context, id.key);
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        const double start = process_seconds();
        SSL* client = SSL_new(client_context);
        SSL* server = SSL_new(server_context);
        BIO* client_in = BIO_new(BIO_s_mem());
        BIO* client_out = BIO_new(BIO_s_mem());
        BIO* server_in = BIO_new(BIO_s_mem());
        BIO* server_out = BIO_new(BIO_s_mem());
        for (BIO* m : {client_in, client_out, server_in, server_out}) BIO_set_mem_eof_return(m, -1);
        SSL_set_bio(client, client_in, client_out);
        SSL_set_bio(server, server_in, server_out);
        SSL_set_options(client, SSL_OP_NO_QUERY_MTU);
        SSL_set_options(server, SSL_OP_NO_QUERY_MTU);
        SSL_set_mtu(client, 1400);
        SSL_set_mtu(server, 1400);
        SSL_set_connect_state(client);
        SSL_set_accept_state(server);
        // Each BIO_read of a memory BIO hands over what one side wrote; one record per write here.
        for (int round = 0; round < 50 && (!SSL_is_init_finished(client) || !SSL_is_init_finished(server)); ++round) {
            SSL_do_handshake(client);
            for (int n; (n = BIO_read(client_out, buffer.data(), static_cast<int>(buffer.size()))) > 0;)
                BIO_write(server_in, buffer.data(), n);
            SSL_do_handshake(server);
            for (int n; (n = BIO_read(server_out, buffer.data(), static_cast<int>(buffer.size()))) > 0;)
                BIO_write(client_in, buffer.data(), n);
        }
        if (!SSL_is_init_finished(client) || !SSL_is_init_finished(server)) state.SkipWithError("handshake failed");
        SSL_free(client);
        SSL_free(server);
        state.SetIterationTime(process_seconds() - start);
    }
    SSL_CTX_free(client_context);
    SSL_CTX_free(server_context);
}

BENCHMARK(tls_handshake_ours)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(tls_handshake_openssl)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(dtls_handshake_ours)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(dtls_handshake_openssl)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    zel_bench::comparing_reporter reporter;
    if (!zel_bench::run_benchmarks(argc, argv, reporter)) return 1;
    std::printf("\n%-28s %14s %14s %8s %6s\n", "full handshake (CPU)", "zel ns", "libssl ns", "ratio", "goal");
    const auto row = [&](const char* label, const std::string& ours, const std::string& theirs) {
        if (!reporter.nanoseconds.count(ours) || !reporter.nanoseconds.count(theirs)) return;
        const double a = reporter.nanoseconds[ours], b = reporter.nanoseconds[theirs];
        std::printf("%-28s %14.0f %14.0f %8.2f %6.1f\n", label, a, b, a / b, 1.5);
    };
    for (int i = 0; i < 2; ++i) {
        row((std::string("tls server ") + families[i].label).c_str(),
            "tls_handshake_ours/" + std::to_string(i) + "/manual_time",
            "tls_handshake_openssl/" + std::to_string(i) + "/manual_time");
    }
    row("dtls pair ecdhe_ecdsa_p256", "dtls_handshake_ours/manual_time", "dtls_handshake_openssl/manual_time");
    benchmark::Shutdown();
    return 0;
}
