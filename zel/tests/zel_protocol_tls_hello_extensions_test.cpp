#include "zel_protocol_tls_hello_extensions.h"

#include <gtest/gtest.h>

#include "support/crypto_test_support.h"

namespace zel::protocol::tls {
namespace {

using zel_test::from_hex;
using zel_test::to_hex;

array_const_ref<unsigned char> view(const zel_test::bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }

std::string written(const hello_extensions& e) {
    zel::byte_array out;
    e.write(out);
    EXPECT_EQ(static_cast<int32_t>(e.wire_size()), out.size());
    return to_hex(out);
}

TEST(TlsHelloExtensions, ReadAcceptsOrRefusesBlocks) {
    struct row {
        const char* what;
        const char* block;
        bool ok;
    };
    const row rows[] = {
        {"empty view", "", true},
        {"block length 0", "0000", true},
        {"one byte", "00", false},
        {"block longer than the view", "0005000b0002", false},
        {"extension header of three bytes", "0003000b00", false},
        {"extension data longer than the block", "0006000b00030201", false},
        {"server_name acknowledgement (empty data)", "000400000000", true},
        {"server_name list", "000a0000000600040000016a", true},
        {"server_name list with a stray byte", "000b00000007000400000 16a00", false},
        {"server_name empty host name", "0009000000050003000000", false},
        {"curves list length 3", "0009000a00050003001718", false},
        {"curves with a stray byte", "0009000a00050002001700", false},
        {"curves", "0008000a000400020017", true},
        {"curves empty list", "0006000a00020000", false},
        {"point formats", "0006000b00020100", true},
        {"point formats with a stray byte", "0007000b0003010000", false},
        {"point formats empty list", "0005000b000100", false},
        {"signature algorithms odd length", "0009000d00050003040102", false},
        {"signature algorithms", "0008000d000400020401", true},
        {"use_srtp profile 1 without mki", "0009000e00050002000100", true},
        {"use_srtp with a stray byte", "000a000e0006000200010000", false},
        {"use_srtp mki length missing", "0008000e000400020001", false},
        {"use_srtp with mki", "000a000e00060002000101ab", true},
        {"alpn sip", "000a0010000600040373697 0", true},
        {"alpn h2 and sip", "000d001000090007026832 03736970", true},
        {"alpn empty name", "000b0010000700050373697000", false},
        {"alpn list of one byte", "00070010000300010 0", false},
        {"unknown type kept", "0005ff01000100", true},
        {"bytes after the block ignored", "0000ffff", true},
    };
    for (const row& r : rows) {
        std::string hex(r.block);
        std::erase(hex, ' ');
        const auto bytes = from_hex(hex);
        hello_extensions e;
        EXPECT_EQ(e.read(view(bytes)), r.ok) << r.what;
    }
}

TEST(TlsHelloExtensions, ReadKeepsLastUnderstoodAndEveryRawOccurrence) {
    const auto block = from_hex(
        "0027"
        "000a000400020017"
        "000a0006000400180019"
        "ff01000100"
        "ff01000100"
        "000e000700040001000200");
    hello_extensions e;
    ASSERT_TRUE(e.read(view(block)));
    ASSERT_EQ(e.elliptic_curves.size(), 2);
    EXPECT_EQ(e.elliptic_curves[0], 24);
    EXPECT_EQ(e.elliptic_curves[1], 25);
    ASSERT_EQ(e.other_extensions.size(), 2);
    EXPECT_EQ(e.other_extensions[1].type, extension_type::renegotiation_info);
    ASSERT_EQ(e.use_srtp.profiles.size(), 2);
    EXPECT_EQ(e.use_srtp.profiles[1], 2);
    EXPECT_TRUE(e.use_srtp.mki.empty());
}

TEST(TlsHelloExtensions, FailedReadLeavesRecordUnchanged) {
    hello_extensions e;
    e.ec_point_formats = zel::byte_array{0, 1};
    const auto bad = from_hex("0009000a000500030017001800");
    EXPECT_FALSE(e.read(view(bad)));
    EXPECT_EQ(e.ec_point_formats.size(), 2);
}

TEST(TlsHelloExtensions, WritesKnownLayouts) {
    hello_extensions formats;
    formats.ec_point_formats = zel::byte_array{0, 1};
    EXPECT_EQ(written(formats), "0007000b0003020001");

    EXPECT_EQ(written(hello_extensions()), "");

    hello_extensions srtp;
    srtp.use_srtp.profiles = {1};
    EXPECT_EQ(written(srtp), "0009000e00050002000100");

    // Fixed order: server_name, curves, formats, signatures, use_srtp, ALPN, raw entries; names out of bounds
    // are skipped, raw entries of type 0xFFFF too.
    hello_extensions all;
    all.other_extensions.push_back({0x0017, {}});
    all.other_extensions.push_back({skipped_extension_type, {1, 2}});
    all.alpn_protocols = {zel::byte_array{'s', 'i', 'p'}, zel::byte_array{}};
    all.use_srtp.profiles = {1, 2};
    all.use_srtp.mki = zel::byte_array{0xab};
    all.signature_algorithms = {{4, 1}};
    all.ec_point_formats = zel::byte_array{0};
    all.elliptic_curves = {23};
    all.server_names.push_back({0, zel::byte_array{'a', 'b'}});
    all.server_names.push_back({0, zel::byte_array{}});
    EXPECT_EQ(written(all),
              "003b"
              "0000000700050000026162"
              "000a000400020017"
              "000b00020100"
              "000d000400020401"
              "000e000800040001000201ab"
              "00100006000403736970"
              "00170000");
}

TEST(TlsHelloExtensions, LeavesOutOversizeBlocksAndValues) {
    hello_extensions big;
    big.other_extensions.push_back({0x1234, zel::byte_array()});
    big.other_extensions[0].data.resize(40000);
    big.other_extensions.push_back(big.other_extensions[0]);
    EXPECT_EQ(big.wire_size(), 0u);
    EXPECT_EQ(written(big), "");

    // A use_srtp mki above 255 bytes is left out of the extension; a single-byte ALPN list is too short.
    hello_extensions srtp;
    srtp.use_srtp.profiles = {7};
    srtp.use_srtp.mki.resize(256);
    EXPECT_EQ(written(srtp), "0008000e000400020007");
    hello_extensions alpn;
    alpn.alpn_protocols = {zel::byte_array{}};
    EXPECT_EQ(written(alpn), "");
}

TEST(TlsHelloExtensions, RoundTripKeepsEveryField) {
    hello_extensions e;
    e.server_names.push_back({0, zel::byte_array{'h', 'o', 's', 't'}});
    e.elliptic_curves = {23, 24, 25, 28};
    e.ec_point_formats = zel::byte_array{0, 1};
    e.signature_algorithms = {{6, 3}, {2, 1}};
    e.use_srtp.profiles = {1, 2, 7};
    e.use_srtp.mki = zel::byte_array{1, 2, 3};
    e.alpn_protocols = {zel::byte_array{'h', '2'}};
    e.add_renegotiation_info({});
    e.add_extended_master_secret();
    zel::byte_array out;
    e.write(out);
    hello_extensions back;
    ASSERT_TRUE(back.read(out));
    zel::byte_array again;
    back.write(again);
    EXPECT_EQ(to_hex(again), to_hex(out));
    EXPECT_EQ(back.server_names[0].name_type, 0);
    EXPECT_EQ(back.use_srtp.mki.size(), 3);
    EXPECT_EQ(extended_master_secret_presence(back), extension_presence::present);
}

TEST(TlsHelloExtensions, RenegotiationInfoAndExtendedMasterSecret) {
    struct row {
        const char* data;
        bool ok;
        int32_t field_length;
    };
    const row rows[] = {{"00", true, 0}, {"020102", true, 2}, {"", false, 0}, {"0001", false, 0}, {"02", false, 0}};
    for (const row& r : rows) {
        const auto data = from_hex(r.data);
        array_const_ref<unsigned char> field;
        EXPECT_EQ(read_renegotiation_info(view(data), field), r.ok) << r.data;
        if (r.ok) {
            EXPECT_EQ(field.size(), r.field_length) << r.data;
        }
    }

    hello_extensions e;
    EXPECT_EQ(extended_master_secret_presence(e), extension_presence::absent);
    e.add_renegotiation_info({});
    e.add_extended_master_secret();
    EXPECT_EQ(written(e), "0009ff0100010000170000");
    EXPECT_EQ(extended_master_secret_presence(e), extension_presence::present);
    e.other_extensions[1].data = zel::byte_array{0};
    EXPECT_EQ(extended_master_secret_presence(e), extension_presence::malformed);
}

}  // namespace
}  // namespace zel::protocol::tls
