#include "zel_public_key_cryptography_pem.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/crypto_test_support.h"
#include "support/temp_folder.h"

using namespace zel_test;
namespace pem = zel::public_key_cryptography::pem;

namespace {

#include "data/rsa_openssl_vectors.inc"

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
std::string hex(const zel::byte_array& b) { return to_hex(b.data(), static_cast<size_t>(b.size())); }

pem::binary_data decoded(const std::string& text) {
    pem::binary_data out;
    pem::decode(out, zel::array_const_ref<char>(text.data(), static_cast<int32_t>(text.size())));
    return out;
}

std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    if (pipe) pclose(pipe);
    return output;
}

}  // namespace

TEST(Pem, OpenSslCertificateRoundTrips) {
    const pem::binary_data read = decoded(openssl_certificate_pem);
    ASSERT_EQ(read.blocks.size(), 1);
    EXPECT_EQ(str(read.blocks[0].label), "CERTIFICATE");
    EXPECT_EQ(hex(read.blocks[0].data), openssl_certificate_der);

    // Our text in lines of 70 characters, read back by us and by openssl x509.
    zel::string text;
    pem::append_certificate(text, read.blocks[0].data.view(), "\n");
    const pem::binary_data again = decoded(str(text));
    ASSERT_EQ(again.blocks.size(), 1);
    EXPECT_EQ(again.blocks[0].data, read.blocks[0].data);
    zel::test::temp_folder folder;
    const std::string path = folder.path() + "/cert.pem";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, static_cast<size_t>(text.size()), f);
    std::fputc('\n', f);
    std::fclose(f);
    const std::string der_hex = run("openssl x509 -in '" + path + "' -outform DER | od -An -v -tx1 | tr -d ' \\n'");
    EXPECT_EQ(der_hex, openssl_certificate_der);
}

TEST(Pem, ReaderCasesAndLabels) {
    struct row {
        const char* what;
        std::string text;
        std::string labels;  // the labels read, joined by '|'
    };
    const row rows[] = {
        {"lower-case BEGIN, mixed-case END", "-----begin certificate-----\nAQID\n-----End Certificate-----",
         "certificate"},
        {"white space around labels", "-----BEGIN  CERTIFICATE \t-----\nAQID\n-----END CERTIFICATE\n-----",
         "CERTIFICATE"},
        {"different END label skipped",
         "-----BEGIN FOO-----\nAQID\n-----END BAR-----\n-----BEGIN X-----\nAQID\n-----END X-----", "X"},
        {"empty body", "-----BEGIN X-----\n \n-----END X-----", ""},
        {"body starting outside the alphabet", "-----BEGIN X-----\n*AQID\n-----END X-----", ""},
        {"header line", "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nAQID\n-----END X-----", "X"},
        {"three of one label, second without END",
         "-----BEGIN A-----\nAQID\n-----END A-----\n-----BEGIN A-----\nBAUG\n-----BEGIN A-----\nBwgJ\n-----END A-----",
         "A|A"},
        {"three labels, second without END",
         "-----BEGIN A-----\nAQID\n-----END A-----\n-----BEGIN B-----\nBAUG\n-----BEGIN C-----\nBwgJ\n-----END C-----",
         "A"},
        {"second without any END", "-----BEGIN A-----\nAQID\n-----END A-----\n-----BEGIN B-----\nBAUG\n", "A"},
        {"text around blocks", "junk\n-----BEGIN A-----\nAQID\n-----END A-----\nmore junk", "A"},
    };
    for (const row& r : rows) {
        const pem::binary_data read = decoded(r.text);
        std::string labels;
        for (const pem::block& b : read.blocks) labels += (labels.empty() ? "" : "|") + str(b.label);
        EXPECT_EQ(labels, r.labels) << r.what;
    }
    // The header line ends the data at its first character outside the alphabet.
    const pem::binary_data header = decoded("-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nAQID\n-----END X-----");
    ASSERT_EQ(header.blocks.size(), 1);
    EXPECT_EQ(hex(header.blocks[0].data),
              hex(zel::byte_array(decoded("-----BEGIN X-----\nProc\n-----END X-----").blocks[0].data)));
    // The second block of one label without its END holds its own data.
    const pem::binary_data runs_on = decoded(rows[6].text);
    ASSERT_EQ(runs_on.blocks.size(), 2);
    EXPECT_EQ(hex(runs_on.blocks[1].data), "040506");
}

TEST(Pem, WriterLinesAndLists) {
    zel::string out;
    pem::append_certificate(out, {}, "\n");
    EXPECT_TRUE(out.empty());
    const zel::byte_array der(zel::array_const_ref<unsigned char>(pattern(52).data(), 52));
    pem::append_certificate(out, der.view(), "\r\n");
    const std::string text = str(out);
    EXPECT_EQ(text.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
    const size_t first = 29, second = text.find("\r\n", first) + 2;
    EXPECT_EQ(second - first, 72u);                     // 70 characters and the separator
    EXPECT_EQ(text.find("\r\n", second) - second, 2u);  // the last 2 of 72
    EXPECT_EQ(text.substr(text.size() - 25), "-----END CERTIFICATE-----");

    zel::string list;
    const zel::array_const_ref<unsigned char> certificates[] = {der.view(), {}, der.view()};
    pem::append_certificates(list, zel::array_const_ref<zel::array_const_ref<unsigned char>>(certificates, 3), "\n");
    zel::string one;
    pem::append_certificate(one, der.view(), "\n");
    EXPECT_EQ(str(list), str(one) + "\n" + str(one));
}
