// The socket hub against a peer that never answers: a neighbour entry with a hardware address nobody has
// black-holes the connection attempt in a network namespace of the case's own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/network_namespace.h"
#include "../support/zel_test_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_socket_error.h"

namespace {

using zel::network::address;
using zel::network::communicator2;
using zel::network::socket_state;

class HubInOwnNetwork : public zel::test::loop_test {
protected:
    void SetUp() override {
        if (!zel::test::enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        loop_test::SetUp();
    }
};

TEST_F(HubInOwnNetwork, ABlackHoledAddressTimesOutAfter15SecondsOfLoopTime) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    std::string out;
    ASSERT_TRUE(zel::test::run_program(
        {"ip", "neigh", "add", "10.9.0.3", "lladdr", "02:00:00:00:00:99", "dev", "v0", "nud", "permanent"}, &out))
        << out;
    std::vector<int32_t> heard;
    {
        communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        communicator2 hub(std::move(o));
        zel::network::stream_socket_options tcp;
        tcp.protocol = zel::network::stream_socket_options::protocol_tcp;
        const int32_t id = hub.create_socket(tcp);
        address remote = address::parse("10.9.0.3", 5060, true);
        ASSERT_TRUE(hub.connect(id, remote, [&heard](int32_t i) { heard.push_back(i); }));
        pump();
        EXPECT_EQ(hub.socket_state(id), socket_state::connecting);
        zel::test::fake_clock::advance_ms(14999);
        pump();
        EXPECT_EQ(hub.socket_state(id), socket_state::connecting);
        zel::test::fake_clock::advance_ms(1);
        pump();
        EXPECT_EQ(hub.socket_state(id), socket_state::error);
        zel::error_stack errors;
        hub.socket_error(id, errors);
        ASSERT_GE(errors.size(), 1);
        EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
        EXPECT_EQ(std::string(errors[0].note.data(), static_cast<size_t>(errors[0].note.size())), "Timed out.");
        EXPECT_EQ(heard, std::vector<int32_t>{id});
    }
    pump();
}

}  // namespace
