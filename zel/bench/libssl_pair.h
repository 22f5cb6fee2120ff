#pragma once
// Benchmark support: a self-signed libssl identity and a libssl client and server joined by an in-memory
// BIO pair, for the benchmarks that set our TLS code beside libssl's. Linked into benchmarks only.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zel_bench {

// A self-signed certificate (CN "bench", one hour) with its RSA-2048 or P-256 key.
struct libssl_identity {
    EVP_PKEY* key = nullptr;
    X509* certificate = X509_new();

    explicit libssl_identity(bool ec = false) {
        key = ec ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1,
                                   0);
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
    }
    libssl_identity(const libssl_identity&) = delete;
    libssl_identity& operator=(const libssl_identity&) = delete;
    ~libssl_identity() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// Joins the two connections by a BIO pair and runs their handshake; true when both finished.
inline bool libssl_pair_handshake(SSL* client, SSL* server) {
    BIO* client_bio = nullptr;
    BIO* server_bio = nullptr;
    BIO_new_bio_pair(&client_bio, 64 * 1024, &server_bio, 64 * 1024);
    SSL_set_bio(client, client_bio, client_bio);
    SSL_set_bio(server, server_bio, server_bio);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    for (int round = 0; round < 50 && (!SSL_is_init_finished(client) || !SSL_is_init_finished(server)); ++round) {
        SSL_do_handshake(client);
        SSL_do_handshake(server);
    }
    return SSL_is_init_finished(client) && SSL_is_init_finished(server);
}

}  // namespace zel_bench
