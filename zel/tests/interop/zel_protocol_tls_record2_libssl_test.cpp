// Records between our connection states and OpenSSL's libssl (linked into this test executable only). A libssl
// client and server complete a handshake in memory over a BIO pair; then our connection state takes the
// client's place with the negotiated master secret and randoms: records it seals must open at the libssl
// server, and records the server seals must open with it. TLS 1.0 is left out: its CBC chains from the last
// handshake record, which only a complete client knows.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "zel_protocol_tls_record2_connection_state.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;

struct identity {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();

    identity() {
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
    }
    ~identity() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

// A libssl server after a handshake with a libssl client whose secrets we take over.
class libssl_peer {
public:
    libssl_peer(const char* cipher, int version) {
        static identity id;
        client_context_ = SSL_CTX_new(TLS_client_method());
        server_context_ = SSL_CTX_new(TLS_server_method());
        for (SSL_CTX* c : {client_context_, server_context_}) {
            SSL_CTX_set_min_proto_version(c, version);
            SSL_CTX_set_max_proto_version(c, version);
            SSL_CTX_set_cipher_list(c, (std::string(cipher) + ":@SECLEVEL=0").c_str());
            SSL_CTX_set_options(c, SSL_OP_NO_ENCRYPT_THEN_MAC | SSL_OP_NO_TICKET);
        }
        SSL_CTX_use_certificate(server_context_, id.certificate);
        SSL_CTX_use_PrivateKey(server_context_, id.key);
        client_ = SSL_new(client_context_);
        server_ = SSL_new(server_context_);
        BIO* server_bio = nullptr;
        BIO_new_bio_pair(&client_bio_, 64 * 1024, &server_bio, 64 * 1024);
        SSL_set_bio(client_, client_bio_, client_bio_);
        SSL_set_bio(server_, server_bio, server_bio);
        SSL_set_connect_state(client_);
        SSL_set_accept_state(server_);
        for (int round = 0; round < 20 && !(SSL_is_init_finished(client_) && SSL_is_init_finished(server_)); ++round) {
            SSL_do_handshake(client_);
            SSL_do_handshake(server_);
        }
    }
    ~libssl_peer() {
        SSL_free(client_);
        SSL_free(server_);
        SSL_CTX_free(client_context_);
        SSL_CTX_free(server_context_);
    }

    bool connected() const { return SSL_is_init_finished(client_) && SSL_is_init_finished(server_); }
    std::string cipher_name() const { return SSL_CIPHER_get_name(SSL_get_current_cipher(server_)); }

    tls::security_parameters parameters(tls::protocol_version version) const {
        tls::security_parameters p;
        const uint16_t id = static_cast<uint16_t>(SSL_CIPHER_get_id(SSL_get_current_cipher(client_)) & 0xFFFF);
        p.set_algorithms(tls::cipher_suite_parameters_for(tls::cipher_suite::of(id), version));
        SSL_SESSION_get_master_key(SSL_get_session(client_), p.master_secret, 48);
        SSL_get_client_random(client_, p.client_random.bytes, 32);
        SSL_get_server_random(client_, p.server_random.bytes, 32);
        return p;
    }

    // Hands wire bytes to the server and returns what it reads.
    std::string server_reads(const zel::byte_array& wire) {
        BIO_write(client_bio_, wire.data(), wire.size());
        std::vector<char> buffer(20000);
        const int n = SSL_read(server_, buffer.data(), static_cast<int>(buffer.size()));
        return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string("<read failed>");
    }
    // Has the server write the text and returns the wire bytes it produced.
    zel::byte_array server_writes(const std::string& text) {
        SSL_write(server_, text.data(), static_cast<int>(text.size()));
        zel::byte_array wire;
        unsigned char buffer[4096];
        for (int n; (n = BIO_read(client_bio_, buffer, sizeof buffer)) > 0;) wire.append({buffer, n});
        return wire;
    }

private:
    SSL_CTX* client_context_;
    SSL_CTX* server_context_;
    SSL* client_;
    SSL* server_;
    BIO* client_bio_ = nullptr;
};

TEST(TlsRecordsWithLibssl, SealedRecordsOpenOnBothSides) {
    struct row {
        const char* cipher;
        int version;
        tls::protocol_version ours;
    };
    const row rows[] = {
        {"AES128-GCM-SHA256", TLS1_2_VERSION, {3, 3}},
        {"AES256-GCM-SHA384", TLS1_2_VERSION, {3, 3}},
        {"AES128-SHA", TLS1_2_VERSION, {3, 3}},
        {"AES128-SHA256", TLS1_2_VERSION, {3, 3}},
        {"AES256-SHA", TLS1_2_VERSION, {3, 3}},
        {"AES256-SHA256", TLS1_2_VERSION, {3, 3}},
        {"ECDHE-RSA-AES128-GCM-SHA256", TLS1_2_VERSION, {3, 3}},
        {"ECDHE-RSA-AES256-GCM-SHA384", TLS1_2_VERSION, {3, 3}},
        {"ECDHE-RSA-AES256-SHA384", TLS1_2_VERSION, {3, 3}},
        {"ECDHE-RSA-AES128-SHA256", TLS1_2_VERSION, {3, 3}},
        {"AES128-SHA", TLS1_1_VERSION, {3, 2}},
        {"ECDHE-RSA-AES256-SHA", TLS1_1_VERSION, {3, 2}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.cipher << " 3." << int(r.ours.minor));
        libssl_peer peer(r.cipher, r.version);
        ASSERT_TRUE(peer.connected());
        EXPECT_EQ(peer.cipher_name(), r.cipher);
        rp::connection_state ours(rp::role::client, rp::transport_kind::tls, r.ours, 1, peer.parameters(r.ours));
        ours.set_sequences(1, 1);  // each side's Finished used sequence 0 of the new keys

        for (int size : {0, 1, 100, 16384}) {
            std::string text(static_cast<size_t>(size), 'x');
            for (int i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
            zel::byte_array record;
            const unsigned char header[5] = {23, r.ours.major, r.ours.minor, static_cast<unsigned char>(size >> 8),
                                             static_cast<unsigned char>(size)};
            record.append({header, 5});
            record.append({reinterpret_cast<const unsigned char*>(text.data()), size});
            ASSERT_EQ(ours.seal(record), tls::alert::none());
            if (size == 0) {
                peer.server_reads(record);  // an empty record yields no data; it only advances the sequence numbers
                continue;
            }
            EXPECT_EQ(peer.server_reads(record), text);

            zel::byte_array wire = peer.server_writes(text);
            ASSERT_GE(wire.size(), 5);
            EXPECT_EQ(wire.size(), 5 + (wire[3] << 8 | wire[4]));  // one record
            ASSERT_EQ(ours.open(wire), tls::alert::none()) << size;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data()) + 5, static_cast<size_t>(wire.size() - 5)),
                      text);
        }
    }
}

}  // namespace
