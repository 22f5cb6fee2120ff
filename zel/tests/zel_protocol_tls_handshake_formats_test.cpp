#include "zel_protocol_tls_handshake_formats.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crypto_test_support.h"

namespace zel::protocol::tls {
namespace {

using zel_test::from_hex;
using zel_test::to_hex;

array_const_ref<unsigned char> view(const zel_test::bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }

// Messages captured with `openssl s_client -msg` against `openssl s_server` on 127.0.0.1 (TLS 1.2, and DTLS
// 1.2 with -listen and -use_srtp), each with its handshake header (TLS: 4 bytes, DTLS: 12 bytes).
const char* const tls_client_hello =
    "0100009e030324096e0104cd528cf27c790864e35c1e1d58471313531511d75701b37ae742d6000004c02f00ff0100007100000011"
    "000f00000c6578616d706c652e74657374000b000403000102000a000c000a001d0017001e0019001800230000001000060004037369"
    "700016000000170000000d002a0028040305030603080708080809080a080b080408050806040105010601030303010302040205020602";
const char* const tls_server_hello =
    "0200003d0303db5577717ef1b96fcedb86517bcbadd1e922d74254dd2dba3b1f6b3fd8eb558600c02f000015ff01000100000b0004030001"
    "020023000000170000";
const char* const tls_server_key_exchange =
    "0c00012803001d20e1aef24a283b3dc1f4edb5cd86e63b00461fa844a2121396a8002c61dbc4a8240804010087ad4487664b5085a626dc1f"
    "83b4f8bf81e88701753738332e2dd86d869017847b26b4d926bc2c28e685b03bcdbb358334f0e4705feede96496f24abc508c1cad165e167"
    "dd515fb0d56c3a10afc5eb3b615324da26e410eadec7258a1a58f597a9f9eaf1eefc206631fb5c838d136072bbe9e5d07c86c91d891c4a86"
    "6f7ea6b53396867bfa00c0f32116fba124c594cf7ac016c7de227fd4e4782701260512d3b07a4253c36b9020418550e9f02f396a17d2ba71"
    "88741817ca112bf0bb1b79e6a6fcd3cc1a9ea0033d94b5da2325cb81635ac313b8abbf7955b97962989b8c446d88c59c55c91a422c476012"
    "c529e2c50ec3a067db3f62a9ee9a2963ab1ff460";
const char* const dtls_hello_verify_request = "030000170000000000000017feff141578198209c09f42f742db656dcc46184ca1fdff";
const char* const dtls_client_hello =
    "0100009f000100000000009ffefd07105c9c0782a4c78d79e0fdf2c1ce1f797a1672d1b2397809ccde6c31d88ade00141578198209c09f42"
    "f742db656dcc46184ca1fdff0004c02f00ff0100005d000b000403000102000a000c000a001d0017001e0019001800230000000e00070004"
    "00010002000016000000170000000d002a0028040305030603080708080809080a080b0804080508060401050106010303030103020402"
    "05020602";
const char* const dtls_server_hello =
    "020000460001000000000046fefdfc63dceedb3d1ec75c8e763ebdbc613003f4e02f38ff30b77579a999df3e6eb800c02f00001eff0100010"
    "0000b00040300010200230000000e0005000200010000170000";

zel_test::bytes body_of(const char* message, int32_t header) {
    auto bytes = from_hex(message);
    bytes.erase(bytes.begin(), bytes.begin() + header);
    return bytes;
}

uint16_t suite_number(const cipher_suite& s) { return s.number(); }

std::string rewritten(const client_hello& hello) {
    zel::byte_array out;
    hello.write(out);
    return to_hex(out);
}

TEST(TlsHandshakeFormats, ReadsOpensslTlsHellos) {
    const auto message = from_hex(tls_client_hello);
    array_const_ref<unsigned char> body;
    ASSERT_TRUE(read_handshake_message(view(message), 1, body));
    client_hello ch;
    ASSERT_TRUE(ch.read(body));
    EXPECT_EQ(ch.client_version, (protocol_version{3, 3}));
    EXPECT_EQ(ch.session_id_length, 0);
    ASSERT_EQ(ch.cipher_suites.size(), 2);
    EXPECT_EQ(suite_number(ch.cipher_suites[0]), 0xC02F);
    EXPECT_EQ(suite_number(ch.cipher_suites[1]), empty_renegotiation_info_scsv.number());
    EXPECT_EQ(to_hex(ch.compression_methods), "00");
    ASSERT_EQ(ch.extensions.server_names.size(), 1);
    EXPECT_EQ(
        std::string(ch.extensions.server_names[0].host_name.begin(), ch.extensions.server_names[0].host_name.end()),
        "example.test");
    EXPECT_EQ(ch.extensions.elliptic_curves.size(), 5);
    EXPECT_EQ(to_hex(ch.extensions.ec_point_formats), "000102");
    EXPECT_EQ(ch.extensions.signature_algorithms.size(), 20);
    ASSERT_EQ(ch.extensions.alpn_protocols.size(), 1);
    EXPECT_EQ(to_hex(ch.extensions.alpn_protocols[0]), "736970");
    EXPECT_EQ(extended_master_secret_presence(ch.extensions), extension_presence::present);
    EXPECT_NE(ch.extensions.find_other(0x0023), nullptr);  // session_ticket kept raw

    // Our writer orders the extensions its own way; what it writes reads back to the same record.
    client_hello back;
    zel::byte_array written;
    ch.write(written);
    ASSERT_TRUE(back.read(written));
    EXPECT_EQ(rewritten(back), rewritten(ch));
    EXPECT_EQ(written.size(), body.size());

    const auto sh_message = from_hex(tls_server_hello);
    ASSERT_TRUE(read_handshake_message(view(sh_message), 2, body));
    server_hello sh;
    ASSERT_TRUE(sh.read(body));
    EXPECT_EQ(sh.server_version, (protocol_version{3, 3}));
    EXPECT_EQ(suite_number(sh.suite), 0xC02F);
    EXPECT_EQ(sh.compression_method, 0);
    EXPECT_EQ(to_hex(sh.extensions.ec_point_formats), "000102");
    const raw_extension* reneg = sh.extensions.find_other(extension_type::renegotiation_info);
    ASSERT_NE(reneg, nullptr);
    array_const_ref<unsigned char> renegotiated;
    EXPECT_TRUE(read_renegotiation_info(reneg->data, renegotiated));
    EXPECT_TRUE(renegotiated.empty());
    EXPECT_EQ(extended_master_secret_presence(sh.extensions), extension_presence::present);
}

TEST(TlsHandshakeFormats, ReadsOpensslServerKeyExchange) {
    const auto message = from_hex(tls_server_key_exchange);
    array_const_ref<unsigned char> body, rest;
    ASSERT_TRUE(read_handshake_message(view(message), 12, body));
    server_ecdh_params params;
    ASSERT_TRUE(params.read(body, rest));
    EXPECT_EQ(params.curve_params.curve_type, 3);
    EXPECT_EQ(params.curve_params.named_curve, 29);
    EXPECT_EQ(params.public_point.size(), 32);
    EXPECT_EQ(params.signed_params.size(), 4 + 32);
    EXPECT_EQ(to_hex(params.signed_params), to_hex(zel::byte_array(body.data(), 36)));
    digitally_signed signature;
    signature.version = {3, 3};
    array_const_ref<unsigned char> end;
    ASSERT_TRUE(signature.read(rest, end));
    EXPECT_TRUE(end.empty());
    EXPECT_EQ(signature.algorithm.hash, 8);
    EXPECT_EQ(signature.algorithm.signature, 4);
    EXPECT_EQ(signature.signature.size(), 256);
}

TEST(TlsHandshakeFormats, ReadsOpensslDtlsHellos) {
    const auto hvr = body_of(dtls_hello_verify_request, 12);
    hello_verify_request request;
    ASSERT_TRUE(request.read(view(hvr)));
    EXPECT_EQ(request.server_version, (protocol_version{254, 255}));  // taken as received
    EXPECT_EQ(request.cookie.size(), 20);
    auto longer = hvr;
    longer.push_back(0);
    EXPECT_FALSE(request.read(view(longer)));

    const auto body = body_of(dtls_client_hello, 12);
    client_hello ch;
    ch.datagram = 1;
    ASSERT_TRUE(ch.read(view(body)));
    EXPECT_EQ(ch.client_version, (protocol_version{3, 3}));
    EXPECT_EQ(to_hex(ch.cookie), to_hex(request.cookie));
    ASSERT_EQ(ch.extensions.use_srtp.profiles.size(), 2);
    EXPECT_EQ(ch.extensions.use_srtp.profiles[0], 1);
    EXPECT_EQ(ch.extensions.use_srtp.profiles[1], 2);
    client_hello back;
    back.datagram = 1;
    zel::byte_array written;
    ch.write(written);
    ASSERT_TRUE(back.read(written));
    EXPECT_EQ(rewritten(back), rewritten(ch));

    const auto sh_body = body_of(dtls_server_hello, 12);
    server_hello sh;
    sh.datagram = 1;
    ASSERT_TRUE(sh.read(view(sh_body)));
    EXPECT_EQ(sh.server_version, (protocol_version{3, 3}));
    ASSERT_EQ(sh.extensions.use_srtp.profiles.size(), 1);
    EXPECT_EQ(sh.extensions.use_srtp.profiles[0], 1);
    EXPECT_TRUE(sh.extensions.use_srtp.mki.empty());
}

TEST(TlsHandshakeFormats, ClientHelloBodyBoundaries) {
    const std::string version_random = "0303" + std::string(64, 'a');
    struct row {
        const char* what;
        std::string body;
        bool ok;
    };
    const row rows[] = {
        {"ends after the random", version_random, false},
        {"ends after compression", version_random + "00" + "0002c02f" + "0100", true},
        {"33-byte session id", version_random + "21" + std::string(66, 'b') + "0002c02f0100", false},
        {"32-byte session id", version_random + "20" + std::string(64, 'b') + "0002c02f0100", true},
        {"odd suites length", version_random + "00" + "0003c02f00" + "0100", false},
        {"empty suites", version_random + "00" + "0000" + "0100", false},
        {"empty compression", version_random + "00" + "0002c02f" + "00", false},
        {"suites longer than the body", version_random + "00" + "0004c02f", false},
        {"broken extension block", version_random + "00" + "0002c02f0100" + "00", false},
        {"bytes after the extension block", version_random + "00" + "0002c02f0100" + "0000ff", true},
    };
    for (const row& r : rows) {
        const auto body = from_hex(r.body);
        client_hello ch;
        ch.compression_methods = zel::byte_array{9};
        EXPECT_EQ(ch.read(view(body)), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(to_hex(ch.compression_methods), "09") << r.what;  // record unchanged
        }
    }
}

TEST(TlsHandshakeFormats, ClientHelloLayoutByTransport) {
    client_hello ch;
    ch.client_version = {3, 3};
    ch.cipher_suites.push_back(cipher_suite::of(0xC02F));
    ch.compression_methods = zel::byte_array{0};
    const std::string random(64, '0');
    EXPECT_EQ(rewritten(ch), "0303" + random + "00" + "0002c02f" + "0100");
    ch.datagram = 1;  // empty cookie as a single 00 between session_id and suites
    EXPECT_EQ(rewritten(ch), "fefd" + random + "00" + "00" + "0002c02f" + "0100");
    ch.client_version = {3, 2};
    ch.cookie = zel::byte_array{0xAB};
    EXPECT_EQ(rewritten(ch), "feff" + random + "00" + "01ab" + "0002c02f" + "0100");
    ch.cipher_suites.clear();  // an empty suite list is left out, prefix and all
    EXPECT_EQ(rewritten(ch), "feff" + random + "00" + "01ab" + "0100");
    ch.extensions.ec_point_formats = zel::byte_array{0, 1};
    EXPECT_EQ(rewritten(ch), "feff" + random + "00" + "01ab" + "0100" + "0007000b0003020001");
}

TEST(TlsHandshakeFormats, ServerHelloRoundTrip) {
    for (int32_t datagram : {0, 1}) {
        server_hello sh;
        sh.datagram = datagram;
        sh.server_version = {3, 3};
        sh.random.bytes[0] = 7;
        sh.session_id_length = 3;
        sh.session_id[2] = 9;
        sh.suite = cipher_suite::of(0xC02B);
        sh.extensions.use_srtp.profiles = {1};
        zel::byte_array out;
        sh.write(out);
        server_hello back;
        back.datagram = datagram;
        ASSERT_TRUE(back.read(out)) << datagram;
        EXPECT_EQ(back.server_version, sh.server_version);
        EXPECT_EQ(back.random.bytes[0], 7);
        EXPECT_EQ(back.session_id_length, 3);
        EXPECT_EQ(back.session_id[2], 9);
        EXPECT_EQ(suite_number(back.suite), 0xC02B);
        EXPECT_EQ(back.extensions.use_srtp.profiles.size(), 1);
        // Missing compression byte.
        EXPECT_FALSE(back.read(array_const_ref<unsigned char>(out.data(), 2 + 32 + 1 + 3 + 2)));
    }
}

TEST(TlsHandshakeFormats, HandshakeMessageFraming) {
    zel::byte_array m;
    const int32_t start = begin_handshake_message(m, 14);
    end_handshake_message(m, start);
    EXPECT_EQ(to_hex(m), "0e000000");
    struct row {
        const char* message;
        uint8_t type;
        bool ok;
    };
    const row rows[] = {
        {"0e000000", 14, true},     {"0e000000", 2, false},      {"0e0000", 14, false},       {"", 14, false},
        {"14000002aabb", 20, true}, {"14000003aabb", 20, false}, {"14000001aabb", 20, false},
    };
    for (const row& r : rows) {
        const auto bytes = from_hex(r.message);
        array_const_ref<unsigned char> body;
        EXPECT_EQ(read_handshake_message(view(bytes), r.type, body), r.ok) << r.message;
    }
}

TEST(TlsHandshakeFormats, CertificateRequestByVersion) {
    struct row {
        const char* what;
        protocol_version version;
        const char* body;
        bool ok;
    };
    const row rows[] = {
        {"TLS 1.1 without pairs", {3, 2}, "0240010000", true},
        {"TLS 1.1 with a pair is a stray field", {3, 2}, "024001000204010000", false},
        {"TLS 1.2 with one pair", {3, 3}, "024001000204010000", true},
        {"TLS 1.2 with an empty pair list", {3, 3}, "02400100000000", false},
        {"TLS 1.2 without the pair list", {3, 3}, "0240010000", false},
        {"authority names", {3, 3}, "01010002040100070002aabb0001cc", true},
        {"empty authority name", {3, 3}, "01010002040100020000", false},
        {"trailing byte", {3, 3}, "0101000204010000ff", false},
        {"no certificate types", {3, 3}, "00000204010000", false},
    };
    for (const row& r : rows) {
        const auto body = from_hex(r.body);
        certificate_request cr;
        cr.version = r.version;
        EXPECT_EQ(cr.read(view(body)), r.ok) << r.what;
    }

    certificate_request cr;
    cr.version = {3, 3};
    cr.certificate_types = zel::byte_array{64, 1};
    cr.supported_signature_algorithms = {{4, 3}, {4, 1}};
    zel::byte_array out;
    cr.write(out);
    EXPECT_EQ(to_hex(out), "0240010004040304010000");
    cr.certificate_authorities = {zel::byte_array{0x30, 0x00}};
    out.clear();
    cr.write(out);
    certificate_request back;
    back.version = {3, 3};
    ASSERT_TRUE(back.read(out));
    ASSERT_EQ(back.certificate_authorities.size(), 1);
    EXPECT_EQ(to_hex(back.certificate_authorities[0]), "3000");
    EXPECT_EQ(back.supported_signature_algorithms.size(), 2);
}

TEST(TlsHandshakeFormats, CertificateVerifyAndDigitallySigned) {
    certificate_verify cv;
    cv.element.version = {3, 3};
    cv.element.algorithm = {4, 1};
    cv.element.signature.resize(256);
    zel::byte_array out;
    cv.element.write(out);
    EXPECT_EQ(out.size(), 2 + 2 + 256);
    certificate_verify back;
    back.element.version = {3, 3};
    ASSERT_TRUE(back.read(out));
    EXPECT_EQ(back.element.algorithm.hash, 4);
    EXPECT_EQ(back.element.signature.size(), 256);
    out.push_back(0);
    EXPECT_FALSE(back.read(out));

    const auto empty_signature = from_hex("04010000");
    ASSERT_TRUE(back.read(view(empty_signature)));
    EXPECT_TRUE(back.element.signature.empty());

    // Below TLS 1.2 there is no algorithm pair on the wire and the record reads {0,0}.
    certificate_verify old;
    old.element.version = {3, 1};
    old.element.algorithm = {4, 1};
    const auto old_body = from_hex("0002abcd");
    ASSERT_TRUE(old.read(view(old_body)));
    EXPECT_EQ(old.element.algorithm.hash, 0);
    EXPECT_EQ(old.element.algorithm.signature, 0);
    EXPECT_EQ(to_hex(old.element.signature), "abcd");
}

TEST(TlsHandshakeFormats, EcParameters) {
    struct row {
        const char* what;
        const char* bytes;
        bool ok;
    };
    const row rows[] = {
        {"named curve", "030017", true},
        {"named curve cut short", "0300", false},
        {"explicit prime", "0101aa01a101b101c201d0d101e101f1", false},
        {"explicit prime complete", "0101aa01a101b102d0d101e101f1", true},
        {"char2 trinomial", "020071010101 01a101b102d0d101e101f1", true},
        {"char2 pentanomial", "02007102010101020103 01a101b102d0d101e101f1", true},
        {"char2 basis 3", "020071030101 01a101b102d0d101e101f1", false},
        {"curve type 4", "040017", false},
        {"empty view", "", false},
    };
    for (const row& r : rows) {
        std::string hex(r.bytes);
        std::erase(hex, ' ');
        const auto bytes = from_hex(hex);
        ec_parameters p;
        array_const_ref<unsigned char> rest;
        const bool ok = p.read(view(bytes), rest);
        EXPECT_EQ(ok, r.ok) << r.what;
        if (ok) {
            EXPECT_TRUE(rest.empty()) << r.what;
            zel::byte_array out;
            p.write(out);
            EXPECT_EQ(to_hex(out), hex) << r.what;
        }
    }
}

TEST(TlsHandshakeFormats, ServerDhParams) {
    server_dh_params dh;
    dh.dh_p = zel::byte_array{0xFF, 0xFB};
    dh.dh_g = zel::byte_array{2};
    dh.dh_Ys = zel::byte_array{0x12, 0x34};
    zel::byte_array out;
    dh.write(out);
    out.append(from_hex("0401").data(), 2);
    server_dh_params back;
    array_const_ref<unsigned char> rest;
    ASSERT_TRUE(back.read(out, rest));
    EXPECT_EQ(to_hex(back.signed_params),
              "0002fffb000102"
              "00021234");
    EXPECT_EQ(to_hex(zel::byte_array(rest)), "0401");
    const auto empty_g = from_hex("0001ff00000001aa");
    EXPECT_FALSE(back.read(view(empty_g), rest));
    EXPECT_EQ(to_hex(back.dh_g), "02");
}

TEST(TlsHandshakeFormats, CertificateListAndKeyExchangeValues) {
    zel::byte_array out;
    write_certificate_list({}, out);
    EXPECT_EQ(to_hex(out), "000000");
    zel::array<zel::byte_array> certificates;
    array_const_ref<unsigned char> rest;
    ASSERT_TRUE(read_certificate_list(out, certificates, rest));
    EXPECT_TRUE(certificates.empty());

    out.clear();
    write_certificate_list({zel::byte_array{0x30, 0x01}, zel::byte_array{0x30}}, out);
    EXPECT_EQ(to_hex(out), "000009000002300100000130");
    ASSERT_TRUE(read_certificate_list(out, certificates, rest));
    EXPECT_EQ(certificates.size(), 2);
    for (const char* bad : {"0000", "000003000000", "00000400000230"}) {
        const auto bytes = from_hex(bad);
        EXPECT_FALSE(read_certificate_list(view(bytes), certificates, rest)) << bad;
    }

    zel::byte_array value{1};
    ASSERT_TRUE(read_optional_opaque8({}, value, rest));
    EXPECT_TRUE(value.empty());
    const auto point = from_hex("0204aaff");
    ASSERT_TRUE(read_optional_opaque8(view(point), value, rest));
    EXPECT_EQ(to_hex(value), "04aa");
    EXPECT_EQ(rest.size(), 1);
    const auto empty_vector = from_hex("0000");
    EXPECT_FALSE(read_optional_opaque16(view(empty_vector), value, rest));
    out.clear();
    write_opaque16({}, out);
    write_opaque8(value, out);
    EXPECT_EQ(to_hex(out), "00000204aa");
}

TEST(TlsHandshakeFormats, FlightPeeking) {
    flight f;
    handshake_message_entry hello;
    hello.bytes = zel::byte_array{2, 0, 0, 0};
    handshake_message_entry ccs;
    ccs.content_type = 20;
    ccs.bytes = zel::byte_array{1};
    handshake_message_entry empty;
    ASSERT_TRUE(f.push_back(hello));
    ASSERT_TRUE(f.push_back(ccs));
    ASSERT_TRUE(f.push_back(empty));
    EXPECT_EQ(flight_entry_type(f, 0), 22);
    EXPECT_EQ(flight_message_type(f, 0), 2);
    EXPECT_EQ(flight_entry_type(f, 1), 20);
    EXPECT_EQ(flight_message_type(f, 1), 255);
    EXPECT_EQ(flight_message_type(f, 2), 255);
    EXPECT_EQ(flight_entry_type(f, 3), 255);
    EXPECT_EQ(flight_entry_type(f, -1), 255);
    EXPECT_TRUE(f.push_back(empty));
    EXPECT_TRUE(f.push_back(empty));
    EXPECT_FALSE(f.push_back(empty));
    EXPECT_EQ(f.size, flight::capacity);
}

}  // namespace
}  // namespace zel::protocol::tls
