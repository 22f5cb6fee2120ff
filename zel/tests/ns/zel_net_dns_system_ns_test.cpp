// The system resolver against glibc with its configuration replaced: a mount namespace of the test's own
// bind-mounts /etc/hosts, /etc/resolv.conf and /etc/nsswitch.conf ("hosts: files dns"), and dnsmasq on
// 127.0.0.2 is the only DNS server, inside the test's own network namespace.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <optional>

#include "../support/dns_namespace_test.h"
#include "../support/dns_system_test_support.h"
#include "zel_net_dns_system.h"

namespace {

namespace sys = zel::network::system::dns;
namespace loop = zel::message_loop;
using zel::test::system_dns_answers;

class SystemResolverOwnNetwork : public zel::test::dns_namespace_test {
protected:
    void SetUp() override {
        dns_namespace_test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "the system gives no mount namespace";
        }
        ASSERT_TRUE(replace("/etc/hosts", "127.0.0.1 localhost\n10.1.2.3 hosts-only.test\n"));
        ASSERT_TRUE(replace("/etc/resolv.conf", "nameserver 127.0.0.2\noptions timeout:1 attempts:1\n"));
        ASSERT_TRUE(replace("/etc/nsswitch.conf", "hosts: files dns\n"));
        dnsmasq("127.0.0.2",
                {"--host-record=sip.test,192.0.2.10,2001:db8::10", "--host-record=two.test,192.0.2.11",
                 "--host-record=two.test,192.0.2.12"},
                "sip.test");
        zel::message_loop::set_clock(nullptr);
    }

    bool replace(const char* target, const char* content) {
        const std::string path = folder.path() + "/" + std::to_string(files++);
        std::ofstream(path) << content;
        return ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    }

    int files = 0;
    system_dns_answers answers;
};

TEST_F(SystemResolverOwnNetwork, NamesFromHostsFileAndDnsmasqInSubmissionOrder) {
    sys::server server(sys::resolver::worker_factory());
    std::vector<sys::request_handle> handles;
    handles.push_back(sys::query_a(server, system_dns_answers::request("sip.test"), answers.a()));
    handles.push_back(sys::query_aaaa(server, system_dns_answers::request("sip.test"), answers.aaaa()));
    handles.push_back(sys::query_a(server, system_dns_answers::request("missing.test"), answers.a()));
    handles.push_back(sys::query_a(server, system_dns_answers::request("hosts-only.test"), answers.a()));
    handles.push_back(sys::query_a(server, system_dns_answers::request("two.test"), answers.a()));
    handles.push_back(sys::query_aaaa(server, system_dns_answers::request("hosts-only.test"), answers.aaaa()));
    // Not a literal here (the short form is refused), so glibc reads it its own way.
    handles.push_back(sys::query_a(server, system_dns_answers::request("10.1"), answers.a()));
    ASSERT_TRUE(loop::run_until([&] { return answers.got.size() == 7; }, 60000));
    const struct {
        const char* name;
        std::vector<std::string> addresses;  // empty: no answer
    } expected[] = {
        {"sip.test", {"192.0.2.10"}},
        {"sip.test", {"2001:db8:0:0:0:0:0:10"}},
        {"missing.test", {}},
        {"hosts-only.test", {"10.1.2.3"}},
        {"two.test", {"192.0.2.11", "192.0.2.12"}},
        {"hosts-only.test", {}},
        {"10.1", {"10.0.0.1"}},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(answers.got[i].name, expected[i].name);
        EXPECT_EQ(answers.got[i].has_records, !expected[i].addresses.empty());
        auto got = answers.got[i].addresses;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected[i].addresses) << "each address once";
    }
}

TEST_F(SystemResolverOwnNetwork, SystemNameserversReadTheMountedResolvConf) {
    zel::array<zel::network::address> servers;
    sys::system_nameservers(servers);
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers[0].ipv4.value, 0x7F000002u);
}

}  // namespace
