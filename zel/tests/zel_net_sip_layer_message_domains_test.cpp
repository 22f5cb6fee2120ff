#include "zel_net_sip_layer_message_domains.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace zel;

TEST(SipErrorDomain, MessagesOfEveryCode) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{0, "General"},
                 {1, "Protocol Violation"},
                 {2, "Transport Dead Channel"},
                 {3, "Transport Disconnected"},
                 {4, "Transport Failback Attempt"},
                 {5, "Transaction Timed Out"},
                 {6, "Redirection Failure"},
                 {7, "!!!"},
                 {-1, "!!!"}};
    for (const auto& c : cases) {
        string out("x");
        network::sip::error::domain().message(out, c.code);
        EXPECT_EQ(std::string_view(out), std::string("x") + c.text) << c.code;
    }
    string described;
    network::sip::error::domain().describe(described, 1);
    EXPECT_EQ(described, "SIP(1): Protocol Violation");
}

TEST(SipIncidentDomain, DescribesWithNameColonAndText) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{0, "SIP: Unspecified"}, {1, "SIP: Message"}, {5, "SIP: !!!"}, {-3, "SIP: !!!"}};
    for (const auto& c : cases) {
        string out;
        network::sip::incident::domain()->describe(out, c.code);
        EXPECT_EQ(out, c.text) << c.code;
    }
}

TEST(SipDomains, SameNameButDistinctObjects) {
    EXPECT_EQ(network::sip::error::domain().name(), array_const_ref<char>("SIP"));
    EXPECT_EQ(network::sip::incident::domain()->name(), array_const_ref<char>("SIP"));
    EXPECT_NE(static_cast<const void*>(&network::sip::error::domain()),
              static_cast<const void*>(network::sip::incident::domain()));
    // An error value is equal to another only with the same code and the same domain object.
    error_stack a, b;
    a.push(1, network::sip::error::domain(), location::current());
    b.push(1, generic_error::domain(), location::current());
    EXPECT_EQ(a[0].code, b[0].code);
    EXPECT_NE(a[0].domain, b[0].domain);
}

TEST(SipIncidentDomain, CodeOfSinglesOutSipEntries) {
    incident::entry e;
    e.domain = network::sip::incident::domain();
    e.code = 1;
    int32_t code = -1;
    EXPECT_TRUE(network::sip::incident::code_of(e, code));
    EXPECT_EQ(code, 1);
    e.domain = incident::general::domain();
    code = -1;
    EXPECT_FALSE(network::sip::incident::code_of(e, code));
    EXPECT_EQ(code, -1);
}

}  // namespace
