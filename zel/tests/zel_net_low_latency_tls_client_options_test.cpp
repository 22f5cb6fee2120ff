#include "zel_net_low_latency_tls_client_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/zel_test_loop.h"

namespace {

namespace ztls = zel::protocol::tls;
using zel::network::low_latency::tls::make_client_options;

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<size_t>(t.size())); }

std::vector<uint16_t> list(const zel::array<uint16_t>& a) { return std::vector<uint16_t>(a.begin(), a.end()); }

void enable_only(zel::array<ztls::options::list_entry>& entries, const std::vector<std::string>& names) {
    for (auto& e : entries) {
        e.enabled = 0;
        for (const auto& n : names) {
            if (str(e.name) == n) e.enabled = 1;
        }
    }
}

class MakeClientOptions : public zel::test::loop_test {};

TEST_F(MakeClientOptions, TakesTheValuesInForceAndTheEnabledEntriesInOrder) {
    ztls::options record;
    record.min_version = {3, 1};
    record.max_version = {3, 3};
    record.min_rsa_modulus_bits = 3072;
    record.min_dh_modulus_bits = 4096;
    const ztls::client2::options o = make_client_options(record);
    EXPECT_EQ(o.min_version, (ztls::protocol_version{3, 1}));
    EXPECT_EQ(o.max_version, (ztls::protocol_version{3, 3}));
    EXPECT_EQ(o.min_rsa_modulus_bits, 3072);
    EXPECT_EQ(o.min_dh_modulus_bits, 4096);
    EXPECT_EQ(o.dh_prime_test_rounds, 0);
    EXPECT_TRUE(o.tolerate_missing_close_notify);
    EXPECT_TRUE(o.server_names.empty());
    // The default record enables every suite but the 3DES and RC4 ones, and the curves of 128 bits and more.
    EXPECT_EQ(list(o.cipher_suites),
              (std::vector<uint16_t>{0xC02C, 0xC030, 0xC02B, 0xC02F, 0xC024, 0xC028, 0xC00A, 0xC014,
                                     0xC023, 0xC027, 0xC009, 0xC013, 0x009F, 0x009E, 0x006B, 0x0067,
                                     0x0039, 0x0033, 0x009D, 0x009C, 0x003D, 0x003C, 0x0035, 0x002F}));
    EXPECT_EQ(list(o.elliptic_curves), (std::vector<uint16_t>{27, 28, 26, 24, 25, 23, 21}));
}

TEST_F(MakeClientOptions, DropsEnabledRc4SuitesWithAWarning) {
    zel::test::incident_collector log("tls-options");
    ztls::options record;
    enable_only(record.cipher_suites, {"TLS_RSA_WITH_RC4_128_MD5", "TLS_ECDHE_RSA_WITH_RC4_128_SHA",
                                       "TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_3DES_EDE_CBC_SHA"});
    const ztls::client2::options o = make_client_options(record);
    pump();
    EXPECT_EQ(list(o.cipher_suites), (std::vector<uint16_t>{0x002F, 0x000A}));
    EXPECT_TRUE(o.elliptic_curves.empty());  // no ECDHE suite is left
    std::vector<std::string> dropped;
    for (const auto& e : log.received) {
        if (e->level != zel::incident::level_warning) continue;
        for (const auto& d : e->details) {
            if (str(d.name) == "Cipher Suite") dropped.push_back(str(d.value));
        }
    }
    EXPECT_EQ(dropped, (std::vector<std::string>{"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "TLS_RSA_WITH_RC4_128_MD5"}));
}

TEST_F(MakeClientOptions, KeepsEcdheSuitesAndCurvesOnlyTogether) {
    struct row {
        const char* what;
        std::vector<std::string> suites, curves;
        std::vector<uint16_t> want_suites, want_curves;
    } rows[] = {
        {"no curve removes the ECDHE suites",
         {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256"},
         {},
         {0x009E},
         {}},
        {"no ECDHE suite empties the curves", {"TLS_RSA_WITH_AES_128_GCM_SHA256"}, {"secp256r1"}, {0x009C}, {}},
        {"both stay together",
         {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"},
         {"secp384r1", "secp256r1"},
         {0xC02B},
         {24, 23}},
        {"only ECDHE suites and no curve leave nothing", {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}, {}, {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ztls::options record;
        enable_only(record.cipher_suites, r.suites);
        enable_only(record.elliptic_curves, r.curves);
        const ztls::client2::options o = make_client_options(record);
        EXPECT_EQ(list(o.cipher_suites), r.want_suites);
        EXPECT_EQ(list(o.elliptic_curves), r.want_curves);
    }
}

TEST_F(MakeClientOptions, SkipsNamesTheTablesDoNotKnow) {
    ztls::options record;
    record.cipher_suites.clear();
    record.cipher_suites.push_back({"TLS_NO_SUCH_SUITE", 1});
    record.cipher_suites.push_back({"tls_ecdhe_rsa_with_aes_128_gcm_sha256", 1});
    record.elliptic_curves.clear();
    record.elliptic_curves.push_back({"curve25519", 1});
    record.elliptic_curves.push_back({"SECP256R1", 1});
    const ztls::client2::options o = make_client_options(record);
    EXPECT_EQ(list(o.cipher_suites), (std::vector<uint16_t>{0xC02F}));
    EXPECT_EQ(list(o.elliptic_curves), (std::vector<uint16_t>{23}));
}

}  // namespace
