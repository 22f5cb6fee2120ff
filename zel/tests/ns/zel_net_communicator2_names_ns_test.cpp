// The socket hub's name queries and connecting by name inside the test's own network namespace: the hub's
// hosts file is a test file, the operating system's resolver reads a test /etc/hosts and a resolver
// configuration naming 127.0.0.1, where nothing listens (both bind-mounted in a mount namespace of the
// case's own), and dnsmasq or a scripted python3-dnslib server on 127.0.0.3 serves the own DNS client.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../support/dns_namespace_test.h"
#include "../support/incident_collector.h"
#include "../support/loopback_peer.h"
#include "../support/network_namespace.h"
#include "Posix/zel_net_interface_detector_platform.h"
#include "zel_net_comm_observer.h"
#include "zel_net_communicator2.h"
#include "zel_net_socket_error.h"

namespace {

namespace dns = zel::network::dns;
using zel::network::address;
using zel::network::communicator2;
using zel::network::interface_kind;
using zel::network::socket_state;
using zel::test::fake_clock;
using zel::test::fd_guard;
using zel::test::listening;

template <class Record>
struct answer {
    bool done = false;
    std::string name;
    uint64_t context = 0;
    std::optional<std::vector<Record>> records;
};

// The debug entries of the hub whose message holds the text.
int count_entries(const zel::test::incident_collector& log, const std::string& text) {
    int n = 0;
    for (const auto& e : log.received) {
        const std::string message(e->message.view().view());
        if (message.rfind("zel::network::communicator2::", 0) == 0 && message.find(text) != std::string::npos) ++n;
    }
    return n;
}

class HubNames : public zel::test::dns_namespace_test {
protected:
    void TearDown() override {
        hub.reset();
        pump();
        peers.clear();
        dns_namespace_test::TearDown();
    }

    void make_hub(const std::string& hosts, const std::string& resolver_configuration = "") {
        std::ofstream(folder / "hosts") << hosts;
        communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        if (!resolver_configuration.empty()) {
            std::ofstream(folder / "resolv.conf") << resolver_configuration;
            o.resolver_configuration = zel::string((folder / "resolv.conf").c_str());
        }
        hub.emplace(std::move(o));
    }

    void use_dns_server(const char* server) {
        zel::array<address> servers;
        servers.push_back(address::parse(server, 53, true));
        hub->set_dns_servers(servers);
    }

    template <class Record>
    zel::handle2 ask(zel::handle2 (communicator2::*query)(zel::auto_ptr<dns::request>,
                                                          communicator2::dns_callback<Record>),
                     const char* name, answer<Record>& out, uint64_t context = 7) {
        zel::auto_ptr<dns::request> r(new dns::request());
        r->name = zel::stable_array<char>::unpooled(name);
        r->context = context;
        return (*hub.*query)(std::move(r),
                             [&out](zel::auto_ptr<dns::request> q, zel::auto_ptr<zel::array<Record>> records) {
                                 EXPECT_FALSE(out.done) << "a second answer";
                                 out.done = true;
                                 out.name = std::string(q->name.data(), static_cast<size_t>(q->name.size()));
                                 out.context = q->context;
                                 if (records) out.records.emplace(records->begin(), records->end());
                             });
    }

    // A name known by name only, on the port.
    static address by_name(const char* name, uint16_t port) {
        address a;
        a.host = zel::string(name);
        a.port = port;
        return a;
    }

    zel::network::socket_callback hear() {
        return [this](int32_t id) { heard.push_back(id); };
    }

    std::vector<int32_t> heard;
    std::optional<communicator2> hub;
};

TEST_F(HubNames, TheHostsFileAnswersAddressQueriesIgnoringCaseAndLeavesTheRestToTheSystem) {
    system_files("");
    make_hub("192.0.2.7 Peer.Example.Test\n0.0.0.0 zero.test\n");
    answer<dns::a::record> a, dotted, zero, released;
    answer<dns::aaaa::record> aaaa;
    const int64_t asked = dns::now_ms();
    auto h1 = ask(&communicator2::dns_query_a, "peer.example.test", a, 42);
    auto h2 = ask(&communicator2::dns_query_aaaa, "peer.example.test", aaaa);
    auto h3 = ask(&communicator2::dns_query_a, "peer.example.test.", dotted);
    auto h4 = ask(&communicator2::dns_query_a, "zero.test", zero);
    auto h5 = ask(&communicator2::dns_query_a, "peer.example.test", released);
    EXPECT_FALSE(a.done) << "answered inside the call";
    h5 = {};
    ASSERT_TRUE(run([&] { return a.done && aaaa.done && dotted.done && zero.done; }, 1));
    ASSERT_TRUE(a.records);
    ASSERT_EQ(a.records->size(), 1u);
    EXPECT_EQ((*a.records)[0].address, 0xC0000207u);
    EXPECT_EQ((*a.records)[0].expires, asked + 300000);
    EXPECT_EQ(a.name, "peer.example.test");
    EXPECT_EQ(a.context, 42u);
    EXPECT_FALSE(aaaa.records) << "the entry has no IPv6 address: the system has none either";
    EXPECT_FALSE(dotted.records);
    EXPECT_FALSE(zero.records);
    EXPECT_FALSE(released.done);
}

TEST_F(HubNames, TheSystemResolverGivesEveryAddressOfTheSystemHostsFile) {
    system_files("192.0.2.1 two.test\n192.0.2.2 two.test\n");
    make_hub("");
    answer<dns::a::record> a;
    auto h = ask(&communicator2::dns_query_a, "two.test", a);
    ASSERT_TRUE(run([&] { return a.done; }, 1));
    ASSERT_TRUE(a.records);
    EXPECT_EQ(a.records->size(), 2u);
}

TEST_F(HubNames, TheOwnClientAnswersWithSrvRecordsInTheirOrderOfUseAndServesConnect) {
    dnsmasq(
        "127.0.0.3",
        {"--host-record=sip1.example.test,192.0.2.1", "--host-record=sip2.example.test,192.0.2.2",
         "--host-record=peer.example.test,127.0.0.1", "--srv-host=_sip._udp.example.test,sip2.example.test,5062,20,0",
         "--srv-host=_sip._udp.example.test,sip1.example.test,5060,10,60",
         "--naptr-record=example.test,100,50,s,SIP+D2U,,_sip._udp.example.test"},
        "sip1.example.test");
    make_hub("");
    use_dns_server("127.0.0.3");
    answer<dns::srv::record> srv;
    answer<dns::naptr::record> naptr;
    answer<dns::a::record> a;
    answer<dns::aaaa::record> aaaa;
    auto h1 = ask(&communicator2::dns_query_srv, "_sip._udp.example.test", srv);
    auto h2 = ask(&communicator2::dns_query_naptr, "example.test", naptr);
    auto h3 = ask(&communicator2::dns_query_a, "sip2.example.test", a);
    auto h4 = ask(&communicator2::dns_query_aaaa, "sip2.example.test", aaaa);
    ASSERT_TRUE(run([&] { return srv.done && naptr.done && a.done && aaaa.done; }, 1));
    ASSERT_TRUE(srv.records);
    ASSERT_EQ(srv.records->size(), 2u);
    EXPECT_EQ((*srv.records)[0].priority, 10);
    EXPECT_EQ((*srv.records)[1].priority, 20);
    ASSERT_TRUE(naptr.records);
    ASSERT_EQ(naptr.records->size(), 1u);
    EXPECT_EQ((*naptr.records)[0].replacement, zel::string("_sip._udp.example.test"));
    ASSERT_TRUE(a.records);
    EXPECT_EQ((*a.records)[0].address, 0xC0000202u);
    EXPECT_FALSE(aaaa.records);

    fd_guard listener = listening("127.0.0.1");
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, by_name("peer.example.test", zel::test::port_of(listener.fd)), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    EXPECT_EQ(hub->socket_state(id), socket_state::connected);
}

TEST_F(HubNames, ASilentServerGivesNoRecordsWithin20SecondsOfLoopTime) {
    scripted("127.0.0.3", "silent");
    make_hub("");
    use_dns_server("127.0.0.3");
    answer<dns::a::record> a;
    auto h = ask(&communicator2::dns_query_a, "quiet.test", a);
    for (int waited = 0; waited < 20000 && !a.done; waited += 500) {
        fake_clock::advance_ms(500);
        pump();
    }
    EXPECT_TRUE(a.done);
    EXPECT_FALSE(a.records);
}

TEST_F(HubNames, SrvWithoutServersOnASystemWithoutServersHandsTheClientAnEmptyList) {
    make_hub("", "# no nameserver\n");
    answer<dns::srv::record> srv;
    auto h = ask(&communicator2::dns_query_srv, "_sip._udp.example.test", srv);
    EXPECT_TRUE(hub->active_dns_servers().empty());
    // With servers of the system's, the root servers follow them.
    std::ofstream(folder / "resolv.conf") << "nameserver 127.0.0.3\n";
    auto h2 = ask(&communicator2::dns_query_srv, "_sip._udp.example.test", srv);
    ASSERT_GT(hub->active_dns_servers().size(), 1);
    EXPECT_EQ(hub->active_dns_servers()[0], address::parse("127.0.0.3", 53, true));
}

// ---- connecting by name

TEST_F(HubNames, RefusedAddressesFailOverToTheNext) {
    fd_guard listener = listening("127.0.0.3");
    system_files("127.0.0.1 two.test\n127.0.0.2 two.test\n127.0.0.3 two.test\n");
    make_hub("");
    zel::test::incident_collector log;
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, by_name("two.test", zel::test::port_of(listener.fd)), hear()));
    EXPECT_EQ(hub->socket_state(id), socket_state::looking_up);
    EXPECT_FALSE(hub->connect(id, by_name("two.test", 1), hear())) << "a connect is under way";
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    fd_guard peer = zel::test::accept_one(listener.fd);
    pump();
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    EXPECT_EQ(hub->socket_state(id), socket_state::connected);
    EXPECT_EQ(count_entries(log, "Connecting socket."), 3);
}

TEST_F(HubNames, UnreachableIpv4AddressesGoOnToTheAaaaQuery) {
    fd_guard listener = listening("::1");
    make_hub("10.99.0.1 far.test\n::1 far.test\n");
    zel::test::incident_collector log;
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, by_name("far.test", zel::test::port_of(listener.fd)), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    EXPECT_EQ(hub->socket_state(id), socket_state::connected);
    EXPECT_EQ(count_entries(log, "connect_socket\nQuerying DNS AAAA record."), 1);
}

TEST_F(HubNames, ANameWithoutAddressesEndsInAddressNotAvailable) {
    system_files("");
    make_hub("");
    zel::test::incident_collector log;
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, by_name("nowhere.test", 5060), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::address_not_available);
    EXPECT_EQ(count_entries(log, "dns_a_complete\nQuerying DNS AAAA record."), 1);
}

TEST_F(HubNames, ALiteralAddressIsTriedOnce) {
    fd_guard closed = listening("127.0.0.1");
    const uint16_t port = zel::test::port_of(closed.fd);
    closed = fd_guard(-1);
    make_hub("");
    zel::test::incident_collector log;
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, address::parse("127.0.0.1", port, true), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::cannot_connect);
    EXPECT_EQ(count_entries(log, "Connecting socket."), 1);
    EXPECT_EQ(count_entries(log, "Querying DNS"), 0);
}

TEST_F(HubNames, ClosingDuringTheNameQueryDropsTheCompletion) {
    scripted("127.0.0.3", "silent");
    make_hub("");
    use_dns_server("127.0.0.3");
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, by_name("quiet.test", 5060), hear()));
    pump();
    EXPECT_TRUE(hub->close_socket(id));
    fake_clock::advance_ms(30000);
    pump();
    EXPECT_TRUE(heard.empty());
}

TEST_F(HubNames, ANewConstraintDisconnectsAConnectedSocketItExcludes) {
    fd_guard listener = listening("127.0.0.1");
    make_hub("");
    zel::network::comm_observer observer(*hub);
    zel::test::journal j;
    observer.interface_change_holder.set(zel::test::make_note(j, "interfaces"));
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, address::parse("127.0.0.1", zel::test::port_of(listener.fd), true), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    ASSERT_EQ(hub->socket_state(id), socket_state::connected);
    hub->set_interface_constraint({});
    EXPECT_EQ(hub->socket_state(id), socket_state::connected) << "an empty constraint disconnects nothing";
    zel::array<interface_kind> cable;
    cable.push_back(interface_kind::cable);
    hub->set_interface_constraint(cable);
    pump();
    EXPECT_EQ(j, (zel::test::journal{"run interfaces", "del interfaces"}));
    EXPECT_EQ(hub->socket_state(id), socket_state::error);
    zel::error_stack errors;
    hub->socket_error(id, errors);
    ASSERT_GE(errors.size(), 1);
    EXPECT_EQ(errors[0].code, zel::network::socket_error::unsatisfiable_interface_constraint);
    // Under the constraint no local address reaches the loopback peer: the connect ends at once.
    const int32_t second = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(second, address::parse("127.0.0.1", zel::test::port_of(listener.fd), true), hear()));
    pump();
    EXPECT_EQ(heard, (std::vector<int32_t>{id, second}));
    EXPECT_EQ(hub->socket_state(second), socket_state::error);
}

TEST_F(HubNames, AProxyKnownByNameIsResolvedThroughTheHub) {
    fd_guard proxy_listener = listening("127.0.0.1");
    make_hub("127.0.0.1 proxy.test\n");
    hub->set_socks4_proxy(true, by_name("proxy.test", zel::test::port_of(proxy_listener.fd)), "bob");
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, address::parse("192.0.2.9", 5060, true), hear()));
    ASSERT_TRUE(run([&] {
        pollfd p{proxy_listener.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    fd_guard proxy = zel::test::accept_one(proxy_listener.fd);
    ASSERT_TRUE(run([&] {
        pollfd p{proxy.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    EXPECT_EQ(zel::test::drain(proxy.fd, 12), std::string("\x04\x01\x13\xC4\xC0\x00\x02\x09"
                                                          "bob\x00",
                                                          12));
}

// ---- the interfaces of the case's own network

class HubInterfaces : public HubNames {
protected:
    void SetUp() override {
        HubNames::SetUp();
        if (IsSkipped()) return;
        peer.emplace();
        ASSERT_TRUE(peer->ready()) << peer->failure();
        // A sysfs that shows this network, so that the detector knows the veth as cable.
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        ASSERT_EQ(::mount("none", "/sys", "sysfs", 0, nullptr), 0);
    }
    static void ip(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "ip");
        std::string out;
        ASSERT_TRUE(zel::test::run_program(arguments, &out)) << out;
    }

    std::optional<zel::test::peer_namespace> peer;
};

TEST_F(HubInterfaces, AFailedAttemptIsRetriedFromTheNextFeasibleLocalAddress) {
    ip({"addr", "add", "10.9.0.5/24", "dev", "v0"});
    // Traffic from the first address finds no route (the local table is asked after that rule).
    ip({"route", "add", "unreachable", "default", "table", "100"});
    ip({"rule", "add", "pref", "5", "from", "10.9.0.1", "lookup", "100"});
    ip({"rule", "add", "pref", "10", "lookup", "local"});
    ip({"rule", "del", "pref", "0"});
    fd_guard listener = listening("10.9.0.5");
    make_hub("");
    zel::array<interface_kind> cable;
    cable.push_back(interface_kind::cable);
    hub->set_interface_constraint(cable);
    zel::test::incident_collector log;
    const int32_t id = hub->create_socket(zel::test::tcp());
    ASSERT_TRUE(hub->connect(id, address::parse("10.9.0.5", zel::test::port_of(listener.fd), true), hear()));
    ASSERT_TRUE(run([&] { return !heard.empty(); }, 1));
    EXPECT_EQ(heard, std::vector<int32_t>{id});
    ASSERT_EQ(hub->socket_state(id), socket_state::connected);
    address local;
    ASSERT_TRUE(hub->local_endpoint(id, local));
    EXPECT_EQ(local.ipv4, address::parse("10.9.0.5", 0, true).ipv4);
    std::vector<std::string> from;
    for (const auto& e : log.received) {
        const zel::stable_array_pair* d = e->details.find("Feasible Local Address");
        if (d != nullptr) from.push_back(std::string(d->value.view().view()));
    }
    EXPECT_EQ(from, (std::vector<std::string>{"10.9.0.1", "10.9.0.5"}));
}

TEST_F(HubInterfaces, ANetworkChangeTellsTheObserversOnce) {
    make_hub("");
    zel::network::comm_observer observer(*hub);
    zel::test::journal j;
    observer.network_change_holder.set(zel::test::make_note(j, "network"));
    auto& detector = static_cast<zel::network::interface_detector&>(*hub->interface_detector());
    const int64_t before = detector.notices_for_testing();
    ip({"addr", "add", "10.9.0.6/24", "dev", "v0"});
    ip({"addr", "add", "10.9.0.7/24", "dev", "v0"});
    ASSERT_TRUE(run([&] { return detector.notices_for_testing() > before; }, 0));
    // Both changes' notices in before the clock moves: a notice that arrives late (a loaded machine)
    // starts a new quiet period and rightly posts again.
    for (int64_t seen = -1; seen != detector.notices_for_testing();) {
        seen = detector.notices_for_testing();
        zel::message_loop::run_until([] { return false; }, 200);
    }
    for (int i = 0; i < 4; ++i) {
        fake_clock::advance_ms(100);
        pump();
    }
    EXPECT_EQ(j, (zel::test::journal{"run network", "del network"}));
}

}  // namespace
