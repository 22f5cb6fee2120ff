// The certificate hand-off and the socket hub's verification callback, with chains made by openssl for the
// case (a self-signed certificate for peer.test) and the system's trust replaced through SSL_CERT_FILE.

#include "zel_net_certificate_async_operation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_peer.h"
#include "support/network_namespace.h"
#include "support/temp_folder.h"
#include "zel_net_communicator2.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_thread.h"

namespace {

namespace pkc = zel::public_key_cryptography;
using zel::network::address;
using zel::network::certificate_async_operation;
using info = certificate_async_operation::info;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The outcome of one operation as its socket sees it.
struct outcome {
    int completions = 0;
    bool accepted = false;
    bool client_certificate = false;
};

class CertificateHandOff : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        std::string output;
        ASSERT_TRUE(zel::test::run_program(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
             "-subj", "/CN=peer.test", "-addext", "subjectAltName=DNS:peer.test", "-keyout", folder / "key.pem", "-out",
             folder / "cert.pem"},
            &output))
            << output;
        const std::string pem = read_file(folder / "cert.pem");
        pkc::pem::binary_data decoded;
        pkc::pem::decode(decoded, zel::array_const_ref<char>(pem.data(), static_cast<int32_t>(pem.size())));
        ASSERT_EQ(decoded.blocks.size(), 1);
        chain = zel::make_shared<zel::array<zel::array<unsigned char>>>();
        zel::array<unsigned char> der;
        der.append(decoded.blocks[0].data.view());
        chain->push_back(std::move(der));
        std::ofstream(folder / "empty.pem") << "";
        const char* before = std::getenv("SSL_CERT_FILE");
        if (before != nullptr) saved_bundle = before;
    }
    void TearDown() override {
        if (saved_bundle)
            ::setenv("SSL_CERT_FILE", saved_bundle->c_str(), 1);
        else
            ::unsetenv("SSL_CERT_FILE");
        hub_test::TearDown();
    }

    // A pending operation for the server name, as a socket starts it; its completion lands in `out`.
    certificate_async_operation start(const char* server_name, bool requested, outcome& out) {
        auto i = zel::make_shared<info>();
        address remote = address::parse("192.0.2.7:443", 0, true);  // the proxy's or server's endpoint
        remote.server_name = zel::string(server_name);
        i->remote_address = remote;
        i->certificates = chain;
        i->client_certificate_requested = requested;
        i->completion_dispatcher = hub->message_source().multi_thread_context();
        i->completion = [&out](const zel::shared_ptr<info>& done) {
            ++out.completions;
            out.accepted = done->accepted;
            out.client_certificate = static_cast<bool>(done->client_certificate);
        };
        pending.push_back(i);
        i->tracker = &pending.back();
        return certificate_async_operation(i);
    }

    // The hub's verdict on the chain for the server name.
    outcome judge(const char* server_name, bool requested = false,
                  const zel::network::stream_socket_options& o = zel::test::tcp()) {
        outcome out;
        auto callback = hub->make_certificate_async_callback(o);
        callback(start(server_name, requested, out));
        pump();
        EXPECT_EQ(out.completions, 1) << server_name;
        return out;
    }

    zel::network::communicator2::certificate_store_ref store_trusting(bool chain_trusted) {
        auto store = zel::make_shared<zel::thread::guarded<pkc::certificate_store>>();
        auto* set = store->lock()->get_or_create_set("Trusted TLS Server Certificates");
        if (chain_trusted) {
            EXPECT_TRUE(set->add_encoded((*chain)[0].view()));
        }
        return store;
    }

    zel::test::temp_folder folder;
    zel::shared_ptr<zel::array<zel::array<unsigned char>>> chain;
    std::deque<zel::shared_ptr<info>> pending;  // the sockets' pending records; they never move
    std::optional<std::string> saved_bundle;
};

TEST_F(CertificateHandOff, AHubWithoutStoreAndVerifiersChecksTheSystemTrustForTheServerName) {
    const struct {
        const char* bundle;
        const char* server_name;
        bool accepted;
    } cases[] = {
        {"cert.pem", "peer.test", true},
        {"cert.pem", "PEER.test", true},
        // The name the connection was opened for decides, not the endpoint the stream reached.
        {"cert.pem", "other.test", false},
        {"cert.pem", "", false},
        // Nothing to check against: never accepted unchecked.
        {"empty.pem", "peer.test", false},
        {"missing.pem", "peer.test", false},
    };
    for (const auto& c : cases) {
        ::setenv("SSL_CERT_FILE", (folder / c.bundle).c_str(), 1);
        hub.reset();
        hub.emplace();
        EXPECT_EQ(judge(c.server_name).accepted, c.accepted) << c.bundle << " " << c.server_name;
    }
}

TEST_F(CertificateHandOff, TheStoreTheVerifiersAndTheClientCertificateDecideInTheirOrder) {
    ::setenv("SSL_CERT_FILE", (folder / "cert.pem").c_str(), 1);  // must never be consulted below
    int async_calls = 0, sync_calls = 0;
    std::string sync_server;

    // A store that trusts the chain answers before the asynchronous verifier.
    hub->set_asynchronous_verifier([&](certificate_async_operation&& op) {
        ++async_calls;
        op.complete(false, {});
    });
    hub->set_certificate_store(store_trusting(true));
    EXPECT_TRUE(judge("peer.test").accepted);
    EXPECT_EQ(async_calls, 0);
    // Not trusted there: the asynchronous verifier decides.
    hub->set_certificate_store(store_trusting(false));
    EXPECT_FALSE(judge("peer.test").accepted);
    EXPECT_EQ(async_calls, 1);
    // An asynchronous verifier that drops the handle rejects the server.
    hub->set_asynchronous_verifier([&](certificate_async_operation&&) { ++async_calls; });
    EXPECT_FALSE(judge("peer.test").accepted);

    hub.reset();
    hub.emplace();
    // A store that does not trust the chain and no synchronous verifier: rejected, the system trust unused.
    hub->set_certificate_store(store_trusting(false));
    EXPECT_FALSE(judge("peer.test").accepted);
    // The synchronous verifier is asked with the server as the connection named it.
    hub->set_certificate_verifier(
        [&](const address& server, const zel::array<zel::array_const_ref<unsigned char>>& certificates) {
            ++sync_calls;
            sync_server = std::string(server.server_name.view());
            return certificates.size() == 1;
        });
    EXPECT_TRUE(judge("peer.test").accepted);
    EXPECT_EQ(sync_calls, 1);
    EXPECT_EQ(sync_server, "peer.test");

    // A client certificate goes back only when the server asked for one: the options' own, else the
    // provider's.
    int provided = 0;
    hub->set_client_certificate_provider([&](const address&) {
        ++provided;
        return zel::shared_ptr<const pkc::pem::binary_data>(zel::make_shared<pkc::pem::binary_data>());
    });
    EXPECT_FALSE(judge("peer.test", false).client_certificate);
    EXPECT_EQ(provided, 0);
    EXPECT_TRUE(judge("peer.test", true).client_certificate);
    EXPECT_EQ(provided, 1);
    auto own = zel::test::tcp();
    own.client_certificate = zel::make_shared<pkc::pem::binary_data>();
    EXPECT_TRUE(judge("peer.test", true, own).client_certificate);
    EXPECT_EQ(provided, 1);
}

TEST_F(CertificateHandOff, AnOperationCompletesOnceAndNeverAfterItsSocketLetGo) {
    outcome out;
    certificate_async_operation op = start("peer.test", false, out);
    EXPECT_EQ(op.certificates().size(), 1);
    certificate_async_operation moved(std::move(op));
    EXPECT_TRUE(op.empty());
    moved.complete(true, {});
    moved.complete(false, {});  // the handle is empty: nothing
    EXPECT_EQ(out.completions, 0) << "the completion runs on the socket's thread, later";
    pump();
    EXPECT_EQ(out.completions, 1);
    EXPECT_TRUE(out.accepted);
    EXPECT_FALSE(pending.back()) << "the socket's pending record is cleared";

    // A socket destroyed before the completion ran never hears it.
    outcome late;
    {
        certificate_async_operation dropped = start("peer.test", false, late);
        pending.back()->tracker = nullptr;
        pending.back().reset();
    }  // the handle's destructor completes as rejected
    pump();
    EXPECT_EQ(late.completions, 0);

    // A handle dropped uncompleted rejects.
    outcome rejected;
    { certificate_async_operation dropped = start("peer.test", false, rejected); }
    pump();
    EXPECT_EQ(rejected.completions, 1);
    EXPECT_FALSE(rejected.accepted);
}

}  // namespace
