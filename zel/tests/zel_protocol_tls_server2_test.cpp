#include "zel_protocol_tls_server2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "support/tls_client_owner.h"
#include "support/tls_server_owner.h"
#include "support/tls_server_peer.h"
#include "support/tls_test_support.h"
#include "support/zel_test_loop.h"
#include "zel_bytes.h"
#include "zel_error.h"
#include "zel_protocol_tls_client2.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_prf.h"
#include "zel_public_key_cryptography_pem.h"

namespace {

namespace ztls = zel::protocol::tls;
using server = ztls::server2;
using zel::test::tls_server_owner;
using zel::test::tls_server_peer;
using namespace zel::test::tls_support;

// ---- Certificates of the test ------------------------------------------------------------------------------

struct credentials {
    zel::test::temp_folder folder;
    bool made = false;

    std::string operator/(const std::string& name) const { return folder / name; }

    credentials() {
        const std::string d = folder.path();
        auto signed_by_ca = [](const std::string& name, const std::string& key_options, const std::string& cn) {
            return " && openssl req -newkey " + key_options + " -nodes -keyout " + name + ".key -out " + name +
                   ".csr -subj /CN=" + cn + " && openssl x509 -req -in " + name +
                   ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name + ".pem -days 30";
        };
        const std::string p256 = "ec -pkeyopt ec_paramgen_curve:P-256";
        made = zel::test::run_command(
            "(cd " + d +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
            "    -days 30 -subj /CN=ca.test" +
            signed_by_ca("ec", p256, "server.test") + signed_by_ca("rsa", "rsa:2048", "default.test") +
            signed_by_ca("host", "rsa:2048", "host.zone") + signed_by_ca("wild", "rsa:2048", "wild.zone") +
            signed_by_ca("client-ec", p256, "client") + signed_by_ca("client-rsa", "rsa:2048", "client") +
            signed_by_ca("client-p384", "ec -pkeyopt ec_paramgen_curve:P-384", "client") +
            signed_by_ca("client-rsa1024", "rsa:1024", "client") + ") >/dev/null 2>&1");
    }

    // The certificate with its key, as the owner loads it.
    zel::shared_ptr<ztls::private_certificate> load(const std::string& name) const {
        return load_private_certificate(*this / (name + ".pem"), *this / (name + ".key"));
    }
    // The DER of the first certificate of the PEM file.
    std::string der(const std::string& name) const { return first_der_of(*this / (name + ".pem")); }
};

credentials& shared_credentials() {
    static credentials made;
    return made;
}

void add_certificate(server::options& o, const char* host, zel::shared_ptr<const ztls::private_certificate> c) {
    o.certificates.insert({zel::shared_ptr<const zel::string>(new zel::string(host)), std::move(c)});
}

// A server as the DTLS-SRTP transport sets it up, with the certificate under "*".
server::options srtp_options(const std::string& certificate) {
    server::options o;
    o.min_version = {3, 2};
    o.max_version = {3, 3};
    for (const uint16_t s : {0xC02B, 0xC02F, 0xC00A, 0xC009, 0xC014, 0xC013, 0x009C, 0x002F, 0x0035})
        o.cipher_suites.push_back(s);
    for (const uint16_t c : {23, 24}) o.elliptic_curves.push_back(c);
    add_certificate(o, "*", shared_credentials().load(certificate));
    o.request_client_certificate = true;
    for (const uint16_t p : {0x0001, 0x0002, 0x0007}) o.srtp_profiles.push_back(p);
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    o.max_client_response_ms = 15000;
    return o;
}

// A TLS server with every key-exchange family and a host, a "*.zone" and a "*" entry.
server::options tls_options() {
    const credentials& c = shared_credentials();
    server::options o;
    o.min_version = {3, 1};
    o.max_version = {3, 3};
    for (const uint16_t s : {0xC02B, 0xC02F, 0x009E, 0xC009, 0xC013, 0x0033, 0x009C, 0x002F, 0x000A})
        o.cipher_suites.push_back(s);
    for (const uint16_t curve : {23, 24, 26}) o.elliptic_curves.push_back(curve);
    add_certificate(o, "host.zone", c.load("host"));
    add_certificate(o, "*.zone", c.load("wild"));
    add_certificate(o, "*", c.load("rsa"));
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    o.max_client_response_ms = 15000;
    return o;
}

// The last error entry's {code, domain name, note}.
std::string errors_text(const server& s) {
    zel::string text;
    s.errors().to_string(text);
    return str(text);
}

class TlsServerInterop : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        files = &shared_credentials();
        ASSERT_TRUE(files->made);
    }

    // `openssl s_client` (or another client) connected to the owner's port; its output is collected.
    std::unique_ptr<tls_server_peer> client_process(const std::string& command, bool datagram,
                                                    const std::string& ready_text = "CONNECTED") {
        const std::string output = files->folder.path() + "/client-output.txt";
        auto peer = std::make_unique<tls_server_peer>(command, output, ready_text, datagram);
        EXPECT_TRUE(peer->ready()) << peer->failure();
        return peer;
    }
    std::unique_ptr<tls_server_peer> s_client(uint16_t port, const std::string& arguments, bool datagram) {
        return client_process(
            "stdbuf -oL openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + arguments, datagram);
    }

    // Pumps the owner until the client process printed the text.
    static bool wait_for(tls_server_owner& owner, const tls_server_peer& peer, const std::string& text) {
        return owner.pump_until([&] { return peer.output().find(text) != std::string::npos; });
    }

    // The 60 bytes the owner exports for DTLS-SRTP, in hex.
    static std::string srtp_keys(const server& s) {
        unsigned char keys[60];
        zel::array_ref<unsigned char> out[] = {zel::array_ref<unsigned char>(keys, 60)};
        s.exporter_secrets().export_keying_material(zel::array_const_ref<zel::array_ref<unsigned char>>(out, 1),
                                                    "EXTRACTOR-dtls_srtp");
        return hex(zel::array_const_ref<unsigned char>(keys, 60));
    }
    // The "Keying material" s_client printed, in lower-case hex.
    static std::string printed_keys(const std::string& output) {
        const size_t at = output.find("Keying material: ");
        if (at == std::string::npos) return {};
        std::string keys = output.substr(at + 17, 120);
        for (auto& c : keys) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return keys;
    }

    static inline credentials* files = nullptr;
};

TEST_F(TlsServerInterop, DtlsSrtpWithOpensslExportsTheSameKeysAndHandsOverTheClientChain) {
    struct row {
        const char* certificate;
        const char* version_flag;
        const char* expected_cipher;
    } rows[] = {
        {"ec", "-dtls1_2", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"rsa", "-dtls1_2", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"ec", "-dtls1", "ECDHE-ECDSA-AES256-SHA"},
    };
    const std::string d = files->folder.path();
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.certificate) + " " + r.version_flag);
        tls_server_owner owner(server::dtls, true);
        owner.server.start(srtp_options(r.certificate));
        auto client =
            s_client(owner.port(),
                     std::string(r.version_flag) +
                         " -cipher 'DEFAULT:@SECLEVEL=0' -use_srtp SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM"
                         " -cert " +
                         d + "/client-ec.pem -key " + d +
                         "/client-ec.key"
                         " -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60",
                     true);
        ASSERT_TRUE(owner.handshake()) << errors_text(owner.server);
        // Ours: (1, 2, 7), theirs: (1, 7): profile 1 has the sum 0.
        EXPECT_EQ(owner.srtp_profiles, std::vector<uint16_t>{0x0001});
        ASSERT_EQ(owner.chain.size(), 1u);
        EXPECT_EQ(owner.chain[0], files->der("client-ec"));
        ASSERT_TRUE(wait_for(owner, *client, "Keying material: "));
        const std::string output = client->output();
        EXPECT_EQ(printed_keys(output), srtp_keys(owner.server));
        EXPECT_NE(output.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"), std::string::npos);
        EXPECT_NE(output.find(std::string("Cipher is ") + r.expected_cipher), std::string::npos) << output;
        EXPECT_NE(output.find("Extended master secret: yes"), std::string::npos) << output;
        owner.send_text("datagram from the server\n");
        EXPECT_TRUE(wait_for(owner, *client, "datagram from the server"));
    }
}

TEST_F(TlsServerInterop, DtlsClientWithoutSrtpOrCertificateIsRefused) {
    const std::string d = files->folder.path();
    struct row {
        const char* arguments;
        uint8_t alert;
        const char* note;
    } rows[] = {
        {"-cert %/client-ec.pem -key %/client-ec.key", ztls::alert_description::handshake_failure,
         "No common SRTP profiles."},
        {"-use_srtp SRTP_AES128_CM_SHA1_80", ztls::alert_description::bad_certificate, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        std::string arguments = r.arguments;
        for (size_t at = arguments.find('%'); at != std::string::npos; at = arguments.find('%'))
            arguments.replace(at, 1, d);
        tls_server_owner owner(server::dtls, true);
        owner.server.start(srtp_options("ec"));
        auto client = s_client(owner.port(), "-dtls1_2 " + arguments, true);
        EXPECT_TRUE(owner.pump_until([&] { return owner.server.state() == server::error; }));
        const error_seen e = last_error(owner.server);
        EXPECT_EQ(e.code, r.alert);
        EXPECT_EQ(e.domain, "TLS-ALERT");
        EXPECT_EQ(e.note, r.note);
    }
}

TEST_F(TlsServerInterop, GnutlsDtlsClientAgreesOnSrtpProfileAndKeys) {
    const std::string d = files->folder.path();
    tls_server_owner owner(server::dtls, true);
    server::options o = srtp_options("ec");
    o.request_client_certificate = false;
    owner.server.start(o);
    auto client = client_process("stdbuf -oL gnutls-cli --udp --insecure --port " + std::to_string(owner.port()) +
                                     " --srtp-profiles SRTP_AES128_CM_HMAC_SHA1_32:SRTP_AES128_CM_HMAC_SHA1_80"
                                     " --keymatexport EXTRACTOR-dtls_srtp --keymatexportsize 60 127.0.0.1",
                                 true, "Connecting to");
    ASSERT_TRUE(owner.handshake()) << errors_text(owner.server) << client->output();
    // Ours: (1, 2, 7), theirs: (2, 1): both have the sum 1 and the tie goes to our favourite.
    EXPECT_EQ(owner.srtp_profiles, std::vector<uint16_t>{0x0001});
    ASSERT_TRUE(wait_for(owner, *client, "Key material: "));
    const std::string output = client->output();
    const size_t at = output.find("Key material: ") + 14;
    std::string theirs = output.substr(at, 120);
    for (auto& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(theirs, srtp_keys(owner.server)) << output;
}

TEST_F(TlsServerInterop, TlsSuiteFamiliesAndCertificateByServerName) {
    struct row {
        const char* arguments;
        const char* cipher;
        const char* subject;  // CN of the certificate the server presented
    } rows[] = {
        {"-cipher AES128-GCM-SHA256 -servername host.zone", "AES128-GCM-SHA256", "host.zone"},
        {"-cipher DHE-RSA-AES128-GCM-SHA256 -servername HOST.ZONE", "DHE-RSA-AES128-GCM-SHA256", "host.zone"},
        {"-cipher ECDHE-RSA-AES128-GCM-SHA256 -curves P-256 -servername other.zone", "ECDHE-RSA-AES128-GCM-SHA256",
         "wild.zone"},
        {"-cipher ECDHE-RSA-AES128-GCM-SHA256 -curves P-384 -servername elsewhere.test", "ECDHE-RSA-AES128-GCM-SHA256",
         "default.test"},
        {"-cipher ECDHE-RSA-AES128-SHA -curves brainpoolP256r1 -servername zone", "ECDHE-RSA-AES128-SHA",
         "default.test"},
        {"-cipher AES128-SHA -noservername", "AES128-SHA", "default.test"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        tls_server_owner owner(server::tls, true);
        owner.server.start(tls_options());
        auto client = s_client(owner.port(), std::string("-tls1_2 ") + r.arguments, false);
        ASSERT_TRUE(owner.handshake()) << errors_text(owner.server);
        owner.send_text("stream from the server\n");
        ASSERT_TRUE(wait_for(owner, *client, "stream from the server"));
        const std::string output = client->output();
        EXPECT_NE(output.find(std::string("Cipher is ") + r.cipher), std::string::npos) << output;
        EXPECT_NE(output.find(std::string("subject=CN = ") + r.subject), std::string::npos) << output;
        EXPECT_NE(output.find("Secure Renegotiation IS supported"), std::string::npos) << output;
        EXPECT_NE(output.find("Extended master secret: yes"), std::string::npos) << output;
    }
}

TEST_F(TlsServerInterop, OlderVersionsAndTheHighestCommonOne) {
    struct row {
        const char* arguments;
        ztls::protocol_version max;
        const char* protocol;
    } rows[] = {
        {"-tls1 -cipher 'DEFAULT:@SECLEVEL=0'", {3, 3}, "TLSv1"},
        {"-tls1_1 -cipher 'DEFAULT:@SECLEVEL=0'", {3, 3}, "TLSv1.1"},
        // A TLS 1.2 offer to a server whose maximum is TLS 1.1 gets TLS 1.1.
        {"-no_tls1_3 -cipher 'DEFAULT:@SECLEVEL=0'", {3, 2}, "TLSv1.1"},
        // TLS 1.3 (with 1.2 as its legacy version) gets TLS 1.2.
        {"", {3, 3}, "TLSv1.2"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments);
        tls_server_owner owner(server::tls, true);
        server::options o = tls_options();
        o.max_version = r.max;
        owner.server.start(o);
        auto client = s_client(owner.port(), r.arguments, false);
        ASSERT_TRUE(owner.handshake()) << errors_text(owner.server);
        owner.send_text("old\n");
        ASSERT_TRUE(wait_for(owner, *client, "Protocol  : "));
        EXPECT_NE(client->output().find(std::string("Protocol  : ") + r.protocol + "\n"), std::string::npos)
            << client->output();
    }
}

// ---- Without a network: names, start, crafted flights ------------------------------------------------------

class TlsServer : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        files = &shared_credentials();
        ASSERT_TRUE(files->made);
    }
    static inline credentials* files = nullptr;
};

TEST_F(TlsServer, NamesItsStates) {
    const char* names[] = {"Not Started",
                           "Inactive",
                           "Waiting for Client Hello",
                           "Waiting for Client Finished",
                           "Received Client Finished",
                           "Connected",
                           "Disconnected",
                           "Error"};
    for (int32_t st = 0; st < 8; ++st) EXPECT_EQ(str(server::state_name(st)), names[st]);
    EXPECT_EQ(str(server::state_name(8)), "!!!");
}

TEST_F(TlsServer, StartRefusesBadOptionsWithoutSendingAnything) {
    auto with = [](auto change) {
        server::options o = tls_options();
        change(o);
        return o;
    };
    struct row {
        int32_t kind;
        server::options o;
        const char* note;  // null: accepted
    } rows[] = {
        {server::tls, with([](server::options& o) {
             o.max_version = {3, 0};
         }),
         "Bad version range"},
        {server::dtls, tls_options(), "Bad version range"},
        {server::dtls, with([](server::options& o) {
             o.min_version = {3, 2};
         }),
         nullptr},
        {server::tls, tls_options(), nullptr},
        {server::tls, with([](server::options& o) { o.cipher_suites.clear(); }), "No cipher suites specified"},
        // RC4 is broken (RFC 7465): refused over TLS as over DTLS.
        {server::tls, with([](server::options& o) { o.cipher_suites.push_back(0x0005); }),
         "Forbidden cipher suite(s) specified"},
        {server::tls, with([](server::options& o) { o.elliptic_curves.clear(); }), "No elliptic curves specified"},
        {server::tls, with([](server::options& o) {
             o.elliptic_curves.clear();
             o.cipher_suites.clear();
             o.cipher_suites.push_back(0x002F);
             o.cipher_suites.push_back(0x0033);
         }),
         nullptr},
        {server::tls, with([](server::options& o) { o.certificates = {}; }), "Bad certificate"},
        {server::tls, with([](server::options& o) {
             o.certificates = {};
             add_certificate(o, "beta", zel::make_shared<ztls::private_certificate>());
         }),
         "Bad certificate"},
        {server::tls,
         with([](server::options& o) { add_certificate(o, "beta", zel::make_shared<ztls::private_certificate>()); }),
         nullptr},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.note ? r.note : "accepted");
        tls_server_owner owner(r.kind, false);
        owner.server.start(r.o);
        pump();
        EXPECT_TRUE(owner.sent.empty());
        if (r.note == nullptr) {
            EXPECT_EQ(owner.server.state(), server::waiting_for_client_hello);
            // A second start while the handshake runs is ignored.
            owner.server.start(with([](server::options& o) { o.cipher_suites.clear(); }));
            EXPECT_EQ(owner.server.state(), server::waiting_for_client_hello);
            continue;
        }
        EXPECT_EQ(owner.server.state(), server::error);
        const error_seen e = last_error(owner.server);
        EXPECT_EQ(e.code, zel::generic_error::precondition_violation);
        EXPECT_EQ(e.domain, "GENERIC");
        EXPECT_EQ(e.note, r.note);
        owner.server.start(tls_options());
        EXPECT_EQ(owner.server.errors().size(), 1);
    }
}

TEST_F(TlsServer, StartWarnsAboutUnusableCertificatesBesideAUsableOne) {
    zel::test::incident_collector log("tls-server");
    server::options o = tls_options();
    add_certificate(o, "beta", zel::make_shared<ztls::private_certificate>());
    add_certificate(o, "alpha", zel::shared_ptr<const ztls::private_certificate>());
    tls_server_owner owner(server::tls, false);
    owner.server.start(o);
    pump();
    EXPECT_EQ(owner.server.state(), server::waiting_for_client_hello);
    std::vector<const zel::incident::entry*> warnings;
    for (const auto& e : log.received) {
        if (std::string(e->message.view()).rfind("zel::protocol::tls::server2::start", 0) == 0)
            warnings.push_back(e.get());
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]->level, zel::incident::level_warning);
    EXPECT_EQ(std::string(warnings[0]->message.view()),
              "zel::protocol::tls::server2::start\nThe supplied certificate for the following host(s) is unusable.");
    ASSERT_EQ(warnings[0]->details.size(), 1);
    EXPECT_EQ(std::string(warnings[0]->details[0].name.view()), "Hosts");
    EXPECT_EQ(std::string(warnings[0]->details[0].value.view()), "beta\nalpha");
}

// Wire forms of what a client sends, built by the test.
std::string handshake_message(uint8_t type, const zel::byte_array& body) {
    std::string m(1, static_cast<char>(type));
    m += static_cast<char>(body.size() >> 16);
    m += static_cast<char>(body.size() >> 8);
    m += static_cast<char>(body.size());
    m.append(reinterpret_cast<const char*>(body.data()), static_cast<size_t>(body.size()));
    return m;
}
// A ClientHello record carries {3,1}; later records the negotiated version.
std::string tls_record(uint8_t content_type, const std::string& payload, uint8_t minor = 1) {
    std::string r{static_cast<char>(content_type), 3, static_cast<char>(minor), static_cast<char>(payload.size() >> 8),
                  static_cast<char>(payload.size())};
    return r + payload;
}
// One DTLS record of epoch 0 with one unfragmented handshake message (sequence numbers 0).
std::string dtls_handshake_record(uint8_t type, const zel::byte_array& body) {
    std::string m = handshake_message(type, body);
    std::string fragment = m.substr(0, 4) + std::string(2, '\0') + std::string(3, '\0') + m.substr(1, 3) + m.substr(4);
    std::string r{22,
                  static_cast<char>(0xFE),
                  static_cast<char>(0xFF),
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  0,
                  static_cast<char>(fragment.size() >> 8),
                  static_cast<char>(fragment.size())};
    return r + fragment;
}

struct hello_fields {
    ztls::protocol_version version{3, 3};
    std::vector<uint16_t> suites{0x002F};
    std::vector<uint16_t> curves;
    std::vector<uint16_t> srtp;
    std::vector<uint8_t> compression{0};
    const char* host = nullptr;
    bool renegotiation_info = false;
    std::string renegotiated_connection;
    bool extended_master_secret = false;

    hello_fields& with_version(ztls::protocol_version v) { return version = v, *this; }
    hello_fields& with_suites(std::vector<uint16_t> v) { return suites = std::move(v), *this; }
    hello_fields& with_curves(std::vector<uint16_t> v) { return curves = std::move(v), *this; }
    hello_fields& with_srtp(std::vector<uint16_t> v) { return srtp = std::move(v), *this; }
    hello_fields& with_compression(std::vector<uint8_t> v) { return compression = std::move(v), *this; }
    hello_fields& with_host(const char* h) { return host = h, *this; }
    hello_fields& with_renegotiation_info(std::string previous) {
        renegotiation_info = true;
        renegotiated_connection = std::move(previous);
        return *this;
    }
    hello_fields& with_extended_master_secret() { return extended_master_secret = true, *this; }

    zel::byte_array body(bool datagram) const {
        ztls::client_hello h;
        h.datagram = datagram ? 1 : 0;
        h.client_version = version;
        h.random.bytes[0] = 1;
        for (const uint16_t x : suites) h.cipher_suites.push_back(ztls::cipher_suite::of(x));
        for (const uint8_t c : compression) h.compression_methods.push_back(c);
        for (const uint16_t c : curves) h.extensions.elliptic_curves.push_back(c);
        for (const uint16_t p : srtp) h.extensions.use_srtp.profiles.push_back(p);
        if (host != nullptr) {
            ztls::server_name_entry e;
            e.name_type = 0;
            e.host_name.append(bytes_of(host));
            h.extensions.server_names.push_back(std::move(e));
        }
        if (renegotiation_info) h.extensions.add_renegotiation_info(bytes_of(renegotiated_connection));
        if (extended_master_secret) h.extensions.add_extended_master_secret();
        zel::byte_array b;
        h.write(b);
        return b;
    }
};

TEST_F(TlsServer, NegotiatesFromTheClientHello) {
    auto suites = [](std::vector<uint16_t> list) {
        server::options o = tls_options();
        o.cipher_suites.clear();
        for (const uint16_t x : list) o.cipher_suites.push_back(x);
        return o;
    };
    const uint16_t A = 0x002F, B = 0x0035, C = 0x000A, D = 0x0041, E = 0x0084;
    server::options srtp = tls_options();
    for (const uint16_t p : {0x0001, 0x0002}) srtp.srtp_profiles.push_back(p);
    server::options tls11 = tls_options();
    tls11.max_version = {3, 2};
    server::options ec_only = tls_options();
    ec_only.certificates = {};
    add_certificate(ec_only, "*", shared_credentials().load("ec"));

    struct row {
        const char* name;
        server::options o;
        hello_fields hello;
        uint8_t alert;  // 0: accepted
        const char* note;
        uint16_t suite;
        ztls::protocol_version version;
    } rows[] = {
        {"tie to our favourite", suites({A, B, C}), hello_fields().with_suites({C, B, A}), 0, "", A, {3, 3}},
        {"smaller sum", suites({A, B, C}), hello_fields().with_suites({C, A}), 0, "", A, {3, 3}},
        {"tie between B and C", suites({A, B, C}), hello_fields().with_suites({C, B}), 0, "", B, {3, 3}},
        {"their favourite", suites({A, B, C}), hello_fields().with_suites({C, D, E, B}), 0, "", C, {3, 3}},
        {"newer client gets our maximum", tls11, hello_fields().with_version({3, 4}), 0, "", A, {3, 2}},
        {"older client inside the range", tls_options(), hello_fields().with_version({3, 1}), 0, "", A, {3, 1}},
        {"below the minimum",
         tls11,
         hello_fields().with_version({3, 0}),
         ztls::alert_description::protocol_version,
         "",
         0,
         {}},
        {"no null compression",
         tls_options(),
         hello_fields().with_compression({1}),
         ztls::alert_description::handshake_failure,
         "",
         0,
         {}},
        {"ECDSA suites only with an RSA certificate",
         tls_options(),
         hello_fields().with_suites({0xC02B}).with_curves({23}),
         ztls::alert_description::handshake_failure,
         "No common cipher suite.",
         0,
         {}},
        {"RSA suites only with an EC certificate",
         ec_only,
         hello_fields().with_suites({0x002F, 0xC02F}).with_curves({23}),
         ztls::alert_description::handshake_failure,
         "No common cipher suite.",
         0,
         {}},
        {"no common curve falls back",
         tls_options(),
         hello_fields().with_suites({0xC02F, 0x002F}).with_curves({21}),
         0,
         "",
         0x002F,
         {3, 3}},
        {"no common curve and nothing else",
         tls_options(),
         hello_fields().with_suites({0xC02F}).with_curves({21}),
         ztls::alert_description::handshake_failure,
         "No common cipher suite.",
         0,
         {}},
        {"GCM not below TLS 1.2",
         tls_options(),
         hello_fields().with_version({3, 2}).with_suites({0x009C, 0x002F}),
         0,
         "",
         0x002F,
         {3, 2}},
        {"SRTP required",
         srtp,
         hello_fields(),
         ztls::alert_description::handshake_failure,
         "No common SRTP profiles.",
         0,
         {}},
        {"SRTP not configured",
         tls_options(),
         hello_fields().with_srtp({1}),
         ztls::alert_description::handshake_failure,
         "No common SRTP profiles.",
         0,
         {}},
        {"no common SRTP profile",
         srtp,
         hello_fields().with_srtp({7}),
         ztls::alert_description::handshake_failure,
         "No common SRTP profiles.",
         0,
         {}},
        {"renegotiation in a first handshake",
         tls_options(),
         hello_fields().with_renegotiation_info(std::string(12, 'x')),
         ztls::alert_description::handshake_failure,
         "",
         0,
         {}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        tls_server_owner owner(server::tls, false);
        owner.server.start(r.o);
        owner.deliver(bytes_of(tls_record(22, handshake_message(1, r.hello.body(false)))));
        pump();
        if (r.alert != 0) {
            ASSERT_EQ(owner.server.state(), server::error);
            const error_seen e = last_error(owner.server);
            EXPECT_EQ(e.code, r.alert);
            EXPECT_EQ(e.domain, "TLS-ALERT");
            EXPECT_EQ(e.note, r.note);
            const auto records = records_of(owner.sent);
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records.back(), (std::pair<int, std::string>{21, std::string{2, static_cast<char>(r.alert)}}));
            continue;
        }
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished) << errors_text(owner.server);
        const ztls::server_hello* reply = owner.server.server_hello();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->suite.number(), r.suite);
        EXPECT_EQ(reply->server_version, r.version);
        EXPECT_EQ(reply->session_id_length, 0);
    }
}

TEST_F(TlsServer, AnswersSafeRenegotiationAndExtendedMasterSecretOnlyWhenAsked) {
    struct row {
        const char* name;
        hello_fields hello;
        bool renegotiation_info;
        bool extended_master_secret;
    } rows[] = {
        {"neither", hello_fields(), false, false},
        {"signalling suite", hello_fields().with_suites({0x002F, 0x00FF}), true, false},
        {"empty renegotiation_info", hello_fields().with_renegotiation_info(std::string()), true, false},
        {"extended master secret", hello_fields().with_extended_master_secret(), false, true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        tls_server_owner owner(server::tls, false);
        owner.server.start(tls_options());
        owner.deliver(bytes_of(tls_record(22, handshake_message(1, r.hello.body(false)))));
        pump();
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished) << errors_text(owner.server);
        const ztls::hello_extensions& ext = owner.server.server_hello()->extensions;
        const ztls::raw_extension* reneg = ext.find_other(ztls::extension_type::renegotiation_info);
        EXPECT_EQ(reneg != nullptr, r.renegotiation_info);
        if (reneg != nullptr) {
            EXPECT_EQ(reneg->data.size(), 1);
        }
        EXPECT_EQ(ztls::extended_master_secret_presence(ext) == ztls::extension_presence::present,
                  r.extended_master_secret);
        EXPECT_TRUE(ext.use_srtp.profiles.empty());
    }
}

TEST_F(TlsServer, ChoosesTheCertificateByServerName) {
    struct row {
        const char* host;
        const char* expected;
    } rows[] = {
        {"HOST.ZONE", "host"}, {"other.zone", "wild"}, {nullptr, "rsa"}, {"zone", "rsa"}, {".zone", "wild"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.host ? r.host : "no name");
        tls_server_owner owner(server::tls, false);
        owner.server.start(tls_options());
        owner.deliver(bytes_of(tls_record(22, handshake_message(1, hello_fields().with_host(r.host).body(false)))));
        pump();
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished);
        const auto records = records_of(owner.sent);
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records[0].second.find(files->der(r.expected)), std::string::npos);
    }
}

TEST_F(TlsServer, DtlsVersionsAreMappedBeforeTheyAreCompared) {
    struct row {
        const char* name;
        ztls::protocol_version wire;  // as the test writes it in the ClientHello
        ztls::protocol_version min;
        bool accepted;
        ztls::protocol_version negotiated;
    } rows[] = {
        {"DTLS 1.2", {0xFE, 0xFD}, {3, 2}, true, {3, 3}},
        {"DTLS 1.0", {0xFE, 0xFF}, {3, 2}, true, {3, 2}},
        {"DTLS 1.0 to a DTLS 1.2 server", {0xFE, 0xFF}, {3, 3}, false, {}},
        {"DTLS 1.3 gets our maximum", {0xFE, 0xFC}, {3, 2}, true, {3, 3}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tls_server_owner owner(server::dtls, false);
        server::options o = tls_options();
        o.min_version = r.min;
        owner.server.start(o);
        hello_fields h;
        zel::byte_array body = h.body(true);
        body[0] = r.wire.major;
        body[1] = r.wire.minor;
        owner.deliver(bytes_of(dtls_handshake_record(1, body)));
        pump();
        if (!r.accepted) {
            EXPECT_EQ(owner.server.state(), server::error);
            EXPECT_EQ(last_error(owner.server).code, ztls::alert_description::protocol_version);
            continue;
        }
        // No HelloVerifyRequest: the ServerHello flight answers at once.
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished) << errors_text(owner.server);
        EXPECT_EQ(owner.server.server_hello()->server_version, r.negotiated);
        ASSERT_FALSE(owner.sent.empty());
        EXPECT_EQ(static_cast<unsigned char>(owner.sent[0][13]), 2);  // ServerHello
    }
}

TEST_F(TlsServer, MalformedOrUnexpectedClientHelloFlights) {
    tls_server_owner bad(server::tls, false);
    bad.server.start(tls_options());
    zel::byte_array body = hello_fields{}.body(false);
    body.push_back(0);  // a stray byte behind the extensions
    bad.deliver(bytes_of(tls_record(22, handshake_message(1, body))));
    pump();
    EXPECT_EQ(last_error(bad.server).code, ztls::alert_description::decode_error);

    tls_server_owner early(server::tls, false);
    early.server.start(tls_options());
    early.deliver(bytes_of(tls_record(22, handshake_message(20, zel::byte_array(bytes_of(std::string(12, 0)))))));
    pump();
    EXPECT_EQ(last_error(early.server).code, ztls::alert_description::unexpected_message);
}

TEST_F(TlsServer, TimesOutWithTwoWarningAlertsWhileWaitingForTheClient) {
    tls_server_owner owner(server::tls, false);
    owner.server.start(tls_options());
    pump();
    zel::test::fake_clock::advance_ms(14999);
    pump();
    EXPECT_EQ(owner.server.state(), server::waiting_for_client_hello);
    zel::test::fake_clock::advance_ms(1);
    pump();
    ASSERT_EQ(owner.server.state(), server::error);
    const error_seen e = last_error(owner.server);
    EXPECT_EQ(e.code, 90);
    EXPECT_EQ(e.domain, "TLS-ALERT");
    EXPECT_EQ(e.note, "The client took too long to respond.");
    const auto records = records_of(owner.sent);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::pair<int, std::string>{21, std::string{1, 90}}));
    EXPECT_EQ(records[1], (std::pair<int, std::string>{21, std::string{1, 0}}));
}

// The handshake messages of the records the server sent, as {type, body}.
std::vector<std::pair<int, std::string>> messages_of(const std::vector<std::string>& sent) {
    std::string all;
    for (const auto& r : records_of(sent)) {
        if (r.first == 22) all += r.second;
    }
    std::vector<std::pair<int, std::string>> out;
    for (size_t at = 0; at + 4 <= all.size();) {
        const size_t n = static_cast<unsigned char>(all[at + 1]) << 16 | static_cast<unsigned char>(all[at + 2]) << 8 |
                         static_cast<unsigned char>(all[at + 3]);
        out.emplace_back(static_cast<unsigned char>(all[at]), all.substr(at + 4, n));
        at += 4 + n;
    }
    return out;
}

TEST_F(TlsServer, DheGroupIsAtLeast2048Bits) {
    struct row {
        int32_t min_dh_bits;
        size_t prime_bytes;  // 0: no group fits
    } rows[] = {{1024, 256}, {2048, 256}, {3000, 384}, {4096, 512}, {4097, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.min_dh_bits);
        tls_server_owner owner(server::tls, false);
        server::options o = tls_options();
        o.min_dh_modulus_bits = r.min_dh_bits;
        owner.server.start(o);
        owner.deliver(bytes_of(tls_record(22, handshake_message(1, hello_fields().with_suites({0x0033}).body(false)))));
        EXPECT_TRUE(owner.pump_until([&] { return owner.server.state() != server::waiting_for_client_hello; }));
        if (r.prime_bytes == 0) {
            EXPECT_EQ(owner.server.state(), server::error);
            EXPECT_EQ(last_error(owner.server).code, ztls::alert_description::handshake_failure);
            continue;
        }
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished);
        const auto messages = messages_of(owner.sent);
        ASSERT_GE(messages.size(), 3u);
        ASSERT_EQ(messages[2].first, 12);  // ServerKeyExchange: dh_p first
        const std::string& body = messages[2].second;
        EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(body[0]) << 8 | static_cast<unsigned char>(body[1])),
                  r.prime_bytes);
    }
}

TEST_F(TlsServer, SignsWithSha1WhenTheClientNamesNoSignatureAlgorithms) {
    struct row {
        const char* certificate;
        uint16_t suite;
        uint8_t signature;
    } rows[] = {{"ec", 0xC02B, 3}, {"rsa", 0xC02F, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.certificate);
        tls_server_owner owner(server::tls, false);
        server::options o = tls_options();
        o.certificates = {};
        add_certificate(o, "*", files->load(r.certificate));
        owner.server.start(o);
        owner.deliver(bytes_of(
            tls_record(22, handshake_message(1, hello_fields().with_suites({r.suite}).with_curves({23}).body(false)))));
        ASSERT_TRUE(owner.pump_until([&] { return owner.server.state() != server::waiting_for_client_hello; }));
        const auto messages = messages_of(owner.sent);
        ASSERT_GE(messages.size(), 3u);
        ASSERT_EQ(messages[2].first, 12);
        // named_curve (3), secp256r1, a 65-byte point, then the algorithm pair.
        const std::string& body = messages[2].second;
        ASSERT_GT(body.size(), 71u);
        EXPECT_EQ(body.substr(0, 4), (std::string{3, 0, 23, 65}));
        EXPECT_EQ(body.substr(69, 2), (std::string{2, static_cast<char>(r.signature)}));
    }
}

// Alerts and the end of the client's data, fed while the server waits for the ClientHello (the same path
// serves every state up to Connected).
TEST_F(TlsServer, TakesAlertsAndTheEndOfTheClientsData) {
    const std::string close_notify = tls_record(21, std::string{1, 0});
    struct row {
        const char* name;
        int32_t kind;
        std::string bytes;
        bool end_of_input;
        int32_t code;  // -1: still waiting
        const char* domain;
        const char* note;
    } rows[] = {
        {"warning alert ignored", server::tls, tls_record(21, std::string{1, 90}), false, -1, "", ""},
        {"fatal alert", server::tls, tls_record(21, std::string{2, 40}), false, 40, "TLS-ALERT", ""},
        {"unreadable alert", server::tls, tls_record(21, std::string{2, 40, 0}), false, 80, "TLS-ALERT", ""},
        {"unreadable DTLS alert ignored", server::dtls, "", false, -1, "", ""},
        {"end without close_notify", server::tls, "", true, ztls::alert_description::decode_error, "TLS-ALERT",
         "Incoming data finished without close notify alert."},
        {"data after close_notify", server::tls, close_notify + tls_record(21, std::string{1, 90}), false,
         ztls::alert_description::unexpected_message, "TLS-ALERT",
         "Unexpected incoming data after close notify alert."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tls_server_owner owner(r.kind, false);
        server::options o = tls_options();
        if (r.kind == server::dtls) o.min_version = {3, 2};
        owner.server.start(o);
        pump();
        std::string bytes = r.bytes;
        if (r.kind == server::dtls) {
            bytes = std::string{
                21, static_cast<char>(0xFE), static_cast<char>(0xFF), 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 40, 0};
        }
        const size_t sent_before = owner.sent.size();
        if (!bytes.empty()) owner.deliver(bytes_of(bytes));
        if (r.end_of_input) {
            owner.server.network_incoming().set_end_of_data(true);
            owner.server.network_incoming().notify();
        }
        pump();
        if (r.code < 0) {
            EXPECT_EQ(owner.server.state(), server::waiting_for_client_hello);
            continue;
        }
        ASSERT_EQ(owner.server.state(), server::error);
        const error_seen e = last_error(owner.server);
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.domain, r.domain);
        EXPECT_EQ(e.note, r.note);
        if (std::string(r.name) == "fatal alert") {
            EXPECT_EQ(owner.sent.size(), sent_before);  // no alert in reply
        }
    }
}

TEST_F(TlsServer, ErrorWhileTheEphemeralKeyIsMadeSendsNoServerHello) {
    tls_server_owner owner(server::tls, false);
    owner.server.start(tls_options());
    pump();
    // Delivery runs the ClientHello step at once, which launches the ECDHE key work; its completion can only
    // come back once the loop runs, and by then a fatal alert has ended the handshake.
    owner.deliver(bytes_of(
        tls_record(22, handshake_message(1, hello_fields().with_suites({0xC02F}).with_curves({23}).body(false)))));
    ASSERT_EQ(owner.server.state(), server::waiting_for_client_hello);
    ASSERT_EQ(owner.server.server_hello()->suite.number(), 0xC02F);
    owner.deliver(bytes_of(tls_record(21, std::string{2, 40}, 3)));
    ASSERT_EQ(owner.server.state(), server::error);
    for (int i = 0; i < 50; ++i) owner.pump_once(5);
    EXPECT_EQ(owner.server.state(), server::error);
    EXPECT_EQ(owner.server.errors().size(), 1);
    for (const auto& r : records_of(owner.sent)) EXPECT_NE(r.first, 22);
}

// The client's key-exchange flight, written by the test: the server offers TLS_RSA_WITH_AES_128_CBC_SHA only.
TEST_F(TlsServer, ChecksTheClientKeyExchangeFlight) {
    const std::string ec = files->der("client-ec"), p384 = files->der("client-p384"),
                      small = files->der("client-rsa1024");
    auto certificate = [](const std::vector<std::string>& ders, const std::string& behind = {}) {
        zel::array<zel::byte_array> list;
        for (const auto& d : ders) list.push_back(zel::byte_array(bytes_of(d)));
        zel::byte_array body;
        ztls::write_certificate_list(list, body);
        body.append(bytes_of(behind));
        return handshake_message(11, body);
    };
    const std::string key_exchange =
        handshake_message(16, zel::byte_array(bytes_of(std::string{1, 0} + std::string(256, 7))));
    const std::string short_key_exchange =
        handshake_message(16, zel::byte_array(bytes_of(std::string{1, 0} + std::string(255, 7))));
    // {SHA-256, ECDSA} over nothing the client's key signed.
    const std::string verify =
        handshake_message(15, zel::byte_array(bytes_of(std::string{4, 3, 0, 8} + std::string(8, 1))));
    const std::string finished = handshake_message(20, zel::byte_array(bytes_of(std::string(12, 0))));

    struct row {
        const char* name;
        bool request;
        std::string messages;  // one record, followed by a ChangeCipherSpec record
        uint8_t alert;
    } rows[] = {
        {"signature that does not verify", true, certificate({ec}) + key_exchange + verify,
         ztls::alert_description::handshake_failure},
        {"requested certificate skipped", true, key_exchange + verify, ztls::alert_description::unexpected_message},
        {"empty certificate list", true, certificate({}) + key_exchange + verify,
         ztls::alert_description::bad_certificate},
        {"RSA key below the minimum", true, certificate({small}) + key_exchange + verify,
         ztls::alert_description::insufficient_security},
        {"EC key on a curve we did not list", true, certificate({p384}) + key_exchange + verify,
         ztls::alert_description::bad_certificate},
        {"not a certificate", true, certificate({"junk"}) + key_exchange + verify,
         ztls::alert_description::bad_certificate},
        {"bytes behind the certificate list", true, certificate({ec}, "x") + key_exchange + verify,
         ztls::alert_description::decode_error},
        {"CertificateVerify missing", true, certificate({ec}) + key_exchange,
         ztls::alert_description::unexpected_message},
        {"certificate nobody asked for", false, certificate({ec}) + key_exchange,
         ztls::alert_description::unexpected_message},
        {"CertificateVerify nobody asked for", false, key_exchange + verify,
         ztls::alert_description::unexpected_message},
        {"key exchange of the wrong length", false, short_key_exchange, ztls::alert_description::decode_error},
        {"Finished before the key exchange", false, finished, ztls::alert_description::decode_error},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tls_server_owner owner(server::tls, false);
        server::options o = tls_options();
        o.cipher_suites.clear();
        o.cipher_suites.push_back(0x002F);
        o.elliptic_curves.clear();
        o.elliptic_curves.push_back(23);
        o.request_client_certificate = r.request;
        owner.server.start(o);
        owner.deliver(bytes_of(tls_record(22, handshake_message(1, hello_fields().body(false)))));
        pump();
        ASSERT_EQ(owner.server.state(), server::waiting_for_client_finished);
        std::string flight = tls_record(22, r.messages, 3);
        if (r.messages != finished) flight += tls_record(20, std::string(1, 1), 3);
        owner.deliver(bytes_of(flight));
        EXPECT_TRUE(owner.pump_until([&] { return owner.server.state() == server::error; }));
        const error_seen e = last_error(owner.server);
        EXPECT_EQ(e.code, r.alert);
        EXPECT_EQ(e.domain, "TLS-ALERT");
        EXPECT_EQ(records_of(owner.sent).back(),
                  (std::pair<int, std::string>{21, std::string{2, static_cast<char>(r.alert)}}));
    }
}

// Our client and our server joined by a relay of the test that may drop, duplicate and reorder datagrams.
struct relay {
    relay(zel::test::tls_client_owner& client, tls_server_owner& server) : c(client), s(server) {}

    zel::test::tls_client_owner& c;
    tls_server_owner& s;
    std::mt19937 random{20240607};
    int drop_percent = 0, duplicate_percent = 0, reorder_percent = 0;
    size_t from_client = 0, from_server = 0;
    bool client_ended = false, server_ended = false;
    bool hold_client_end = false;  // the client's close_notify arrives, the end of its connection does not
    int dropped = 0;
    bool lose_first = false;  // the first datagram of each side is lost: both must retransmit on the timer
    std::function<void(std::string&)> change_client_hello;  // edits the client's first item on its way

    // Carries what each side sent since the last call; true when anything moved.
    bool carry() {
        bool moved = false;
        if (change_client_hello && from_client == 0 && !c.sent.empty()) change_client_hello(c.sent[0]);
        moved |= carry_from(c.sent, from_client, [this](const std::string& d) { s.deliver(bytes_of(d)); });
        moved |= carry_from(s.sent, from_server, [this](const std::string& d) { c.deliver(bytes_of(d)); });
        if (c.to_send.end_of_data() && !client_ended && !hold_client_end) {
            client_ended = moved = true;
            s.server.network_incoming().set_end_of_data(true);
            s.server.network_incoming().notify();
        }
        if (s.to_send.end_of_data() && !server_ended) {
            server_ended = moved = true;
            c.client.network_incoming().set_end_of_data(true);
            c.client.network_incoming().notify();
        }
        return moved;
    }
    template <class Deliver>
    bool carry_from(const std::vector<std::string>& sent, size_t& at, Deliver deliver) {
        std::vector<std::string> batch(sent.begin() + static_cast<std::ptrdiff_t>(at), sent.end());
        at = sent.size();
        std::vector<std::string> out;
        const bool first = at == batch.size();
        for (const auto& d : batch) {
            if (percent() < drop_percent || (lose_first && first && &d == &batch[0])) {
                ++dropped;
                continue;
            }
            out.push_back(d);
            if (percent() < duplicate_percent) out.push_back(d);
        }
        if (out.size() > 1 && percent() < reorder_percent) std::reverse(out.begin(), out.end());
        for (const auto& d : out) deliver(d);
        return !batch.empty();
    }
    int percent() { return static_cast<int>(random() % 100); }

    // Pumps and carries until `done`; when nothing moves, waits for background work and then moves the
    // test clock by `idle_ms` so that retransmission timers fire (0: gives up instead).
    template <class Pred>
    bool run(Pred done, int64_t idle_ms) {
        for (int round = 0; round < 2000 && !done(); ++round) {
            s.pump_once(0);
            if (carry()) continue;
            bool moved = false;
            for (int wait = 0; wait < 50 && !moved && !done(); ++wait) {
                s.pump_once(10);
                moved = carry();
            }
            if (moved || done()) continue;
            if (idle_ms == 0) break;
            zel::test::fake_clock::advance_ms(idle_ms);
        }
        return done();
    }
};

zel::protocol::tls::client2::options client_options(int32_t kind) {
    zel::protocol::tls::client2::options o;
    o.min_version = {3, 2};
    o.max_version = {3, 3};
    for (const uint16_t x : {0xC02B, 0xC02F}) o.cipher_suites.push_back(x);
    o.elliptic_curves.push_back(23);
    if (kind == server::dtls) o.srtp_profiles.push_back(0x0001);
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    return o;
}

TEST_F(TlsServer, OurClientThroughALossyDatagramRelay) {
    using zel::protocol::tls::client2;
    // A chain long enough to be cut into several DTLS fragments.
    const std::string chain_text = zel::test::read_file(*files / "rsa.pem") +
                                   zel::test::read_file(*files / "host.pem") +
                                   zel::test::read_file(*files / "wild.pem") + zel::test::read_file(*files / "rsa.key");
    zel::public_key_cryptography::pem::binary_data pem;
    zel::public_key_cryptography::pem::decode(
        pem, zel::array_const_ref<char>(chain_text.data(), static_cast<int32_t>(chain_text.size())));
    server::options o = srtp_options("rsa");
    o.certificates = {};
    add_certificate(o, "*",
                    zel::shared_ptr<const ztls::private_certificate>(new ztls::private_certificate(&pem.blocks)));
    o.max_client_response_ms = 120000;

    zel::test::tls_client_owner c(client2::dtls, -1);
    c.certificate = files->load("client-ec");
    tls_server_owner s(server::dtls, false);
    relay link(c, s);
    link.drop_percent = 10;
    link.lose_first = true;
    link.duplicate_percent = 20;
    link.reorder_percent = 50;
    s.server.start(o);
    c.client.start(client_options(client2::dtls));
    ASSERT_TRUE(
        link.run([&] { return c.client.state() >= client2::connected && s.server.state() >= server::connected; }, 1000))
        << errors_text(s.server);
    zel::string client_errors;
    c.client.errors().to_string(client_errors);
    ASSERT_EQ(c.client.state(), client2::connected) << str(client_errors) << errors_text(s.server);
    ASSERT_EQ(s.server.state(), server::connected);
    EXPECT_GT(link.dropped, 0);
    EXPECT_EQ(c.srtp_profiles, std::vector<uint16_t>{0x0001});
    EXPECT_EQ(c.chain_length, 3);
    ASSERT_EQ(s.chain.size(), 1u);
    EXPECT_EQ(s.chain[0], files->der("client-ec"));
    EXPECT_TRUE(c.extended_master_secret);
    // Both ends export the same SRTP keys.
    unsigned char ours[60], theirs[60];
    zel::array_ref<unsigned char> out1[] = {zel::array_ref<unsigned char>(ours, 60)};
    zel::array_ref<unsigned char> out2[] = {zel::array_ref<unsigned char>(theirs, 60)};
    s.server.exporter_secrets().export_keying_material(zel::array_const_ref<zel::array_ref<unsigned char>>(out1, 1),
                                                       "EXTRACTOR-dtls_srtp");
    c.client.exporter_secrets().export_keying_material(zel::array_const_ref<zel::array_ref<unsigned char>>(out2, 1),
                                                       "EXTRACTOR-dtls_srtp");
    EXPECT_EQ(hex(zel::array_const_ref<unsigned char>(ours, 60)), hex(zel::array_const_ref<unsigned char>(theirs, 60)));
    // Application data ends the retransmission of the server's last flight; each record is one item.
    link.drop_percent = link.duplicate_percent = link.reorder_percent = 0;
    c.send_text("one");
    c.send_text("two");
    ASSERT_TRUE(link.run([&] { return s.plaintext.size() >= 6; }, 0));
    EXPECT_EQ(s.plaintext, "onetwo");
}

TEST_F(TlsServer, OurClientOverTlsWaitsForTheOwnerThenCarriesDataAndClosesCleanly) {
    using zel::protocol::tls::client2;
    for (const bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "rejected" : "accepted");
        zel::test::tls_client_owner c(client2::tls, -1);
        c.certificate = files->load("client-rsa");
        tls_server_owner s(server::tls, false);
        s.judge = false;
        relay link(c, s);
        server::options o = tls_options();
        o.request_client_certificate = true;
        o.max_client_response_ms = 1000;
        s.server.start(o);
        c.client.start(client_options(client2::tls));
        ASSERT_TRUE(link.run([&] { return s.server.state() == server::received_client_finished; }, 0))
            << errors_text(s.server);
        // The owner's check of the client's certificate has no time limit (the client gives up after 15 s).
        zel::test::fake_clock::advance_ms(10000);
        link.run([] { return false; }, 0);
        ASSERT_EQ(s.server.state(), server::received_client_finished);
        ASSERT_EQ(s.chain.size(), 1u);
        EXPECT_EQ(s.chain[0], files->der("client-rsa"));
        if (reject) {
            s.server.abort_with_alert(ztls::alert::fatal(ztls::alert_description::bad_certificate),
                                      zel::location::current(), zel::string("rejected by the test"));
            link.run([&] { return c.client.state() == client2::error; }, 0);
            EXPECT_EQ(c.client.state(), client2::error);
            EXPECT_EQ(c.client.errors()[0].code, ztls::alert_description::bad_certificate);
            EXPECT_EQ(last_error(s.server).note, "rejected by the test");
            continue;
        }
        s.server.accept_client_certificate();
        ASSERT_TRUE(link.run([&] { return c.client.state() == client2::connected; }, 0));
        ASSERT_EQ(s.server.state(), server::connected);
        // 40000 bytes go out as records of 16384, 16384 and 7232 bytes (AES-GCM adds 24 to each).
        const size_t before = s.sent.size();
        s.send_text(std::string(40000, 'z'));
        ASSERT_TRUE(link.run([&] { return c.plaintext.size() >= 40000; }, 0));
        std::vector<size_t> sizes;
        for (const auto& r :
             records_of(std::vector<std::string>(s.sent.begin() + static_cast<std::ptrdiff_t>(before), s.sent.end())))
            sizes.push_back(r.second.size());
        EXPECT_EQ(sizes, (std::vector<size_t>{16408, 16408, 7256}));
        c.send_text("reply");
        ASSERT_TRUE(link.run([&] { return s.plaintext == "reply"; }, 0));
        // The client's close_notify ends its data although its connection stays open; a clean close needs
        // both halves.
        link.hold_client_end = true;
        c.close_output();
        EXPECT_TRUE(link.run([&] { return s.peer_closed; }, 0));
        EXPECT_EQ(s.server.state(), server::connected);
        link.hold_client_end = false;
        s.close_output();
        EXPECT_TRUE(link.run([&] { return s.server.state() == server::disconnected; }, 0)) << errors_text(s.server);
        EXPECT_TRUE(s.peer_closed);
    }
}

TEST_F(TlsServer, ClientFinishedOverADifferentLogIsADecodeError) {
    using zel::protocol::tls::client2;
    zel::test::tls_client_owner c(client2::tls, -1);
    tls_server_owner s(server::tls, false);
    relay link(c, s);
    // The client's extended_master_secret becomes an extension the server ignores: both ends derive the
    // same keys, but the server's log holds a ClientHello the client never sent.
    link.change_client_hello = [](std::string& hello) {
        const size_t at = hello.rfind(std::string{0, 23, 0, 0});
        ASSERT_NE(at, std::string::npos);
        hello[at + 1] = 24;
    };
    s.server.start(tls_options());
    c.client.start(client_options(client2::tls));
    link.run([&] { return s.server.state() == server::error; }, 0);
    ASSERT_EQ(s.server.state(), server::error);
    EXPECT_EQ(last_error(s.server).code, ztls::alert_description::decode_error);
    link.run([&] { return c.client.state() == client2::error; }, 0);
    EXPECT_EQ(c.client.errors()[0].code, ztls::alert_description::decode_error);
}

}  // namespace
