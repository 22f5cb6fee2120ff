// Our queries to dnsmasq as a configured recursive server inside the test's own network namespace, and the
// reading of its answers: addresses, SRV records with their target addresses in the order of use, NAPTR
// records in their order, CNAME chains and failures.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "zel_net_dns_answer.h"
#include "zel_net_dns_message.h"

namespace {

namespace dns = zel::network::dns;

class DnsmasqOwnNetwork : public zel::test::dns_namespace_test {
protected:
    void SetUp() override {
        dns_namespace_test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dnsmasq("127.0.0.3",
                {"--host-record=sip1.example.test,192.0.2.1,2001:db8::1", "--host-record=sip2.example.test,192.0.2.2",
                 "--srv-host=_sip._udp.example.test,sip1.example.test,5060,10,60",
                 "--srv-host=_sip._udp.example.test,sip2.example.test,5062,10,40",
                 "--srv-host=_sip._udp.example.test,sip3.example.test,5064,20,0",
                 "--naptr-record=example.test,100,50,s,SIP+D2U,,_sip._udp.example.test",
                 "--naptr-record=example.test,90,10,s,SIPS+D2T,,_sips._tcp.example.test",
                 "--cname=www.example.test,alias.example.test", "--cname=alias.example.test,sip1.example.test"},
                "sip1.example.test");
    }

    std::optional<dns::message> ask(const char* name, dns::record_type type) {
        zel::byte_array query;
        EXPECT_EQ(dns::build_query(query, name, type, false), dns::results::success);
        query[0] = 0x2b;
        query[1] = 0x17;
        const auto reply =
            zel::test::udp_exchange("127.0.0.3", 53, std::vector<unsigned char>(query.begin(), query.end()), 2000);
        auto m = dns::parse_message(dns::byte_view(reply.data(), static_cast<int32_t>(reply.size())));
        if (!m) return m;
        EXPECT_EQ(m->id, 0x2b17);
        EXPECT_FALSE(m->is_query);
        EXPECT_TRUE(dns::has_question(*m, name, type));
        return m;
    }
};

TEST_F(DnsmasqOwnNetwork, AddressesAndCnameChains) {
    const auto a = ask("sip1.example.test", dns::type::a);
    ASSERT_TRUE(a);
    const auto v4 = dns::extract<dns::a::record>(*a, "sip1.example.test", "", 1000);
    ASSERT_EQ(v4.records.size(), 1);
    EXPECT_EQ(v4.records[0].address, 0xC0000201u);
    EXPECT_EQ(v4.records[0].expires, 61000);

    const auto aaaa = ask("SIP1.example.test", dns::type::aaaa);
    ASSERT_TRUE(aaaa);
    const auto v6 = dns::extract<dns::aaaa::record>(*aaaa, "SIP1.example.test", "", 0);
    ASSERT_EQ(v6.records.size(), 1);
    EXPECT_EQ(v6.records[0].address[0], 0x2001);
    EXPECT_EQ(v6.records[0].address[7], 1);

    const auto chain = ask("www.example.test", dns::type::a);
    ASSERT_TRUE(chain);
    const auto c = dns::extract<dns::a::record>(*chain, "www.example.test", "", 0);
    ASSERT_EQ(c.records.size(), 1);
    EXPECT_EQ(c.records[0].address, 0xC0000201u);
    EXPECT_EQ(std::string(c.chain_end.view().view()), "sip1.example.test");

    const auto missing = ask("nothing.example.test", dns::type::a);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->response_code, 3) << "NXDOMAIN";
    EXPECT_EQ(dns::extract<dns::a::record>(*missing, "nothing.example.test", "", 0).records.size(), 0);
}

TEST_F(DnsmasqOwnNetwork, SrvRecordsInTheirOrderOfUse) {
    const auto m = ask("_sip._udp.example.test", dns::type::srv);
    ASSERT_TRUE(m);
    auto srv = dns::extract<dns::srv::record>(*m, "_sip._udp.example.test", "", 0);
    ASSERT_EQ(srv.records.size(), 3);
    dns::srv::arrange(srv.records);
    EXPECT_EQ(srv.records[0].priority, 10);
    EXPECT_EQ(srv.records[1].priority, 10);
    EXPECT_EQ(std::string(srv.records[2].host.view().view()), "sip3.example.test");
    EXPECT_EQ(srv.records[2].port, 5064);
    for (const auto& r : srv.records) {
        const std::string host(r.host.view().view());
        if (host == "sip1.example.test") {
            EXPECT_EQ(r.port, 5060);
            EXPECT_EQ(r.weight, 60);
            // dnsmasq adds the targets' addresses it knows to the additional section.
            if (r.ipv4.size() != 0) {
                EXPECT_EQ(r.ipv4[0].address, 0xC0000201u);
            }
        }
    }
}

TEST_F(DnsmasqOwnNetwork, NaptrRecordsInTheirOrder) {
    const auto m = ask("example.test", dns::type::naptr);
    ASSERT_TRUE(m);
    const auto n = dns::extract<dns::naptr::record>(*m, "example.test", "", 0);
    ASSERT_EQ(n.records.size(), 2);
    EXPECT_EQ(n.records[0].order, 90);
    EXPECT_EQ(std::string(n.records[0].service.view().view()), "SIPS");
    ASSERT_EQ(n.records[0].protocols.size(), 1);
    EXPECT_EQ(std::string(n.records[0].protocols[0].view().view()), "D2T");
    EXPECT_EQ(std::string(n.records[0].replacement.view().view()), "_sips._tcp.example.test");
    EXPECT_EQ(n.records[1].order, 100);
    EXPECT_EQ(std::string(n.records[1].flags.view().view()), "s");
}

}  // namespace
