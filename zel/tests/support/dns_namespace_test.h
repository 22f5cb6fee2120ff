#pragma once
// The base of the resolver tests that talk to DNS servers from Debian or scripted python3-dnslib servers in
// the test's own network namespace, on the test's clock: the loop is pumped while the clock moves 10 ms per
// step, with a short real pause so that the servers' replies can arrive.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Posix/zel_net_low_latency_communicator_platform.h"
#include "dns_peer.h"
#include "network_namespace.h"
#include "temp_folder.h"
#include "zel_test_loop.h"

namespace zel::test {

class dns_namespace_test : public loop_test {
protected:
    void SetUp() override {
        if (!enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        // The scripted servers send their forged replies from here.
        ASSERT_TRUE(add_loopback_address("127.0.0.9"));
        loop_test::SetUp();
    }

    // dnsmasq on the address as a recursive server of the records given as options ("--host-record=...").
    void dnsmasq(const std::string& address, const std::vector<std::string>& records, const std::string& probe) {
        std::vector<std::string> arguments = {"/usr/sbin/dnsmasq",
                                              "--keep-in-foreground",
                                              "--conf-file=/dev/null",
                                              "--no-resolv",
                                              "--no-hosts",
                                              "--pid-file=",
                                              "--user=root",
                                              "--group=",
                                              "--bind-interfaces",
                                              "--listen-address=" + address,
                                              "--port=53",
                                              "--local=/test/",
                                              "--log-facility=/dev/null",
                                              "--local-ttl=60"};
        arguments.insert(arguments.end(), records.begin(), records.end());
        start_peer(std::move(arguments), address, probe);
    }

    // tests/data/dns/scripted_server.py on the address in the mode; its queries are counted by queries_to.
    void scripted(const std::string& address, const std::string& mode) {
        const char* root = std::getenv("ZEL_SOURCE_DIR");
        const std::string script = std::string(root != nullptr ? root : ".") + "/zel/tests/data/dns/scripted_server.py";
        start_peer({"/usr/bin/python3", script, address, mode, folder / ("queries-" + address)}, address, "probe.test");
    }

    // tests/data/dns/zone_server.py on the address, answering from the folder's file "zone" (read again for
    // every query, so the test may change it) and writing the questions to the folder's file "queries".
    void zone_server(const std::string& address) {
        const char* root = std::getenv("ZEL_SOURCE_DIR");
        const std::string script = std::string(root != nullptr ? root : ".") + "/zel/tests/data/dns/zone_server.py";
        start_peer({"/usr/bin/python3", script, address, folder / "zone", folder / "queries"}, address, "probe.test");
    }

    // unbound on the address, answering the zone "test." from its own data lines ("big.test. 60 IN A ...").
    void unbound(const std::string& address, const std::vector<std::string>& data, const std::string& probe) {
        const std::string config = folder / "unbound.conf";
        {
            std::ofstream out(config);
            out << "server:\n  interface: " << address << "\n  port: 53\n  username: \"\"\n  chroot: \"\"\n"
                << "  directory: \"" << folder.path() << "\"\n  pidfile: \"\"\n  do-daemonize: no\n"
                << "  use-syslog: no\n  verbosity: 0\n  do-ip6: no\n  module-config: \"iterator\"\n"
                << "  local-zone: \"test.\" static\n";
            for (const auto& line : data) out << "  local-data: \"" << line << "\"\n";
            out << "remote-control:\n  control-enable: no\n";
        }
        start_peer({"/usr/sbin/unbound", "-d", "-c", config}, address, probe);
    }

    // bind9's named on the address, authoritative for one zone of the given text (it answers every query,
    // with a referral or a refusal when the name is not its own, so any name probes it).
    void named(const std::string& address, const std::string& zone, const std::string& text) {
        const std::string dir = folder / ("named-" + address);
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/zone") << text;
        std::ofstream(dir + "/named.conf")
            << "options { directory \"" << dir << "\"; listen-on port 53 { " << address
            << "; }; listen-on-v6 { none; }; pid-file none; recursion no; dnssec-validation no; "
            << "session-keyfile none; managed-keys-directory \"" << dir << "\"; };\ncontrols { };\nzone \"" << zone
            << "\" { type primary; file \"" << dir << "/zone\"; };\n";
        start_peer({"/usr/sbin/named", "-g", "-c", dir + "/named.conf"}, address, "probe");
    }

    // Gives the operating system's resolver its own hosts file and a resolver configuration naming a
    // server that is not there; before the hub (its resolver thread inherits the mounts).
    void system_files(const std::string& hosts) {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        const std::string etc_hosts = folder / "etc-hosts";
        const std::string resolv = folder / "etc-resolv.conf";
        std::ofstream(etc_hosts) << hosts;
        std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        ASSERT_EQ(::mount(etc_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    }

    // The lines "name port id" of the queries the scripted server on the address received.
    std::vector<std::string> queries_to(const std::string& address) {
        std::ifstream in(folder / ("queries-" + address));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("probe", 0) != 0) lines.push_back(line);
        }
        return lines;
    }

    // Pumps until `done` holds (false after 20 s), moving the test clock `step_ms` per millisecond slept: ten
    // times real time for the scripted servers, real time for servers of their own (dnsmasq, unbound, bind9),
    // whose answers on a loaded machine must not outlast a transaction's life on the test clock.
    template <class Predicate>
    bool run(Predicate done, int step_ms = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            fake_clock::advance_ms(step_ms);
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    temp_folder folder;
    network::low_latency::platform::communicator communicator;
    std::vector<std::unique_ptr<dns_peer>> peers;

private:
    void start_peer(std::vector<std::string> arguments, const std::string& address, const std::string& probe) {
        peers.emplace_back(std::make_unique<dns_peer>(std::move(arguments), address, probe));
        ASSERT_TRUE(peers.back()->ready()) << peers.back()->failure();
    }
};

}  // namespace zel::test
