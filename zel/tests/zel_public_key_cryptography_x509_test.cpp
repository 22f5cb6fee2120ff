#include "zel_public_key_cryptography_x509.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/crypto_test_support.h"
#include "support/incident_collector.h"
#include "zel_asn1_text.h"
#include "zel_msg_loop.h"
#include "zel_net_address.h"
#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_pem.h"
#include "zel_public_key_cryptography_system_trust.h"
#include "zel_public_key_cryptography_x509_validation.h"
#include "zel_xml_tree.h"

using namespace zel_test;
namespace pkc = zel::public_key_cryptography;
namespace x509 = zel::public_key_cryptography::x509;
using zel::array_const_ref;

namespace {

const std::string data_dir = test_data_path("x509");
const char* const bundle_path = "/etc/ssl/certs/ca-certificates.crt";

// The file's text; empty when it does not exist.
std::string read_optional_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A missing file throws, so the test fails there instead of indexing an empty certificate list.
std::string read_text(const std::string& path) {
    if (!std::ifstream(path)) throw std::runtime_error("missing test data " + path + " (set ZEL_SOURCE_DIR)");
    return read_optional_text(path);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<zel::byte_array> pem_certificates(const std::string& text) {
    pkc::pem::binary_data blocks;
    pkc::pem::decode(blocks, array_const_ref<char>(text.data(), int32_t(text.size())));
    std::vector<zel::byte_array> out;
    for (const auto& b : blocks.blocks) out.push_back(b.data);
    return out;
}

std::string hex(array_const_ref<unsigned char> v) { return to_hex(v.data(), size_t(v.size())); }

zel::time::parts parts_of(time_t t) {
    struct tm tm {};
    gmtime_r(&t, &tm);
    zel::time::parts p;
    p.year = uint16_t(tm.tm_year + 1900), p.month = uint16_t(tm.tm_mon + 1), p.day = uint16_t(tm.tm_mday);
    p.hour = uint16_t(tm.tm_hour), p.minute = uint16_t(tm.tm_min), p.second = uint16_t(tm.tm_sec);
    return p;
}

x509::certificate read_certificate(array_const_ref<unsigned char> der) {
    x509::certificate c;
    EXPECT_TRUE(c.read_der(der));
    return c;
}

// ---- the Debian bundle ----------------------------------------------------------------------------------------

TEST(X509Bundle, EveryCertificateReadsAndWritesBackByteForByte) {
    const auto certificates = pem_certificates(read_text(bundle_path));
    ASSERT_GT(certificates.size(), 100u);
    for (const auto& der : certificates) {
        x509::certificate c;
        ASSERT_TRUE(c.read_der(der.view()));
        zel::array<unsigned char> written;
        c.write(written);
        EXPECT_EQ(hex(written.view()), hex(der.view()));
    }
}

TEST(X509Bundle, FieldsAgreeWithPythonCryptography) {
    FILE* pipe = popen(("/usr/bin/python3 " + data_dir + "/bundle_fields.py " + bundle_path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(output);
    const auto certificates = pem_certificates(read_text(bundle_path));
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, certificates.size());
        const x509::certificate c = read_certificate(certificates[i].view());
        const auto& tbs = c.tbs_certificate;
        zel::array<unsigned char> subject, issuer;
        tbs.subject.write(subject);
        tbs.issuer.write(issuer);
        char nb[32], na[32];
        const auto& v = tbs.validity;
        snprintf(nb, sizeof nb, "%04d%02d%02d%02d%02d%02d", v.not_before.year, v.not_before.month, v.not_before.day,
                 v.not_before.hour, v.not_before.minute, v.not_before.second);
        snprintf(na, sizeof na, "%04d%02d%02d%02d%02d%02d", v.not_after.year, v.not_after.month, v.not_after.day,
                 v.not_after.hour, v.not_after.minute, v.not_after.second);
        zel::array<unsigned char> ext_der;
        x509::extensions::write(tbs.extensions, ext_der);
        // The extension list in certificate order: read back the written Extension elements' OIDs is not the
        // certificate order, so compare with the order-preserving raw read of the TBS extensions instead.
        std::string exts;
        zel::asn1::bytes_view content = ext_der.view();
        std::vector<std::string> ours;
        while (!content.empty()) {
            zel::asn1::bytes_view element, oid;
            ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, content, element));
            ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_object_identifier, element, oid));
            zel::array<uint32_t> arcs;
            ASSERT_TRUE(zel::asn1::read_oid_content(arcs, oid));
            zel::string text;
            zel::asn1::append_oid_text(text, arcs.view());
            ours.push_back(std::string(text.data(), size_t(text.size())) + ":" + (element[0] == 1 ? "1" : "0"));
        }
        std::istringstream fields(line);
        std::string py_subject, py_issuer, py_serial, py_nb, py_na, py_exts;
        fields >> py_subject >> py_issuer >> py_serial >> py_nb >> py_na >> py_exts;
        EXPECT_EQ(hex(subject.view()), py_subject) << i;
        EXPECT_EQ(hex(issuer.view()), py_issuer) << i;
        EXPECT_EQ(hex(tbs.serial_number.view()), py_serial) << i;
        EXPECT_EQ(nb, py_nb) << i;
        EXPECT_EQ(na, py_na) << i;
        std::vector<std::string> theirs;
        if (py_exts != "-") {
            std::istringstream list(py_exts);
            for (std::string e; std::getline(list, e, ',');) theirs.push_back(e);
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs) << i;
    }
    EXPECT_EQ(i, certificates.size());
}

TEST(X509Bundle, SystemTrustLoadsEveryRootAndKeepsRootsThatShareAKeyIdentifier) {
    pkc::certificate_store store;
    const int32_t added = pkc::load_system_trust(store);
    const auto certificates = pem_certificates(read_text(bundle_path));
    EXPECT_EQ(added, int32_t(certificates.size()));
    auto* set = store.find_set(pkc::certificate_store::trusted_certificates);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->size(), int32_t(certificates.size()));
    // Two bundle roots with one subject key identifier are two entries.
    std::map<std::string, int> by_ski;
    for (const auto& der : certificates) {
        const x509::certificate c = read_certificate(der.view());
        if (c.tbs_certificate.extensions.subject_key_identifier)
            ++by_ski[hex(c.tbs_certificate.extensions.subject_key_identifier->key_identifier.view())];
    }
    int shared = 0;
    for (const auto& [ski, count] : by_ski) shared += count > 1;
    EXPECT_GE(shared, 1);
}

// ---- the chains generated by scripts/gen/x509_chains.sh --------------------------------------------------------

std::vector<std::string> chain_cases() {
    FILE* pipe = popen(("ls " + data_dir + "/chains").c_str(), "r");
    std::vector<std::string> out;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string name = trimmed(line);
        if (name.find('.') == std::string::npos) out.push_back(name);
    }
    pclose(pipe);
    return out;
}

// Every chain made by scripts/gen/x509_chains.sh gets the verdict of its expected.txt; differences.txt says
// where and why OpenSSL's verdict differs.
TEST(X509Chains, EveryGeneratedChainGetsItsTabledVerdict) {
    const std::vector<std::string> cases = chain_cases();
    ASSERT_FALSE(cases.empty());
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        const std::string dir = data_dir + "/chains/" + name;
        // A case may carry its own validation time.
        const std::string own_time = read_optional_text(dir + "/attime.txt");
        const zel::time::parts at =
            parts_of(std::stol(!own_time.empty() ? own_time : read_text(data_dir + "/chains/attime.txt")));
        pkc::certificate_store store;
        auto* trusted = store.get_or_create_set("Trusted Certificates");
        for (const auto& der : pem_certificates(read_text(dir + "/root.pem")))
            ASSERT_TRUE(trusted->add_encoded(der.view()));
        const auto sent = pem_certificates(read_text(dir + "/sent.pem"));
        std::vector<zel::asn1::bytes_view> views;
        for (const auto& der : sent) views.push_back(der.view());
        zel::network::address address;
        const std::string host = trimmed(read_text(dir + "/host.txt"));
        if (!zel::network::ipv4_address::parse(address.ipv4, array_const_ref<char>(host.data(), int32_t(host.size())),
                                               true))
            address.host = zel::string(array_const_ref<char>(host.data(), int32_t(host.size())));
        const pkc::certificate_store::certificate_set* sets[] = {trusted};
        const bool verdict = x509::verify_server_certificates(
            &address, array_const_ref<zel::asn1::bytes_view>(views.data(), int32_t(views.size())), store,
            array_const_ref<const pkc::certificate_store::certificate_set*>(sets, 1), at);
        EXPECT_EQ(verdict ? "ok" : "fail", trimmed(read_text(dir + "/expected.txt")));
    }
}

TEST(X509Trust, SelfSignedCertificateCopyingABundleRootKeyIdentifierIsRefused) {
    pkc::certificate_store store;
    ASSERT_GT(pkc::load_system_trust(store), 0);
    const auto* trusted = store.find_set(pkc::certificate_store::trusted_certificates);
    // The forged certificate: the pinned leaf of the generated chains re-signed with a bundle root's SKI.
    const std::string forged = data_dir + "/forged_ski.pem";
    const auto certificates = pem_certificates(read_text(forged));
    ASSERT_EQ(certificates.size(), 1u);
    const x509::certificate c = read_certificate(certificates[0].view());
    ASSERT_TRUE(c.tbs_certificate.extensions.subject_key_identifier);
    EXPECT_FALSE(
        x509::is_in_trusted_sets(array_const_ref<const pkc::certificate_store::certificate_set*>(&trusted, 1), c));
    zel::network::address address;
    address.host = "host.test";
    zel::asn1::bytes_view view = certificates[0].view();
    EXPECT_FALSE(x509::verify_server_certificates(
        &address, array_const_ref<zel::asn1::bytes_view>(&view, 1), store,
        array_const_ref<const pkc::certificate_store::certificate_set*>(&trusted, 1), parts_of(time(nullptr))));
}

// ---- the store --------------------------------------------------------------------------------------------------

TEST(CertificateStore, AddsOnceSharesEntriesAndReleasesThem) {
    const auto roots = pem_certificates(read_text(data_dir + "/chains/rsa_chain/root.pem"));
    ASSERT_FALSE(roots.empty()) << data_dir;
    pkc::certificate_store store;
    auto* a = store.get_or_create_set("Trusted Certificates");
    EXPECT_EQ(store.get_or_create_set("trusted certificates"), a);
    auto* b = store.get_or_create_set("TLS Client Certificates");
    int32_t i1 = -1, i2 = -1;
    ASSERT_TRUE(a->add_encoded(roots[0].view(), &i1));
    ASSERT_TRUE(a->add_encoded(roots[0].view(), &i2));
    EXPECT_EQ(i1, i2);
    EXPECT_EQ(a->size(), 1);
    ASSERT_TRUE(b->add_encoded(roots[0].view()));
    EXPECT_EQ(store.entry_count(), 1);
    EXPECT_EQ(a->member(0).count, 2);
    a->clear();
    EXPECT_EQ(b->member(0).count, 1);
    b->clear();
    EXPECT_EQ(store.entry_count(), 0);
    const unsigned char integer[] = {0x02, 0x01, 0x01};
    EXPECT_FALSE(a->add_encoded(zel::asn1::bytes_view(integer, 3)));
    EXPECT_FALSE(a->add_encoded({}));
    EXPECT_EQ(pkc::certificate_store::category_name(3), array_const_ref<char>("!!!"));
}

TEST(CertificateStore, HostListMatchesTrimmedItemsIgnoringCase) {
    using s = pkc::certificate_store;
    EXPECT_TRUE(s::host_list_matches(" a.test , B.Test ", "b.test"));
    EXPECT_FALSE(s::host_list_matches("*.b.test", "x.b.test"));
    EXPECT_FALSE(s::host_list_matches("", "b.test"));
}

// ---- names, times, host names -------------------------------------------------------------------------------

TEST(X509HostName, WildcardStandsForExactlyOneLabel) {
    struct row {
        const char* pattern;
        const char* host;
        bool matches;
    } rows[] = {
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "A.EXAMPLE.COM", true},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", "example.com", false},
        {"f*.example.com", "fa.example.com", false},
        {"*.*.example.com", "a.b.example.com", false},
        {"", "", false},
        {"host.test", "HOST.test", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(x509::host_name_matches(r.pattern, r.host), r.matches) << r.pattern << " " << r.host;
}

TEST(X509Validity, BoundsAreInclusiveAndImpossibleDatesFail) {
    x509::validity v;
    v.not_before = {2020, 1, 1, 0, 0, 0, 0};
    v.not_after = {2030, 1, 1, 0, 0, 0, 0};
    EXPECT_TRUE(x509::validity::contains(v, v.not_before));
    EXPECT_TRUE(x509::validity::contains(v, v.not_after));
    EXPECT_FALSE(x509::validity::contains(v, {2030, 1, 1, 0, 0, 0, 1}));
    EXPECT_FALSE(x509::validity::contains(v, {2019, 12, 31, 23, 59, 59, 999}));
    v.not_after = {2023, 2, 29, 0, 0, 0, 0};
    EXPECT_FALSE(x509::validity::contains(v, {2021, 1, 1, 0, 0, 0, 0}));
}

TEST(X509Time, UtcTimeYearsAndMalformedForms) {
    struct row {
        std::string der_hex;
        bool ok;
        uint16_t year;
    } rows[] = {
        {"170D3439313233313233353935395A", true, 2049},     {"170D3530303130313030303030305A", true, 1950},
        {"170B343931323331323335395A", false, 0},           {"1811323032343031303130303030302E355A", false, 0},
        {"180F32303234303130313030303030305A", true, 2024}, {"1713343931323331323335393539 2B30313030", false, 0},
    };
    for (const row& r : rows) {
        std::string h;
        for (char c : r.der_hex)
            if (c != ' ') h += c;
        const auto bytes = from_hex(h);
        zel::asn1::bytes_view view(bytes.data(), int32_t(bytes.size()));
        zel::time::parts t;
        EXPECT_EQ(x509::read_time(t, view), r.ok) << r.der_hex;
        if (r.ok) {
            EXPECT_EQ(t.year, r.year);
        }
    }
}

TEST(X509Name, EqualityIsBinaryAndIgnoresAttributeOrder) {
    auto name_of = [](const std::string& h) {
        const auto bytes = from_hex(h);
        x509::name n;
        EXPECT_TRUE(x509::name::read(zel::asn1::bytes_view(bytes.data(), int32_t(bytes.size())), n));
        return n;
    };
    // SET { CN=A (PrintableString), O=B } against SET { O=B, CN=A }, against CN as UTF8String and as "a".
    const auto a = name_of("3114300806035504031301413008060355040A130142");
    const auto b = name_of("31143008060355040A13014230080603550403130141");
    const auto utf8 = name_of("3114300806035504030C01413008060355040A130142");
    const auto lower = name_of("3114300806035504031301613008060355040A130142");
    EXPECT_TRUE(x509::name::equals(a, b));
    EXPECT_FALSE(x509::name::equals(a, utf8));
    EXPECT_FALSE(x509::name::equals(a, lower));
}

}  // namespace

namespace {

// validate_chain on the generated chains (sent certificates in order, then the root): the result and the
// reason logged.
TEST(X509ValidateChain, ResultsAndLoggedReasons) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    struct row {
        const char* chain;
        x509::chain_result result;
        const char* reason;
        const char* detail;
        const char* detail_value;
    } rows[] = {
        {"rsa_chain", x509::chain_result::valid, nullptr, nullptr, nullptr},
        {"ecdsa_p256_root_p384_intermediate", x509::chain_result::valid, nullptr, nullptr, nullptr},
        {"mixed_rsa_root_ecdsa_intermediate", x509::chain_result::valid, nullptr, nullptr, nullptr},
        {"missing_basic_constraints", x509::chain_result::not_acceptable,
         "An issuer certificate uses unsupported version or is not intended for signing other certificates",
         "Basic Constraints CA", "Null"},
        {"path_length_exceeded", x509::chain_result::bad_structure,
         "The certificate chain violates chain size constraint", nullptr, nullptr},
        {"key_usage_without_cert_sign", x509::chain_result::not_acceptable,
         "An issuer certificate is not intended for signing other certificates", nullptr, nullptr},
        {"leaf_unknown_critical", x509::chain_result::unsupported_critical_extension,
         "A certificate has unsupported critical extensions", nullptr, nullptr},
        {"client_auth_only", x509::chain_result::not_acceptable,
         "The server certificate is not intended for server authentication", nullptr, nullptr},
        {"sha1_link", x509::chain_result::unsupported_signature_algorithm,
         "A certificate uses unsupported signature algorithm", nullptr, nullptr},
        {"md5_link", x509::chain_result::unsupported_signature_algorithm,
         "A certificate uses unsupported signature algorithm", nullptr, nullptr},
        {"ecdsa_sha1_link", x509::chain_result::unsupported_signature_algorithm,
         "A certificate uses unsupported signature algorithm", nullptr, nullptr},
        {"name_constraints_noncritical_outside", x509::chain_result::not_acceptable,
         "A certificate name is not allowed by the name constraints of an issuer", nullptr, nullptr},
    };
    const zel::time::parts at = parts_of(std::stol(read_text(data_dir + "/chains/attime.txt")));
    for (const row& r : rows) {
        SCOPED_TRACE(r.chain);
        const std::string dir = data_dir + "/chains/" + r.chain;
        std::vector<x509::certificate> certificates;
        for (const auto& der : pem_certificates(read_text(dir + "/sent.pem") + read_text(dir + "/root.pem")))
            certificates.push_back(read_certificate(der.view()));
        std::vector<const x509::certificate*> chain;
        for (const auto& c : certificates) chain.push_back(&c);
        log.received.clear();
        EXPECT_EQ(
            x509::validate_chain(array_const_ref<const x509::certificate*>(chain.data(), int32_t(chain.size())), at),
            r.result);
        while (zel::message_loop::run_slice()) {
        }
        if (r.reason == nullptr) {
            EXPECT_TRUE(log.received.empty());
            continue;
        }
        ASSERT_EQ(log.received.size(), 1u);
        const auto& e = *log.received[0];
        EXPECT_EQ(std::string(e.message.data(), size_t(e.message.size())), "Cannot validate certificate chain");
        const auto* reason = e.details.find("Reason");
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(std::string(reason->value.data(), size_t(reason->value.size())), r.reason);
        if (r.detail != nullptr) {
            const auto* d = e.details.find(r.detail);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(std::string(d->value.data(), size_t(d->value.size())), r.detail_value);
        }
    }
    log.received.clear();
    EXPECT_EQ(x509::validate_chain({}, at), x509::chain_result::bad_structure);
}

// A certificate made the way the DTLS layer makes its own: fields filled, the TBS written and kept as the blob;
// reading it back gives the same bytes, and the times are written as GeneralizedTime even before 2050.
TEST(X509Certificate, CreatedCertificateReadsBackWithGeneralizedTimes) {
    const x509::certificate source =
        read_certificate(pem_certificates(read_text(data_dir + "/chains/rsa_chain/root.pem"))[0].view());
    x509::certificate made;
    made.tbs_certificate = source.tbs_certificate;
    made.tbs_certificate.validity.not_before = {2024, 1, 2, 3, 4, 5, 0};
    zel::array<unsigned char> tbs;
    zel::asn1::append_identifier(tbs, zel::asn1::tag_sequence);
    tbs.push_back(0);
    tbs.push_back(0);
    const int32_t start = tbs.size();
    made.tbs_certificate.write_content(tbs);
    zel::asn1::insert_length(tbs, start);
    made.tbs_certificate_blob.assign(tbs.view());
    made.signature_algorithm = source.signature_algorithm;
    made.signature = source.signature;
    zel::array<unsigned char> der;
    made.write(der);
    const x509::certificate back = read_certificate(der.view());
    zel::array<unsigned char> again;
    back.write(again);
    EXPECT_EQ(hex(again.view()), hex(der.view()));
    EXPECT_EQ(back.tbs_certificate.validity.not_before, made.tbs_certificate.validity.not_before);
    EXPECT_NE(hex(tbs.view()).find("180f3230323430313032303330343035"), std::string::npos);
    EXPECT_EQ(back.tbs_certificate.version, 2u);
}

TEST(X509Certificate, TrailingByteAfterTheSignatureFails) {
    const auto der = pem_certificates(read_text(data_dir + "/chains/rsa_chain/root.pem"))[0];
    zel::array<unsigned char> content;
    zel::asn1::bytes_view view = der.view(), inner;
    ASSERT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, view, inner));
    content.append(inner);
    content.push_back(0);
    x509::certificate c;
    zel::asn1::bytes_view with_extra = content.view();
    EXPECT_FALSE(c.read(with_extra));
    EXPECT_TRUE(c.tbs_certificate_blob.empty());
}

}  // namespace

namespace {

// The version decides which optional TBSCertificate fields are read: v1 ignores what follows the public key,
// v2 reads the unique identifiers only, v3 reads both unique identifiers and extensions.
TEST(X509Certificate, VersionDecidesWhichOptionalFieldsAreRead) {
    const x509::certificate source =
        read_certificate(pem_certificates(read_text(data_dir + "/chains/rsa_chain/root.pem"))[0].view());
    ASSERT_FALSE(source.tbs_certificate.extensions.empty());
    struct row {
        uint32_t version;
        bool unique_identifier;
        bool extensions;
    } rows[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const row& r : rows) {
        x509::tbs_certificate tbs = source.tbs_certificate;
        tbs.version = r.version;
        const unsigned char id[] = {0, 0xAB};
        zel::asn1::read_bit_string_content(tbs.issuer_unique_identifier, zel::asn1::bytes_view(id, 2));
        zel::array<unsigned char> content;
        tbs.write_content(content);
        x509::tbs_certificate back;
        ASSERT_TRUE(x509::tbs_certificate::read(content.view(), back)) << r.version;
        EXPECT_EQ(back.version, r.version);
        EXPECT_EQ(!back.issuer_unique_identifier.bytes.empty(), r.unique_identifier) << r.version;
        EXPECT_EQ(!back.extensions.empty(), r.extensions) << r.version;
    }
}

}  // namespace

namespace {

TEST(CertificateStore, CompleteChainAppendsStoredIssuersUntilNoneOrARepeat) {
    const std::string dir = data_dir + "/chains/rsa_chain";
    const auto sent = pem_certificates(read_text(dir + "/sent.pem"));
    const auto root = pem_certificates(read_text(dir + "/root.pem"));
    pkc::certificate_store store;
    auto* set = store.get_or_create_set("Trusted Certificates");
    ASSERT_TRUE(set->add_encoded(sent[1].view()));
    ASSERT_TRUE(set->add_encoded(root[0].view()));
    const x509::certificate leaf = read_certificate(sent[0].view());
    zel::array<const x509::certificate*> chain;
    chain.push_back(&leaf);
    store.complete_chain(chain);
    // leaf, intermediate, root; the self-signed root finds itself and adds nothing more.
    ASSERT_EQ(chain.size(), 3);
    EXPECT_TRUE(x509::name::equals(chain[2]->tbs_certificate.subject, chain[2]->tbs_certificate.issuer));

    pkc::certificate_store empty;
    zel::array<const x509::certificate*> alone;
    alone.push_back(&leaf);
    empty.complete_chain(alone);
    EXPECT_EQ(alone.size(), 1);
}

}  // namespace

namespace {

TEST(X509Address, SubjectAltNameEntriesDecideAndIpAddressesNeverMatchANameText) {
    const x509::certificate ip_leaf =
        read_certificate(pem_certificates(read_text(data_dir + "/chains/ip_address/sent.pem"))[0].view());
    const x509::certificate cn_leaf =
        read_certificate(pem_certificates(read_text(data_dir + "/chains/common_name_only/sent.pem"))[0].view());
    EXPECT_FALSE(x509::certificate_matches_address(nullptr, ip_leaf));
    EXPECT_FALSE(x509::certificate_matches_address(nullptr, cn_leaf));
    zel::network::address by_text;
    by_text.host = "192.0.2.7";  // the CommonName's text, but the SubjectAltName holds only an iPAddress
    EXPECT_FALSE(x509::certificate_matches_address(&by_text, ip_leaf));
    zel::network::address by_address;
    ASSERT_TRUE(zel::network::ipv4_address::parse(by_address.ipv4, "192.0.2.7", true));
    EXPECT_TRUE(x509::certificate_matches_address(&by_address, ip_leaf));
    zel::network::address server_name;
    server_name.host = "other.test";
    server_name.server_name = "HOST.test";
    EXPECT_TRUE(x509::certificate_matches_address(&server_name, cn_leaf));
}

}  // namespace
