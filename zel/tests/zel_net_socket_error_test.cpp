#include "zel_net_socket_error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

}  // namespace

TEST(SocketErrorDomain, NamesItsCodes) {
    const zel::error_domain& d = zel::network::socket_error::domain();
    EXPECT_EQ(&d, &zel::network::socket_error::domain());
    EXPECT_EQ(str(d.name()), "ZEL-SOCKET");
    const char* texts[] = {"General",
                           "Address In Use",
                           "Address Not Available",
                           "Bad Server Certificate",
                           "Cannot Connect",
                           "Connection Reset",
                           "Host Name Not Found",
                           "Host Unreachable",
                           "Network Unreachable",
                           "Unacceptable Security Level",
                           "Unsatisfiable Interface Constraint",
                           "!!!"};
    for (int32_t code = 0; code < 12; ++code) {
        zel::string out;
        d.message(out, code);
        EXPECT_EQ(str(out), texts[code]) << code;
    }
    zel::string out;
    d.message(out, -1);
    EXPECT_EQ(str(out), "!!!");
    const zel::win::error_value e = zel::network::socket_error::make_error(zel::network::socket_error::cannot_connect);
    EXPECT_EQ(e.code, 4);
    EXPECT_EQ(e.domain, &d);

    // An error stack renders the entry as the owners and logs see it.
    zel::error_stack stack;
    stack.push(e.code, *e.domain, zel::location::current(), "connect()");
    zel::string rendered;
    stack.to_string(rendered);
    EXPECT_EQ(str(rendered).rfind("ZEL-SOCKET(4): Cannot Connect", 0), 0u) << str(rendered);
}

TEST(SocketNames, StatesAndProtocols) {
    const char* states[] = {"Invalid",       "Not Connected", "Looking Up", "Connecting", "Connected",
                            "Disconnecting", "Disconnected",  "Error",      "!!!"};
    for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(str(zel::network::socket_state_name(i)), states[i]);
    const char* streams[] = {"Unspecified", "SASL", "TCP", "TLS", "!!!"};
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(str(zel::network::stream_protocol_name(i)), streams[i]);
    const char* datagrams[] = {"Unspecified", "ICMP", "UDP", "!!!"};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(str(zel::network::datagram_protocol_name(i)), datagrams[i]);
    EXPECT_EQ(str(zel::network::socket_state_name(-1)), "!!!");
}
