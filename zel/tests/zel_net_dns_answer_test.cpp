#include "zel_net_dns_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dns = zel::network::dns;

// Writes responses record by record, names uncompressed.
struct response {
    zel::byte_array bytes;
    int32_t counts[4] = {};

    static void put_name(zel::byte_array& out, const std::string& name) {
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            out.push_back(static_cast<unsigned char>(dot - start));
            out.append(reinterpret_cast<const unsigned char*>(name.data() + start), static_cast<int32_t>(dot - start));
            start = dot + 1;
        }
        out.push_back(0);
    }
    static void put16(zel::byte_array& out, uint32_t v) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    // section: 1 answer, 3 additional.
    response& add(int section, const std::string& owner, int32_t type, std::vector<unsigned char> data) {
        put_name(body[section], owner);
        put16(body[section], static_cast<uint32_t>(type));
        put16(body[section], 1);
        put16(body[section], 0);
        put16(body[section], 60);
        put16(body[section], static_cast<uint32_t>(data.size()));
        body[section].append(data.data(), static_cast<int32_t>(data.size()));
        ++counts[section];
        return *this;
    }
    response& answer(const std::string& owner, int32_t type, std::vector<unsigned char> data) {
        return add(1, owner, type, std::move(data));
    }
    response& additional(const std::string& owner, int32_t type, std::vector<unsigned char> data) {
        return add(3, owner, type, std::move(data));
    }
    dns::message parse(const std::string& question, int32_t type) {
        zel::byte_array out;
        const unsigned char header[4] = {0x12, 0x34, 0x81, 0x80};
        out.append(header, 4);
        put16(out, 1);
        for (int i = 1; i < 4; ++i) put16(out, static_cast<uint32_t>(counts[i]));
        put_name(out, question);
        put16(out, static_cast<uint32_t>(type));
        put16(out, 1);
        for (int i = 1; i < 4; ++i) out.append(body[i].view());
        auto m = dns::parse_message(out.view());
        EXPECT_TRUE(m);
        return m ? std::move(*m) : dns::message();
    }
    zel::byte_array body[4];
};

std::vector<unsigned char> name(const std::string& n) {
    zel::byte_array out;
    response::put_name(out, n);
    return std::vector<unsigned char>(out.begin(), out.end());
}
std::vector<unsigned char> mx(uint16_t preference, const std::string& host) {
    auto out = name(host);
    out.insert(out.begin(), {static_cast<unsigned char>(preference >> 8), static_cast<unsigned char>(preference)});
    return out;
}

TEST(DnsAnswer, AddressRecordsReverseOrderAndUnusableData) {
    auto m = response()
                 .answer("x.example", dns::type::a, {10, 0, 0, 1})
                 .answer("x.example", dns::type::a, {0, 0, 0, 0})
                 .answer("x.example", dns::type::a, {10, 0, 0, 3, 4})
                 .answer("X.Example", dns::type::a, {10, 0, 0, 2})
                 .answer("other.example", dns::type::a, {10, 0, 0, 9})
                 .parse("x.example", dns::type::a);
    const auto a = dns::extract<dns::a::record>(m, "x.example", "", 5000);
    ASSERT_EQ(a.records.size(), 2);
    EXPECT_EQ(a.records[0].address, 0x0A000002u);
    EXPECT_EQ(a.records[1].address, 0x0A000001u);
    EXPECT_EQ(a.records[0].expires, 65000);
    EXPECT_EQ(a.chain_end.size(), 0);

    auto v6 = response()
                  .answer("x.example", dns::type::aaaa, std::vector<unsigned char>(16, 0))
                  .answer("x.example", dns::type::aaaa, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
                  .parse("x.example", dns::type::aaaa);
    const auto aaaa = dns::extract<dns::aaaa::record>(v6, "x.example", "", 0);
    ASSERT_EQ(aaaa.records.size(), 1) << ":: is never an address";
    EXPECT_EQ(aaaa.records[0].address[1], 0x0db8);
}

TEST(DnsAnswer, TheAdditionalSectionNeverAnswersAQuestion) {
    auto m = response().additional("x.example", dns::type::a, {10, 0, 0, 1}).parse("x.example", dns::type::a);
    EXPECT_EQ(dns::extract<dns::a::record>(m, "x.example", "", 0).records.size(), 0);
}

TEST(DnsAnswer, CnameChainsInsideOneResponse) {
    // In any order: x -> y, y -> z, A of z.
    auto m = response()
                 .answer("z.example", dns::type::a, {10, 0, 0, 1})
                 .answer("y.example", dns::type::cname, name("z.example"))
                 .answer("x.example", dns::type::cname, name("y.example"))
                 .parse("x.example", dns::type::a);
    const auto a = dns::extract<dns::a::record>(m, "x.example", "", 0);
    ASSERT_EQ(a.records.size(), 1);
    EXPECT_EQ(std::string(a.chain_end.view().view()), "z.example");

    auto dangling = response().answer("x.example", dns::type::cname, name("y.example")).parse("x.example", 1);
    const auto d = dns::extract<dns::a::record>(dangling, "x.example", "", 0);
    EXPECT_EQ(d.records.size(), 0);
    EXPECT_EQ(std::string(d.chain_end.view().view()), "y.example") << "the client restarts under y";

    auto self = response()
                    .answer("x.example", dns::type::cname, name("X.example"))
                    .answer("x.example", dns::type::a, {10, 0, 0, 7})
                    .parse("x.example", 1);
    const auto s = dns::extract<dns::a::record>(self, "x.example", "", 0);
    ASSERT_EQ(s.records.size(), 1);
    EXPECT_EQ(s.chain_end.size(), 0);

    auto loop = response()
                    .answer("x.example", dns::type::cname, name("y.example"))
                    .answer("y.example", dns::type::cname, name("x.example"))
                    .parse("x.example", 1);
    const auto l = dns::extract<dns::a::record>(loop, "x.example", "", 0);
    EXPECT_EQ(l.records.size(), 0);
    EXPECT_EQ(std::string(l.chain_end.view().view()), "y.example");
}

TEST(DnsAnswer, MxAndNaptrOrders) {
    auto m = response()
                 .answer("example", dns::type::mx, mx(20, "c.example"))
                 .answer("example", dns::type::mx, mx(10, "a.example"))
                 .answer("example", dns::type::mx, mx(10, "b.example"))
                 .answer("example", dns::type::mx, {0, 1})
                 .parse("example", dns::type::mx);
    const auto x = dns::extract<dns::mx::record>(m, "example", "", 0);
    ASSERT_EQ(x.records.size(), 3) << "RDLENGTH 2 is too short";
    EXPECT_EQ(x.records[0].preference, 10);
    EXPECT_EQ(x.records[1].preference, 10);
    EXPECT_EQ(x.records[2].preference, 20);
    EXPECT_EQ(std::string(x.records[2].host.view().view()), "c.example");

    const auto naptr = [](uint16_t order, uint16_t preference, const std::string& services) {
        std::vector<unsigned char> d = {static_cast<unsigned char>(order >> 8),
                                        static_cast<unsigned char>(order),
                                        static_cast<unsigned char>(preference >> 8),
                                        static_cast<unsigned char>(preference),
                                        1,
                                        's',
                                        static_cast<unsigned char>(services.size())};
        for (const char c : services) d.push_back(static_cast<unsigned char>(c));
        d.push_back(0);
        for (const unsigned char c : name("_sip._udp.example")) d.push_back(c);
        return d;
    };
    auto n = response()
                 .answer("example", dns::type::naptr, naptr(100, 50, "SIP+D2U"))
                 .answer("example", dns::type::naptr, naptr(100, 10, "SIP+D2T"))
                 .answer("example", dns::type::naptr, naptr(90, 99, "SIPS+D2T"))
                 .answer("example", dns::type::naptr, naptr(80, 1, "SIP+"))
                 .parse("example", dns::type::naptr);
    const auto y = dns::extract<dns::naptr::record>(n, "example", "", 0);
    ASSERT_EQ(y.records.size(), 3);
    const std::pair<int, int> expected[] = {{90, 99}, {100, 10}, {100, 50}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(y.records[i].order, expected[i].first);
        EXPECT_EQ(y.records[i].preference, expected[i].second);
    }
}

TEST(DnsAnswer, SrvAddressesOnlyFromInsideTheZone) {
    const std::vector<unsigned char> target = {0, 10, 0, 5, 0x13, 0xc4};
    auto data = target;
    const auto host = name("sip.example.com");
    data.insert(data.end(), host.begin(), host.end());
    auto m = response()
                 .answer("_sip._udp.example.com", dns::type::srv, data)
                 .additional("sip.example.com", dns::type::a, {192, 0, 2, 1})
                 .additional("sip.example.com", dns::type::a, {0, 0, 0, 0})
                 .additional("sip.example.com", dns::type::aaaa, std::vector<unsigned char>(16, 0))
                 .additional("other.example.com", dns::type::a, {192, 0, 2, 9})
                 .parse("_sip._udp.example.com", dns::type::srv);
    const struct {
        const char* zone;
        int32_t addresses;
    } cases[] = {{"", 1},         {"example.com", 1}, {"com", 1}, {"a.sip.example.com", 0}, {"example.org", 0},
                 {"ample.com", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const auto s = dns::extract<dns::srv::record>(m, "_sip._udp.example.com", c.zone, 0);
        ASSERT_EQ(s.records.size(), 1);
        EXPECT_EQ(s.records[0].port, 5060);
        EXPECT_EQ(s.records[0].ipv4.size(), c.addresses);
        EXPECT_EQ(s.records[0].ipv6.size(), 0);
    }
}

TEST(DnsAnswer, ZoneMembership) {
    EXPECT_TRUE(dns::in_zone("a.example.com", "example.com"));
    EXPECT_TRUE(dns::in_zone("Example.COM.", "example.com"));
    EXPECT_TRUE(dns::in_zone("anything", ""));
    EXPECT_FALSE(dns::in_zone("badexample.com", "example.com"));
    EXPECT_FALSE(dns::in_zone("com", "example.com"));
}

}  // namespace

namespace {

template <class Record>
std::string text_of(const zel::array<Record>* records, int64_t now) {
    return std::string(dns::answer_text(records, now).view().view());
}

TEST(DnsAnswerText, TablesOfEachRecordType) {
    const int64_t now = 1000000;
    EXPECT_EQ(text_of<dns::a::record>(nullptr, now), "nullptr");
    zel::array<dns::a::record> a;
    a.push_back({now + 5000, 0xC0000201u});
    a.push_back({-1, 0x7F000001u});
    EXPECT_EQ(text_of(&a, now), "TTL     IPv4\n6       192.0.2.1\n0       127.0.0.1");

    zel::array<dns::aaaa::record> aaaa;
    aaaa.push_back({now + 999, {0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}});
    aaaa.push_back({now - 1, {0, 0, 0, 0, 0, 0, 0, 1}});
    EXPECT_EQ(text_of(&aaaa, now), "TTL     IPv6\n1       2001:db8::1:0:0:1\n0       ::1");

    zel::array<dns::mx::record> mx;
    mx.push_back({now + 60000, 10, zel::string("mail.example.com")});
    EXPECT_EQ(text_of(&mx, now), "TTL         P  Host\n61         10  mail.example.com");

    zel::array<dns::naptr::record> naptr;
    naptr.push_back({});
    naptr[0].expires = now + 60000;
    naptr[0].order = 100;
    naptr[0].preference = 50;
    naptr[0].flags = zel::string("s");
    naptr[0].service = zel::string("SIP");
    naptr[0].protocols.push_back(zel::string("D2U"));
    naptr[0].replacement = zel::string("_sip._udp.example.com");
    EXPECT_EQ(text_of(&naptr, now),
              "TTL         O      P  Flags, Services, Regexp, Replacement\n"
              "61        100     50  s, SIP+D2U, , _sip._udp.example.com");

    // An SRV record with one IPv4 and one IPv6 target address: three lines after the header.
    zel::array<dns::srv::record> srv;
    srv.push_back({});
    srv[0].expires = now + 60000;
    srv[0].priority = 10;
    srv[0].weight = 60;
    srv[0].host = zel::string("sip.example.com");
    srv[0].port = 5060;
    srv[0].ipv4.push_back({now + 30000, 0xC0000201u});
    srv[0].ipv6.push_back({now + 30000, {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}});
    EXPECT_EQ(text_of(&srv, now),
              "TTL         P      W  Host:Port\n"
              "61         10     60  sip.example.com:5060\n"
              "31                    192.0.2.1\n"
              "31                    2001:db8::1");
}

}  // namespace
