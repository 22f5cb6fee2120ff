#include "zel_protocol_tls_client2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "support/tls_client_owner.h"
#include "support/tls_server_peer.h"
#include "support/tls_test_support.h"
#include "support/zel_test_loop.h"
#include "zel_bytes.h"
#include "zel_error.h"
#include "zel_hex.h"
#include "zel_protocol_tls_handshake_formats.h"
#include "zel_protocol_tls_prf.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_time_platform.h"

namespace {

namespace ztls = zel::protocol::tls;
using client = ztls::client2;
using zel::test::tls_client_owner;
using zel::test::tls_server_peer;
using namespace zel::test::tls_support;

client::options options_for(std::vector<uint16_t> suites, std::vector<uint16_t> curves = {},
                            ztls::protocol_version min = {3, 3}, ztls::protocol_version max = {3, 3}) {
    client::options o;
    o.min_version = min;
    o.max_version = max;
    for (const uint16_t s : suites) o.cipher_suites.push_back(s);
    for (const uint16_t c : curves) o.elliptic_curves.push_back(c);
    o.min_rsa_modulus_bits = 2048;
    o.min_dh_modulus_bits = 2048;
    o.tolerate_missing_close_notify = true;
    return o;
}

class TlsClient : public zel::test::loop_test {};

TEST_F(TlsClient, NamesItsStates) {
    const char* names[] = {"Not Started",
                           "Inactive",
                           "Waiting for Server Hello Done",
                           "Received Server Hello Done",
                           "Connecting",
                           "Connected",
                           "Disconnected",
                           "Error"};
    for (int32_t s = 0; s < 8; ++s) EXPECT_EQ(str(client::state_name(s)), names[s]);
    EXPECT_EQ(str(client::state_name(8)), "!!!");
    EXPECT_EQ(str(client::state_name(-1)), "!!!");
}

TEST_F(TlsClient, StartRefusesBadOptionsBeforeSendingAnything) {
    struct row {
        int32_t kind;
        client::options o;
        const char* note;  // null: accepted
    } rows[] = {
        {client::tls, options_for({0x002F}, {}, {3, 3}, {3, 1}), "Bad version range"},
        {client::dtls, options_for({0x002F}, {}, {3, 1}, {3, 3}), "Bad version range"},
        {client::dtls, options_for({0x002F}, {}, {3, 2}, {3, 3}), nullptr},
        {client::tls, options_for({}), "No cipher suites specified"},
        {client::dtls, options_for({0x002F, 0x0005}), "Forbidden cipher suite(s) specified"},
        // RC4 is broken (RFC 7465): refused over TLS too.
        {client::tls, options_for({0x002F, 0x0004}), "Forbidden cipher suite(s) specified"},
        {client::tls, options_for({0xC007}, {23}), "Forbidden cipher suite(s) specified"},
        {client::tls, options_for({0x002F, 0xC02F}), "No elliptic curves specified"},
        {client::tls, options_for({0x002F, 0x009E}), nullptr},
        {client::tls, options_for({0x1234}), nullptr},  // unknown ids are offered too
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.note ? r.note : "accepted");
        tls_client_owner owner(r.kind, -1);
        owner.client.start(r.o);
        pump();
        if (r.note == nullptr) {
            EXPECT_EQ(owner.client.state(), client::waiting_for_server_hello_done);
            EXPECT_FALSE(owner.sent.empty());
            continue;
        }
        EXPECT_EQ(owner.client.state(), client::error);
        const error_seen e = last_error(owner.client);
        EXPECT_EQ(e.code, zel::generic_error::precondition_violation);
        EXPECT_EQ(e.domain, "GENERIC");
        EXPECT_EQ(e.note, r.note);
        EXPECT_TRUE(owner.sent.empty());
        // A second start does nothing and records nothing.
        owner.client.start(options_for({0x002F}));
        EXPECT_EQ(owner.client.errors().size(), 1);
    }
}

// The ClientHello of the first record the client sent.
ztls::client_hello sent_client_hello(const tls_client_owner& owner) {
    ztls::client_hello hello;
    const auto records = records_of(owner.sent);
    EXPECT_FALSE(records.empty());
    if (records.empty()) return hello;
    EXPECT_EQ(records[0].first, 22);
    zel::array_const_ref<unsigned char> body;
    EXPECT_TRUE(ztls::read_handshake_message(bytes_of(records[0].second), ztls::handshake_type::client_hello, body));
    EXPECT_TRUE(hello.read(body));
    return hello;
}

TEST_F(TlsClient, ClientHelloCarriesTheOptionsAndAsksForSafeRenegotiationAndExtendedMasterSecret) {
    struct row {
        const char* what;
        client::options o;
        bool curves, signature_algorithms;
    } rows[] = {
        {"TLS 1.2 with curves", options_for({0xC02F, 0x009C}, {23, 24}, {3, 1}, {3, 3}), true, true},
        {"TLS 1.1 without curves", options_for({0x002F, 0x0033}, {}, {3, 1}, {3, 2}), false, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.what);
        client::options::server_name sni;
        sni.name = "server.test";
        r.o.server_names.push_back(sni);
        const int64_t before = zel::time::now_unix().seconds;
        tls_client_owner owner(client::tls, -1);
        owner.client.start(r.o);
        pump();
        const int64_t after = zel::time::now_unix().seconds;
        const ztls::client_hello hello = sent_client_hello(owner);
        EXPECT_EQ(hello.client_version, r.o.max_version);
        const int64_t t = zel::bytes::load_be(hello.random.view(), 0, 4);
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(hello.session_id_length, 0);
        ASSERT_EQ(hello.cipher_suites.size(), r.o.cipher_suites.size() + 1);
        for (int32_t i = 0; i < r.o.cipher_suites.size(); ++i) {
            EXPECT_EQ(hello.cipher_suites[i].number(), r.o.cipher_suites[i]);
        }
        EXPECT_EQ(hello.cipher_suites.back().number(), 0x00FF);  // TLS_EMPTY_RENEGOTIATION_INFO_SCSV
        ASSERT_EQ(hello.compression_methods.size(), 1);
        EXPECT_EQ(hello.compression_methods[0], 0);
        EXPECT_EQ(ztls::extended_master_secret_presence(hello.extensions), ztls::extension_presence::present);
        EXPECT_EQ(hello.extensions.elliptic_curves.size(), r.curves ? 2 : 0);
        EXPECT_EQ(hello.extensions.ec_point_formats.size(), r.curves ? 2 : 0);
        EXPECT_EQ(hello.extensions.signature_algorithms.size(), r.signature_algorithms ? 10 : 0);
        ASSERT_EQ(hello.extensions.server_names.size(), 1);
        EXPECT_EQ(hello.extensions.server_names[0].name_type, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hello.extensions.server_names[0].host_name.data()),
                              static_cast<size_t>(hello.extensions.server_names[0].host_name.size())),
                  "server.test");
        // The record header carries the minimum version until the ServerHello fixes one.
        EXPECT_EQ(static_cast<unsigned char>(owner.sent[0][1]), r.o.min_version.major);
        EXPECT_EQ(static_cast<unsigned char>(owner.sent[0][2]), r.o.min_version.minor);
    }
}

TEST_F(TlsClient, HandshakeTimesOutAfterFifteenSecondsWithoutSendingAnAlert) {
    tls_client_owner owner(client::tls, -1);
    owner.client.start(options_for({0x002F}));
    pump();
    ASSERT_EQ(owner.client.state(), client::waiting_for_server_hello_done);
    const size_t sent = owner.sent.size();
    zel::test::fake_clock::advance_ms(14999);
    pump();
    EXPECT_EQ(owner.client.state(), client::waiting_for_server_hello_done);
    zel::test::fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(owner.client.state(), client::error);
    const error_seen e = last_error(owner.client);
    EXPECT_EQ(e.code, zel::generic_error::protocol_error);
    EXPECT_EQ(e.domain, "GENERIC");
    EXPECT_EQ(e.note, "TLS handshake timed out.");
    EXPECT_EQ(owner.sent.size(), sent);
}

// ---- Servers of the test: a certificate authority, server and client certificates, DH parameters ----------

struct credentials {
    zel::test::temp_folder folder;
    bool made = false;

    std::string operator/(const std::string& name) const { return folder / name; }

    credentials() {
        const std::string d = folder.path();
        auto run = [](const std::string& c) { return zel::test::run_command("(" + c + ") >/dev/null 2>&1"); };
        made =
            run("cd " + d +
                " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj /CN=ca.test"
                " && openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj /CN=server.test"
                " && openssl x509 -req -in rsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out rsa.pem -days 30"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr"
                "    -subj /CN=server.test"
                " && openssl x509 -req -in ec.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out ec.pem -days 30"
                " && openssl req -newkey rsa:2048 -nodes -keyout other.key -out other.csr -subj /CN=other.test"
                " && openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out other.pem -days 30"
                " && openssl req -newkey rsa:2048 -nodes -keyout client-rsa.key -out client-rsa.csr -subj /CN=client"
                " && openssl x509 -req -in client-rsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                "    -out client-rsa.pem -days 30"
                " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout client-ec.key"
                "    -out client-ec.csr -subj /CN=client"
                " && openssl x509 -req -in client-ec.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                "    -out client-ec.pem -days 30"
                " && openssl req -x509 -newkey rsa:1024 -nodes -keyout rsa1024.key -out rsa1024.pem -days 30"
                "    -subj /CN=small.test"
                " && openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe2048 -out dh2048.pem"
                // More than 16 KiB of chain: the CA certificate repeated behind the server's.
                " && for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18; do cat ca.pem; done > big-chain.pem");
    }

    zel::shared_ptr<ztls::private_certificate> client_certificate(const std::string& name) const {
        return load_private_certificate(*this / (name + ".pem"), *this / (name + ".key"));
    }
};

// Made once for the whole test program, on first use.
credentials& shared_credentials() {
    static credentials made;
    return made;
}

// The DER of the first certificate of a PEM file of the credentials.
std::string der_of(const std::string& name) { return first_der_of(shared_credentials() / name); }

class TlsClientInterop : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        files = &shared_credentials();
        ASSERT_TRUE(files->made);
    }

    // `openssl s_server` on a free port with the arguments; its key log goes to keylog.txt.
    std::unique_ptr<tls_server_peer> s_server(const std::string& arguments, bool datagram = false) {
        const std::string dir = files->folder.path();
        auto peer = std::make_unique<tls_server_peer>(
            "openssl s_server -accept 127.0.0.1:{port} -keylogfile " + dir + "/keylog.txt " + arguments,
            dir + "/server-output.txt", "ACCEPT", datagram);
        EXPECT_TRUE(peer->ready()) << peer->failure();
        return peer;
    }

    // A TLS 1.2 server with the RSA certificate that sends every line back reversed.
    std::unique_ptr<tls_server_peer> rsa_server() {
        const std::string d = files->folder.path();
        return s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key");
    }

    // Connects, handshakes, sends a line to the reversing server and reads it back reversed.
    struct outcome {
        bool connected = false;
        std::string echo;
        std::string master_secret;  // hex of the client's master secret
        std::string client_random;
        bool extended_master_secret = false;
    };
    outcome exchange(uint16_t port, const client::options& o, tls_client_owner* keep = nullptr, bool datagram = false) {
        outcome r;
        std::optional<tls_client_owner> local;
        if (keep == nullptr)
            local.emplace(datagram ? client::dtls : client::tls, tls_client_owner::connect_to(port, datagram));
        tls_client_owner& owner = keep != nullptr ? *keep : *local;
        owner.client.start(o);
        r.connected = owner.handshake();
        if (!r.connected) {
            zel::string text;
            owner.client.errors().to_string(text);
            ADD_FAILURE() << "state " << str(client::state_name(owner.client.state())) << ": " << str(text);
            return r;
        }
        const ztls::exporter_secrets secrets = owner.client.exporter_secrets();
        r.client_random = hex(zel::array_const_ref<unsigned char>(secrets.randoms, 32));
        r.master_secret = hex(zel::array_const_ref<unsigned char>(secrets.master_secret, 48));
        r.extended_master_secret = owner.extended_master_secret;
        owner.send_text("ping-pong\n");
        if (!datagram) owner.pump_until([&] { return owner.plaintext.size() >= 10; });
        r.echo = owner.plaintext;
        return r;
    }

    // The master secret the server logged for the client random, in hex.
    static std::string logged_master_secret(const std::string& client_random) {
        const std::string log = zel::test::read_file(*files / "keylog.txt");
        const std::string key = "CLIENT_RANDOM " + client_random + " ";
        const size_t at = log.find(key);
        return at == std::string::npos ? std::string() : log.substr(at + key.size(), 96);
    }

    static inline credentials* files = nullptr;
};

TEST_F(TlsClientInterop, EveryCipherSuiteAtTls12AgreesOnTheMasterSecret) {
    const std::string d = files->folder.path();
    auto server = s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key -dcert " + d +
                           "/ec.pem -dkey " + d + "/ec.key -dhparam " + d + "/dh2048.pem -cipher ALL:@SECLEVEL=0");
    ASSERT_TRUE(server->ready());
    // 3DES has no suite in Debian's OpenSSL; gnutls-serv covers it below.
    const uint16_t suites[] = {0x002F, 0x003C, 0x009C, 0x0035, 0x003D, 0x009D, 0x0033, 0x0067,
                               0x009E, 0x0039, 0x006B, 0x009F, 0xC013, 0xC027, 0xC02F, 0xC014,
                               0xC028, 0xC030, 0xC009, 0xC023, 0xC02B, 0xC00A, 0xC024, 0xC02C};
    for (const uint16_t suite : suites) {
        SCOPED_TRACE(str(ztls::cipher_suite_name(ztls::cipher_suite::of(suite))));
        const outcome r = exchange(server->port(), options_for({suite}, {23}));
        ASSERT_TRUE(r.connected);
        EXPECT_EQ(r.echo, "gnop-gnip\n");
        // The server agreed to the extended master secret, so equal secrets prove its derivation.
        EXPECT_TRUE(r.extended_master_secret);
        EXPECT_EQ(logged_master_secret(r.client_random), r.master_secret);
    }
}

TEST_F(TlsClientInterop, EveryNamedCurve) {
    const std::string d = files->folder.path();
    auto server = s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d +
                           "/rsa.key -cipher "
                           "ECDHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0 -curves secp160k1:secp160r1:secp160r2:secp192k1:"
                           "secp192r1:secp224k1:secp224r1:secp256k1:secp256r1:secp384r1:secp521r1:brainpoolP256r1:"
                           "brainpoolP384r1:brainpoolP512r1");
    ASSERT_TRUE(server->ready());
    for (uint16_t curve = 15; curve <= 28; ++curve) {
        SCOPED_TRACE(str(ztls::named_curve_name(curve)));
        const outcome r = exchange(server->port(), options_for({0xC02F}, {curve}));
        ASSERT_TRUE(r.connected);
        EXPECT_EQ(r.echo, "gnop-gnip\n");
        EXPECT_EQ(logged_master_secret(r.client_random), r.master_secret);
    }
}

TEST_F(TlsClientInterop, OlderVersions) {
    const std::string d = files->folder.path();
    struct row {
        const char* flag;
        ztls::protocol_version version;
        uint16_t suite;
    } rows[] = {{"-tls1", {3, 1}, 0xC013}, {"-tls1_1", {3, 2}, 0x0033}, {"-tls1_1", {3, 2}, 0x002F}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.flag);
        auto server = s_server(std::string(r.flag) + " -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key -dhparam " +
                               d + "/dh2048.pem -cipher 'DEFAULT:@SECLEVEL=0'");
        ASSERT_TRUE(server->ready());
        const outcome got = exchange(server->port(), options_for({r.suite}, {23}, {3, 1}, {3, 3}));
        ASSERT_TRUE(got.connected);
        EXPECT_EQ(got.echo, "gnop-gnip\n");
        EXPECT_EQ(logged_master_secret(got.client_random), got.master_secret);
    }
}

TEST_F(TlsClientInterop, ClientCertificates) {
    const std::string d = files->folder.path();
    auto server = s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key -CAfile " + d +
                           "/ca.pem -Verify 1 -verify_return_error");
    ASSERT_TRUE(server->ready());
    for (const char* name : {"client-rsa", "client-ec"}) {
        SCOPED_TRACE(name);
        tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
        owner.certificate = files->client_certificate(name);
        ASSERT_TRUE(owner.certificate->is_usable());
        const outcome r = exchange(server->port(), options_for({0xC02F}, {23}), &owner);
        ASSERT_TRUE(r.connected);
        EXPECT_TRUE(owner.requested);
        EXPECT_EQ(r.echo, "gnop-gnip\n");
    }
    // Without a certificate the client sends an empty Certificate message and the server refuses.
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    owner.client.start(options_for({0xC02F}, {23}));
    EXPECT_FALSE(owner.handshake());
    EXPECT_EQ(owner.client.state(), client::error);
}

TEST_F(TlsClientInterop, ServerNameSelectsTheCertificate) {
    const std::string d = files->folder.path();
    auto server =
        s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key -servername other.test -cert2 " + d +
                 "/other.pem -key2 " + d + "/other.key -servername_fatal");
    ASSERT_TRUE(server->ready());
    const std::string other_der = der_of("other.pem");
    struct row {
        const char* name;
        bool connects;
    } rows[] = {{"other.test", true}, {"unknown.test", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        client::options o = options_for({0xC02F}, {23});
        client::options::server_name sni;
        sni.name = r.name;
        o.server_names.push_back(sni);
        tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
        owner.client.start(o);
        owner.pump_until([&] { return owner.client.state() >= client::connected; });
        EXPECT_EQ(owner.client.state(), r.connects ? client::connected : client::error);
        if (r.connects) {
            EXPECT_EQ(owner.leaf, other_der);
        } else {
            EXPECT_EQ(last_error(owner.client).code, ztls::alert_description::unrecognized_name);
        }
    }
}

TEST_F(TlsClientInterop, ChainAbove16KiB) {
    const std::string d = files->folder.path();
    auto server =
        s_server("-tls1_2 -rev -cert " + d + "/rsa.pem -key " + d + "/rsa.key -cert_chain " + d + "/big-chain.pem");
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    const outcome r = exchange(server->port(), options_for({0xC02F}, {23}), &owner);
    ASSERT_TRUE(r.connected);
    EXPECT_EQ(owner.chain_length, 19);
    EXPECT_EQ(r.echo, "gnop-gnip\n");
}

TEST_F(TlsClientInterop, CloseNotifyBothWays) {
    auto server = rsa_server();
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    const outcome r = exchange(server->port(), options_for({0xC02F}, {23}), &owner);
    ASSERT_TRUE(r.connected);
    owner.close_output();
    EXPECT_TRUE(owner.pump_until([&] { return owner.client.state() != client::connected; }));
    EXPECT_EQ(owner.client.state(), client::disconnected);
    EXPECT_TRUE(owner.peer_closed);
}

// `s_server -www` sends its page and its close_notify, then waits for ours before it closes the connection:
// the alert alone ends the server's data.
TEST_F(TlsClientInterop, TheServersCloseNotifyEndsItsDataWhileTheConnectionStaysOpen) {
    const std::string d = files->folder.path();
    auto server = s_server("-tls1_2 -www -cert " + d + "/rsa.pem -key " + d + "/rsa.key");
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    owner.client.start(options_for({0xC02F}, {23}));
    ASSERT_TRUE(owner.handshake());
    owner.send_text("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(owner.pump_until([&] { return owner.peer_closed; }));
    EXPECT_NE(owner.plaintext.find("</HTML>"), std::string::npos) << owner.plaintext;
    EXPECT_EQ(owner.client.state(), client::connected);
    owner.close_output();
    EXPECT_TRUE(owner.pump_until([&] { return owner.client.state() == client::disconnected; }));
}

TEST_F(TlsClientInterop, AnHourOfCertificateCheckingIsNoTimeoutAndTheFlightLeavesOnAcceptance) {
    auto server = rsa_server();
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    owner.defer_accept = true;
    owner.client.start(options_for({0xC02F}, {23}));
    ASSERT_TRUE(owner.pump_until([&] { return owner.client.state() == client::received_server_hello_done; }));
    // Let the key-exchange work finish before the owner answers.
    owner.pump_until([] { return false; }, 200);
    zel::test::fake_clock::advance_ms(3600 * 1000);
    owner.pump_once(0);
    ASSERT_EQ(owner.client.state(), client::received_server_hello_done);
    owner.client.accept_server_certificate();
    ASSERT_TRUE(owner.handshake());
    owner.send_text("ping-pong\n");
    EXPECT_TRUE(owner.pump_until([&] { return owner.plaintext == "gnop-gnip\n"; }));
}

// The payload lengths of the TLS records in the bytes.
std::vector<size_t> record_lengths(const std::string& bytes, uint8_t type) {
    std::vector<size_t> out;
    for (const auto& r : records_of({bytes})) {
        if (r.first == type) out.push_back(r.second.size());
    }
    return out;
}

TEST_F(TlsClientInterop, PlaintextIsCutIntoRecordsOfAtMost16KiBAndCloseNotifyGoesOnce) {
    auto server = rsa_server();
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    owner.client.start(options_for({0xC02F}, {23}));  // AES-128-GCM: 24 bytes of nonce and tag per record
    ASSERT_TRUE(owner.handshake());
    struct row {
        size_t write;
        std::vector<size_t> records;
    } rows[] = {{40000, {16408, 16408, 7256}}, {0, {24}}, {16384, {16408}}, {16385, {16408, 25}}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.write);
        const size_t before = owner.sent.size();
        owner.send_text(std::string(r.write, 'x'));
        owner.pump_once(0);
        std::string out;
        for (size_t i = before; i < owner.sent.size(); ++i) out += owner.sent[i];
        EXPECT_EQ(record_lengths(out, 23), r.records);
    }
    const size_t before = owner.sent.size();
    owner.close_output();
    owner.close_output();
    owner.pump_once(0);
    std::string out;
    for (size_t i = before; i < owner.sent.size(); ++i) out += owner.sent[i];
    EXPECT_EQ(record_lengths(out, 21), std::vector<size_t>{26});
}

TEST_F(TlsClientInterop, StreamEndWithoutCloseNotify) {
    for (const bool tolerate : {true, false}) {
        SCOPED_TRACE(tolerate ? "tolerated" : "not tolerated");
        zel::test::incident_collector log("tls-client");
        auto server = rsa_server();
        ASSERT_TRUE(server->ready());
        tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
        client::options o = options_for({0xC02F}, {23});
        o.tolerate_missing_close_notify = tolerate;
        owner.client.start(o);
        ASSERT_TRUE(owner.handshake());
        server.reset();  // the server process ends without a close_notify
        owner.pump_until([&] { return owner.peer_closed || owner.client.state() == client::error; });
        if (tolerate) {
            EXPECT_TRUE(owner.peer_closed);
            EXPECT_EQ(owner.client.state(), client::connected);
            owner.close_output();
            owner.pump_once(0);
            EXPECT_EQ(owner.client.state(), client::disconnected);
        } else {
            EXPECT_EQ(owner.client.state(), client::error);
            const error_seen e = last_error(owner.client);
            EXPECT_EQ(e.code, ztls::alert_description::decode_error);
            EXPECT_EQ(e.note, "Incoming data finished without close notify alert.");
        }
        owner.pump_once(0);
        int warnings = 0;
        for (const auto& e : log.received) {
            if (e->level != zel::incident::level_warning) continue;
            for (const auto& detail : e->details) {
                if (str(detail.name) == "Tolerate Missing Close Notify Alert") {
                    ++warnings;
                    EXPECT_EQ(str(detail.value), tolerate ? "Yes" : "No");
                }
            }
        }
        EXPECT_EQ(warnings, 1);
    }
}

TEST_F(TlsClientInterop, RejectedCertificateSendsBadCertificate) {
    auto server = rsa_server();
    ASSERT_TRUE(server->ready());
    tls_client_owner owner(client::tls, tls_client_owner::connect_to(server->port(), false));
    owner.reject = true;
    owner.client.start(options_for({0xC02F}, {23}));
    owner.pump_until([&] { return owner.client.state() >= client::connected; });
    EXPECT_EQ(owner.client.state(), client::error);
    const error_seen e = last_error(owner.client);
    EXPECT_EQ(e.code, ztls::alert_description::bad_certificate);
    EXPECT_EQ(e.note, "rejected by the test");
    EXPECT_TRUE(server->wait_for_output("bad certificate"));
}

TEST_F(TlsClientInterop, Dtls10AfterHelloVerifyRequest) {
    const std::string d = files->folder.path();
    auto server =
        s_server("-dtls1 -listen -cipher 'DEFAULT:@SECLEVEL=0' -cert " + d + "/rsa.pem -key " + d + "/rsa.key", true);
    ASSERT_TRUE(server->ready());
    client::options o = options_for({0xC013}, {23}, {3, 2}, {3, 2});
    const outcome r = exchange(server->port(), o, nullptr, true);
    ASSERT_TRUE(r.connected) << server->output();
    EXPECT_TRUE(server->wait_for_output("ping-pong"));
    EXPECT_EQ(logged_master_secret(r.client_random), r.master_secret);
}

TEST_F(TlsClientInterop, Dtls12SrtpKeyingMaterialMatchesTheServer) {
    const std::string d = files->folder.path();
    auto server = s_server("-dtls1_2 -cert " + d + "/ec.pem -key " + d +
                               "/ec.key -use_srtp SRTP_AES128_CM_SHA1_80 "
                               "-keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60",
                           true);
    ASSERT_TRUE(server->ready());
    client::options o = options_for({0xC02B}, {23});
    o.srtp_profiles.push_back(0x0001);
    tls_client_owner owner(client::dtls, tls_client_owner::connect_to(server->port(), true));
    const outcome r = exchange(server->port(), o, &owner, true);
    ASSERT_TRUE(r.connected);
    EXPECT_EQ(owner.srtp_profiles, std::vector<uint16_t>{0x0001});
    EXPECT_TRUE(server->wait_for_output("ping-pong"));
    EXPECT_EQ(logged_master_secret(r.client_random), r.master_secret);
    unsigned char keys[60];
    zel::array_ref<unsigned char> out[] = {zel::array_ref<unsigned char>(keys, 60)};
    owner.client.exporter_secrets().export_keying_material(zel::array_const_ref<zel::array_ref<unsigned char>>(out, 1),
                                                           "EXTRACTOR-dtls_srtp");
    ASSERT_TRUE(server->wait_for_output("Keying material: "));
    const std::string output = server->output();
    const size_t at = output.find("Keying material: ") + 17;
    std::string theirs = output.substr(at, 120);
    for (auto& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(hex(zel::array_const_ref<unsigned char>(keys, 60)), theirs);
}

// ---- The server's first flight, written by the test ------------------------------------------------------

// Handshake messages of a scripted server, sent in one plaintext record.
struct scripted_flight {
    ztls::protocol_version record_version{3, 3};
    std::string messages;

    static std::string message(uint8_t type, const zel::byte_array& body) {
        std::string m(1, static_cast<char>(type));
        m += static_cast<char>(body.size() >> 16);
        m += static_cast<char>(body.size() >> 8);
        m += static_cast<char>(body.size());
        m.append(reinterpret_cast<const char*>(body.data()), static_cast<size_t>(body.size()));
        return m;
    }
    scripted_flight& add(uint8_t type, const zel::byte_array& body) {
        messages += message(type, body);
        return *this;
    }
    scripted_flight& hello(const ztls::server_hello& h) {
        zel::byte_array body;
        h.write(body);
        return add(ztls::handshake_type::server_hello, body);
    }
    scripted_flight& certificate(const std::vector<std::string>& ders) {
        zel::array<zel::byte_array> list;
        for (const auto& d : ders) list.push_back(zel::byte_array(bytes_of(d)));
        zel::byte_array body;
        ztls::write_certificate_list(list, body);
        return add(ztls::handshake_type::certificate, body);
    }
    scripted_flight& done(const std::string& body = {}) {
        return add(ztls::handshake_type::server_hello_done, zel::byte_array(bytes_of(body)));
    }
    std::string record() const {
        std::string r(1, '\x16');
        r += static_cast<char>(record_version.major);
        r += static_cast<char>(record_version.minor);
        r += static_cast<char>(messages.size() >> 8);
        r += static_cast<char>(messages.size());
        return r + messages;
    }
};

ztls::server_hello hello_for(uint16_t suite, ztls::protocol_version version = {3, 3}) {
    ztls::server_hello h;
    h.server_version = version;
    for (int i = 0; i < 32; ++i) h.random.bytes[i] = static_cast<unsigned char>(i);
    h.suite = ztls::cipher_suite::of(suite);
    return h;
}

// A DHE ServerKeyExchange body at TLS 1.2 with a prime of `prime_bytes` bytes of 0xFF and a signature of
// zero bytes that no key verifies.
zel::byte_array dh_key_exchange(int prime_bytes) {
    zel::byte_array b;
    auto vec16 = [&b](const std::string& v) {
        b.push_back(static_cast<unsigned char>(v.size() >> 8));
        b.push_back(static_cast<unsigned char>(v.size()));
        b.append(bytes_of(v));
    };
    vec16(std::string(static_cast<size_t>(prime_bytes), '\xFF'));
    vec16("\x02");
    vec16(std::string(static_cast<size_t>(prime_bytes), '\x05'));
    b.push_back(4);  // SHA-256
    b.push_back(1);  // RSA
    vec16(std::string(256, '\0'));
    return b;
}

// An ECDHE ServerKeyExchange body at TLS 1.2: the named curve, an uncompressed P-384 point, an empty
// signature, then `trailing`.
zel::byte_array ecdh_key_exchange(uint16_t curve, const std::string& trailing) {
    zel::byte_array b;
    b.push_back(3);  // named_curve
    b.push_back(static_cast<unsigned char>(curve >> 8));
    b.push_back(static_cast<unsigned char>(curve));
    b.push_back(97);
    b.push_back(4);
    for (int i = 0; i < 96; ++i) b.push_back(1);
    b.push_back(4);  // SHA-256
    b.push_back(1);  // RSA
    b.push_back(0);
    b.push_back(0);
    b.append(bytes_of(trailing));
    return b;
}

class TlsClientFirstFlight : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        ASSERT_TRUE(shared_credentials().made);
    }
};

TEST_F(TlsClientFirstFlight, ChecksEveryMessageAndAnswersWithTheAlert) {
    const std::string rsa = der_of("rsa.pem");
    const std::string small = der_of("rsa1024.pem");
    const std::string ec = der_of("ec.pem");
    auto with_reneg = [](std::string data) {
        ztls::server_hello h = hello_for(0x002F);
        h.extensions.other_extensions.push_back(
            {ztls::extension_type::renegotiation_info, zel::byte_array(bytes_of(data))});
        return h;
    };
    auto with_ems_data = [] {
        ztls::server_hello h = hello_for(0x002F);
        h.extensions.other_extensions.push_back({ztls::extension_type::extended_master_secret, zel::byte_array({1})});
        return h;
    };
    const int none = -1;
    struct row {
        const char* what;
        scripted_flight flight;
        int alert;  // none: accepted, the client goes on to Received Server Hello Done
    } rows[] = {
        {"RSA key exchange", scripted_flight().hello(hello_for(0x002F)).certificate({rsa}).done(), none},
        {"empty renegotiation_info",
         scripted_flight().hello(with_reneg(std::string(1, '\0'))).certificate({rsa}).done(), none},
        {"non-empty renegotiation_info",
         scripted_flight().hello(with_reneg(std::string("\x02\xAB\xCD", 3))).certificate({rsa}).done(),
         ztls::alert_description::handshake_failure},
        {"malformed extended_master_secret", scripted_flight().hello(with_ems_data()).certificate({rsa}).done(),
         ztls::alert_description::decode_error},
        {"version below the minimum",
         [&] {
             scripted_flight f;
             f.record_version = {3, 1};
             return f.hello(hello_for(0x002F, {3, 1})).certificate({rsa}).done();
         }(),
         ztls::alert_description::protocol_version},
        {"version other than the record's",
         scripted_flight().hello(hello_for(0x002F, {3, 2})).certificate({rsa}).done(),
         ztls::alert_description::protocol_version},
        {"suite not offered", scripted_flight().hello(hello_for(0x0035)).certificate({rsa}).done(),
         ztls::alert_description::illegal_parameter},
        {"the signalling suite chosen", scripted_flight().hello(hello_for(0x00FF)).certificate({rsa}).done(),
         ztls::alert_description::illegal_parameter},
        {"ServerHelloDone with a body", scripted_flight().hello(hello_for(0x002F)).certificate({rsa}).done("x"),
         ztls::alert_description::decode_error},
        {"ServerKeyExchange with RSA key exchange",
         scripted_flight()
             .hello(hello_for(0x002F))
             .certificate({rsa})
             .add(12, zel::byte_array({3, 0, 23, 1, 4}))
             .done(),
         ztls::alert_description::unexpected_message},
        {"no ServerKeyExchange with ECDHE", scripted_flight().hello(hello_for(0xC02F)).certificate({rsa}).done(),
         ztls::alert_description::unexpected_message},
        {"empty certificate list", scripted_flight().hello(hello_for(0x002F)).certificate({}).done(),
         ztls::alert_description::bad_certificate},
        {"certificate that is not DER",
         scripted_flight().hello(hello_for(0x002F)).certificate({"not a certificate"}).done(),
         ztls::alert_description::bad_certificate},
        {"RSA modulus below the minimum", scripted_flight().hello(hello_for(0x002F)).certificate({small}).done(),
         ztls::alert_description::insufficient_security},
        {"certificate curve not offered", scripted_flight().hello(hello_for(0x002F)).certificate({ec}).done(),
         ztls::alert_description::bad_certificate},
        {"null key exchange", scripted_flight().hello(hello_for(0x0000)).certificate({rsa}).done(),
         ztls::alert_description::handshake_failure},
        {"DH prime below the minimum",
         scripted_flight().hello(hello_for(0x0033)).certificate({rsa}).add(12, dh_key_exchange(255)).done(),
         ztls::alert_description::insufficient_security},
        {"ECDHE on a curve not offered",
         scripted_flight().hello(hello_for(0xC02F)).certificate({rsa}).add(12, ecdh_key_exchange(23, "")).done(),
         ztls::alert_description::illegal_parameter},
        {"ServerKeyExchange with a trailing byte",
         scripted_flight().hello(hello_for(0xC02F)).certificate({rsa}).add(12, ecdh_key_exchange(24, "x")).done(),
         ztls::alert_description::decode_error},
        {"no Certificate message", scripted_flight().hello(hello_for(0x002F)).done(),
         ztls::alert_description::handshake_failure},
        {"CertificateRequest with a trailing byte",
         scripted_flight()
             .hello(hello_for(0x002F))
             .certificate({rsa})
             .add(13, zel::byte_array({1, 1, 0, 0, 0, 0, 0}))
             .done(),
         ztls::alert_description::decode_error},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        tls_client_owner owner(client::tls, -1);
        // Offers RSA, ECDHE, DHE and the null key exchange, on P-384 only, at TLS 1.1 to 1.2.
        owner.client.start(options_for({0x002F, 0xC02F, 0x0033, 0x0000}, {24}, {3, 2}, {3, 3}));
        pump();
        const size_t sent_before = owner.sent.size();
        owner.deliver(bytes_of(r.flight.record()));
        pump();
        if (r.alert == none) {
            EXPECT_GE(owner.client.state(), client::received_server_hello_done);
            EXPECT_NE(owner.client.state(), client::error);
            EXPECT_EQ(owner.chain_length, 1);
            continue;
        }
        EXPECT_EQ(owner.client.state(), client::error);
        const error_seen e = last_error(owner.client);
        EXPECT_EQ(e.code, r.alert);
        EXPECT_EQ(e.domain, "TLS-ALERT");
        ASSERT_GT(owner.sent.size(), sent_before);
        const std::string& alert = owner.sent.back();
        ASSERT_EQ(alert.size(), 7u);
        EXPECT_EQ(alert[0], '\x15');
        EXPECT_EQ(alert[5], '\x02');
        EXPECT_EQ(static_cast<unsigned char>(alert[6]), r.alert);
    }
}

TEST_F(TlsClientFirstFlight, ServerKeyExchangeSignatureIsCheckedInTheBackground) {
    tls_client_owner owner(client::tls, -1);
    owner.client.start(options_for({0x0033}, {}, {3, 3}, {3, 3}));
    pump();
    const std::string rsa = der_of("rsa.pem");
    owner.deliver(bytes_of(
        scripted_flight().hello(hello_for(0x0033)).certificate({rsa}).add(12, dh_key_exchange(256)).done().record()));
    // Accepted on arrival; the owner accepts the certificate; the background check then fails.
    ASSERT_TRUE(owner.pump_until([&] { return owner.client.state() == client::error; }));
    EXPECT_NE(std::find(owner.states.begin(), owner.states.end(), client::connecting), owner.states.end());
    EXPECT_EQ(last_error(owner.client).code, ztls::alert_description::handshake_failure);
    EXPECT_EQ(static_cast<unsigned char>(owner.sent.back().back()), ztls::alert_description::handshake_failure);
}

TEST_F(TlsClientFirstFlight, ServerFinishedIsAwaitedFifteenSecondsAfterAcceptance) {
    tls_client_owner owner(client::tls, -1);
    owner.client.start(options_for({0x002F}));
    pump();
    owner.deliver(
        bytes_of(scripted_flight().hello(hello_for(0x002F)).certificate({der_of("rsa.pem")}).done().record()));
    // The owner accepts at once; the client's flight leaves when the key-exchange work is done.
    const size_t sent_before = owner.sent.size();
    ASSERT_TRUE(owner.pump_until([&] { return owner.sent.size() > sent_before; }));
    ASSERT_EQ(owner.client.state(), client::connecting);
    zel::test::fake_clock::advance_ms(14999);
    owner.pump_once(0);
    EXPECT_EQ(owner.client.state(), client::connecting);
    zel::test::fake_clock::advance_ms(1);
    owner.pump_once(0);
    EXPECT_EQ(owner.client.state(), client::error);
    EXPECT_EQ(last_error(owner.client).note, "TLS handshake timed out.");
}

TEST_F(TlsClientFirstFlight, HelloRequestDrawsNoRenegotiationAndChangesNothing) {
    tls_client_owner owner(client::tls, -1);
    owner.client.start(options_for({0x002F}));
    pump();
    const size_t sent_before = owner.sent.size();
    owner.deliver(bytes_of(scripted_flight().add(0, {}).record()));
    pump();
    EXPECT_EQ(owner.client.state(), client::waiting_for_server_hello_done);
    ASSERT_EQ(owner.sent.size(), sent_before + 1);
    EXPECT_EQ(owner.sent.back().substr(5), std::string("\x01\x64", 2));
}

TEST_F(TlsClientFirstFlight, OversizeHandshakeMessageIsADecodeError) {
    tls_client_owner owner(client::tls, -1);
    owner.client.start(options_for({0x002F}));
    pump();
    // A Certificate message that declares 300 KiB, of which the first bytes arrive.
    std::string body(1000, '\0');
    std::string message = std::string("\x0b\x04\xB0\x00", 4) + body;
    scripted_flight f;
    f.messages = scripted_flight::message(2,
                                          [] {
                                              zel::byte_array b;
                                              hello_for(0x002F).write(b);
                                              return b;
                                          }()) +
                 message;
    owner.deliver(bytes_of(f.record()));
    pump();
    EXPECT_EQ(owner.client.state(), client::error);
    EXPECT_EQ(last_error(owner.client).code, ztls::alert_description::decode_error);
}

// ---- gnutls-serv: 3DES, and a server without secure renegotiation --------------------------------------------

TEST_F(TlsClientInterop, GnutlsTripleDesAndLegacyRenegotiation) {
    if (!zel::test::run_command("command -v gnutls-serv >/dev/null")) GTEST_SKIP() << "gnutls-serv missing";
    const std::string d = files->folder.path();
    struct row {
        const char* priority;
        uint16_t suite;
    } rows[] = {
        {"NORMAL:+3DES-CBC", 0x000A},
        {"NORMAL:+3DES-CBC", 0xC012},
        {"NORMAL:+3DES-CBC", 0x0016},
        {"NORMAL:%DISABLE_SAFE_RENEGOTIATION", 0xC02F},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.priority);
        tls_server_peer server("gnutls-serv --echo -p {port} --x509certfile " + d + "/rsa.pem --x509keyfile " + d +
                                   "/rsa.key --dhparams " + d + "/dh2048.pem --priority '" + r.priority + "'",
                               d + "/gnutls-output.txt", "listening", false);
        ASSERT_TRUE(server.ready()) << server.failure();
        tls_client_owner owner(client::tls, tls_client_owner::connect_to(server.port(), false));
        owner.client.start(options_for({r.suite}, {23}));
        ASSERT_TRUE(owner.handshake());
        owner.send_text("ping-pong\n");
        owner.pump_until([&] { return owner.plaintext.size() >= 10; });
        EXPECT_EQ(owner.plaintext, "ping-pong\n");
    }
}

}  // namespace
