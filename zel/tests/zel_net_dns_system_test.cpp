#include "zel_net_dns_system.h"

#include <gtest/gtest.h>

#include "support/dns_system_test_support.h"
#include "support/zel_test_loop.h"

namespace {

namespace sys = zel::network::system::dns;
namespace loop = zel::message_loop;
using zel::test::system_dns_answers;

class SystemResolver : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        zel::message_loop::set_clock(nullptr);
    }
    system_dns_answers answers;
};

// Literals never reach getaddrinfo, so these cases need no network.
TEST_F(SystemResolver, LiteralsAnswerInSubmissionOrder) {
    sys::server server(sys::resolver::worker_factory());
    std::vector<sys::request_handle> handles;
    handles.push_back(sys::query_a(server, system_dns_answers::request("[192.0.2.7]", 7), answers.a()));
    handles.push_back(sys::query_a(server, system_dns_answers::request("0.0.0.0"), answers.a()));
    handles.push_back(sys::query_aaaa(server, system_dns_answers::request("::1"), answers.aaaa()));
    handles.push_back(sys::query_aaaa(server, system_dns_answers::request("[2001:db8::7]"), answers.aaaa()));
    handles.push_back(sys::query_aaaa(server, system_dns_answers::request("::"), answers.aaaa()));
    ASSERT_TRUE(loop::run_until([&] { return answers.got.size() == 5; }, 60000));
    const struct {
        const char* name;
        bool has_records;
        const char* address;
    } expected[] = {{"[192.0.2.7]", true, "192.0.2.7"},
                    {"0.0.0.0", false, nullptr},
                    {"::1", true, "0:0:0:0:0:0:0:1"},
                    {"[2001:db8::7]", true, "2001:db8:0:0:0:0:0:7"},
                    {"::", false, nullptr}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(answers.got[i].name, expected[i].name);
        ASSERT_EQ(answers.got[i].has_records, expected[i].has_records);
        if (!expected[i].has_records) continue;
        ASSERT_EQ(answers.got[i].addresses.size(), 1u);
        EXPECT_EQ(answers.got[i].addresses[0], expected[i].address);
        EXPECT_EQ(answers.got[i].expires[0], -1);
    }
    EXPECT_EQ(answers.got[0].context, 7u);
}

TEST_F(SystemResolver, AReleasedHandleIsNeverCalled) {
    sys::server server(sys::resolver::worker_factory());
    auto dropped = sys::query_a(server, system_dns_answers::request("192.0.2.1"), answers.a());
    auto kept = sys::query_a(server, system_dns_answers::request("192.0.2.2"), answers.a());
    dropped.reset();
    ASSERT_TRUE(loop::run_until([&] { return answers.got.size() == 1; }, 60000));
    pump();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_EQ(answers.got[0].name, "192.0.2.2");
}

TEST(SystemNameservers, OrderAndDroppedEntries) {
    const struct {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {"nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n", {"127.0.0.53"}},
        {"nameserver fec0:0:0:ffff::1\nnameserver 2001:db8::53\r\nnameserver 192.0.2.53\n"
         "nameserver fec0:0:0:ffff::2\n",
         {"192.0.2.53", "2001:DB8:0:0:0:0:0:53", "FEC0:0:0:FFFF:0:0:0:1", "FEC0:0:0:FFFF:0:0:0:2"}},
        {"# nameserver 192.0.2.1\n; nameserver 192.0.2.2\n  nameserver\t192.0.2.3  # office\n"
         "nameserver fe80::1%eth0\nnameservers 192.0.2.4\nnameserver\nnameserver 10.1\n",
         {"192.0.2.3"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        zel::array<zel::network::address> out;
        sys::nameservers_from_text(out, c.text);
        std::vector<std::string> got;
        for (const auto& a : out) {
            EXPECT_EQ(a.port, 0);
            got.push_back(a.ipv4.value != 0 ? std::string(a.ipv4.to_text().view().view())
                                            : std::string(a.ipv6.to_text().view().view()));
        }
        EXPECT_EQ(got, c.expected);
    }
    zel::array<zel::network::address> none;
    sys::system_nameservers(none, "/nonexistent/resolv.conf");
    EXPECT_EQ(none.size(), 0);
    zel::string path;
    sys::hosts_file_path(path);
    EXPECT_EQ(path.view().view(), "/etc/hosts");
}

}  // namespace
