#include "zel_net_dns_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

namespace dns = zel::network::dns;

TEST(DnsNames, TypeAndResultNames) {
    const std::pair<int32_t, const char*> types[] = {{1, "A"},      {28, "AAAA"}, {48, "DNSKEY"}, {255, "ALL"},
                                                     {35, "NAPTR"}, {0, "!!!"},   {3, "!!!"},     {256, "!!!"}};
    for (const auto& [code, name] : types) EXPECT_EQ(dns::type_name(code), name) << code;
    const std::pair<int32_t, const char*> results[] = {
        {0, "Success"}, {1, "Invalid Name"}, {2, "Logic Error"}, {3, "Invalid Answer"},
        {4, "Timeout"}, {5, "!!!"},          {-1, "!!!"}};
    for (const auto& [code, name] : results) EXPECT_EQ(dns::result_name(code), name) << code;
}

TEST(DnsExpiry, SecondsLeftAndExpiredTimes) {
    const int64_t now = 50000;
    EXPECT_FALSE(dns::is_expired(-1, now));
    EXPECT_EQ(dns::seconds_until_expiry(-1, now), 0);
    EXPECT_EQ(dns::seconds_until_expiry(now + 1, now), 1);
    EXPECT_EQ(dns::seconds_until_expiry(now + 999, now), 1);
    EXPECT_EQ(dns::seconds_until_expiry(now + 1000, now), 2);
    EXPECT_EQ(dns::seconds_until_expiry(now - 1, now), 0);
    EXPECT_TRUE(dns::is_expired(now - 1, now));
    EXPECT_FALSE(dns::is_expired(now, now));
}

TEST(DnsNaptr, ServicesTexts) {
    const struct {
        const char* services;
        bool accepted;
        const char* service;
        std::vector<std::string> protocols;
    } cases[] = {
        {"SIP+D2U", true, "SIP", {"D2U"}},
        {"SIPS+D2T+X", true, "SIPS", {"D2T", "X"}},
        {"E2U", true, "E2U", {}},
        {"+D2T", true, "", {"D2T"}},
        {" SIP + D2U ", true, "SIP", {"D2U"}},
        {"", true, "", {}},
        {"SIP+", false, "", {}},
        {"SIP+2U", false, "", {}},
        {"1SIP+D2U", false, "", {}},
        {"SIP++D2U", false, "", {}},
        {"SI-P+D2U", false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.services);
        zel::string service;
        zel::array<zel::string> protocols;
        ASSERT_EQ(dns::naptr::parse_services(c.services, service, protocols), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(service.view().view(), c.service);
        ASSERT_EQ(protocols.size(), static_cast<int32_t>(c.protocols.size()));
        for (int32_t i = 0; i < protocols.size(); ++i) EXPECT_EQ(protocols[i].view().view(), c.protocols[i]);
    }
}

dns::srv::record srv(uint16_t priority, uint16_t weight) {
    dns::srv::record r;
    r.priority = priority;
    r.weight = weight;
    return r;
}

TEST(DnsSrv, ArrangeOrdersByPriorityAndShufflesByWeight) {
    std::map<int, int> heavy_first;
    for (int round = 0; round < 400; ++round) {
        zel::array<dns::srv::record> records{srv(10, 0), srv(20, 5), srv(10, 60), srv(10, 40)};
        dns::srv::arrange(records);
        ASSERT_EQ(records.size(), 4);
        EXPECT_EQ(records[0].priority, 10);
        EXPECT_EQ(records[1].priority, 10);
        EXPECT_EQ(records[0].weight + records[1].weight, 100);
        EXPECT_EQ(records[2].weight, 0) << "weight 0 stays behind the weighted ones";
        EXPECT_EQ(records[3].priority, 20);
        ++heavy_first[records[0].weight];
    }
    // 60 first with a chance of about 0.69 (60/100 on the first visit, else again after 40 failed).
    EXPECT_GT(heavy_first[60], heavy_first[40]);
    EXPECT_GT(heavy_first[40], 0);

    zel::array<dns::srv::record> zeros{srv(5, 0), srv(1, 0), srv(5, 0)};
    dns::srv::arrange(zeros);
    EXPECT_EQ(zeros[0].priority, 1);
    zel::array<dns::srv::record> one{srv(7, 3)};
    dns::srv::arrange(one);
    EXPECT_EQ(one[0].weight, 3);
}

TEST(DnsNames, CompareIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(dns::names_equal("Sip.Example.COM", "sip.example.com"));
    EXPECT_FALSE(dns::names_equal("sip.example.com", "sip.example.co"));
    EXPECT_FALSE(dns::names_equal("\xc3\x84", "\xc3\xa4"));
}

}  // namespace
