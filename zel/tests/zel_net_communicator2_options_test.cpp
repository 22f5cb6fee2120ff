#include "zel_net_communicator2_options.h"

#include <gtest/gtest.h>

#include "zel_net_socket_error.h"

namespace {

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

}  // namespace

TEST(SocketOptions, StartEmptyWithTheSafeTlsDefaults) {
    const zel::network::low_latency::communicator_options settings;
    EXPECT_TRUE(settings.dns_servers.empty());
    EXPECT_TRUE(settings.type_of_service_map.empty());
    EXPECT_EQ(settings.tls_options.min_version, (zel::protocol::tls::protocol_version{3, 3}));
    EXPECT_EQ(settings.tls_options.min_rsa_modulus_bits, 2048);
    EXPECT_EQ(settings.tls_options.min_dh_modulus_bits, 2048);
    EXPECT_EQ(settings.tls_options.cipher_suites.size(), 32);

    const zel::network::stream_socket_options stream;
    EXPECT_FALSE(stream.tls_options);
    EXPECT_FALSE(stream.client_certificate);
    EXPECT_GE(stream.max_write_size, 1);
    EXPECT_EQ(str(zel::network::stream_protocol_name(zel::network::stream_socket_options::protocol_tls)), "TLS");
    EXPECT_EQ(str(zel::network::datagram_protocol_name(zel::network::datagram_socket_options::protocol_udp)), "UDP");
}
