// The interface detector against interfaces, addresses and routes of a network namespace of the test's own,
// with a sysfs mounted for that namespace (or a fake sysfs tree) and the loop's clock in the test's hand.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/incident_collector.h"
#include "../support/network_namespace.h"
#include "../support/zel_test_loop.h"
#include "Posix/zel_net_interface_detector_platform.h"

namespace {

using zel::network::address;
using zel::network::interface_detector;
using zel::network::interface_info;
using zel::network::interface_kind;
using zel::test::run_program;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

// A mount namespace of the case's own with a sysfs that shows the case's network namespace.
bool mount_own_sysfs() {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    return ::mount("none", "/sys", "sysfs", 0, nullptr) == 0;
}

class DetectorInOwnNetwork : public zel::test::loop_test {
protected:
    void SetUp() override {
        // Whatever started the executable, the case runs in a network (and sysfs) of its own.
        if (!zel::test::enter_own_network()) GTEST_SKIP() << "the system gives no network namespace";
        if (!mount_own_sysfs()) GTEST_SKIP() << "the system gives no sysfs of our own";
        loop_test::SetUp();
    }

    static void ip(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "ip");
        std::string out;
        ASSERT_TRUE(run_program(arguments, &out)) << out;
    }

    // Runs what the loop has, waiting up to `ms` of real time for posts from other threads.
    // (The loop's descriptor may stay readable for a timer that is due in real time only.)
    static void pump_for(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
            pump();
        }
    }

    // Waits until the detector has posted more than `seen` wake-ups; they are left queued when `run` is false.
    static bool wait_notices(const interface_detector& d, int64_t seen, bool run = true) {
        for (int i = 0; i < 1000 && d.notices_for_testing() <= seen; ++i) {
            pollfd p{zel::message_loop::native_handle(), POLLIN, 0};
            ::poll(&p, 1, 10);
            if (run) pump();
        }
        if (run) pump();
        return d.notices_for_testing() > seen;
    }

    // Makes a change and runs the loop until the detector's wake-up for it was handled.
    static void change(const interface_detector& d, std::vector<std::string> command) {
        const int64_t before = d.notices_for_testing();
        ip(std::move(command));
        ASSERT_TRUE(wait_notices(d, before));
        pump_for(20);
    }

    static std::vector<interface_info> records(interface_detector& d, const char* name) {
        zel::network::interface_list all;
        d.do_get_all_interfaces(all);
        std::vector<interface_info> out;
        for (const interface_info& r : all)
            if (str(r.name) == name) out.push_back(r);
        return out;
    }
};

TEST_F(DetectorInOwnNetwork, ListsLoopbackVethAndTunWithKindsPrefixesAndFlags) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    ip({"tuntap", "add", "dev", "tun0", "mode", "tun"});
    ip({"addr", "add", "10.10.0.1/30", "dev", "tun0"});
    ip({"link", "set", "tun0", "up"});
    interface_detector detector;

    const auto lo = records(detector, "lo");
    ASSERT_EQ(lo.size(), 2u);
    EXPECT_EQ(str(lo[0].to_string()), "lo (127.0.0.1/8 Loopback Unspecified up,loopback)");
    EXPECT_EQ(str(lo[1].to_string()), "lo (0:0:0:0:0:0:0:1/128 Loopback Unspecified up,loopback)");

    const auto v0 = records(detector, "v0");
    ASSERT_EQ(v0.size(), 3u);  // 10.9.0.1/24, fd09::1/64 and the link-local address
    EXPECT_EQ(str(v0[0].to_string()), "v0 (10.9.0.1/24 Cable Unspecified up,multicast)");
    EXPECT_EQ(str(v0[1].address.address_text_2("")), "FD09:0:0:0:0:0:0:1");
    EXPECT_EQ(v0[1].prefix_length, 64);
    EXPECT_EQ(v0[2].prefix_length, 64);

    // A tun device without a program behind it has no carrier, so it is not up.
    const auto tun = records(detector, "tun0");
    ASSERT_GE(tun.size(), 1u);
    EXPECT_EQ(str(tun[0].to_string()), "tun0 (10.10.0.1/30 VPN Unspecified point-to-point,multicast)");

    ip({"link", "set", "v0", "down"});
    const auto down = records(detector, "v0");
    ASSERT_GE(down.size(), 1u);
    EXPECT_EQ(down[0].flags & zel::network::interface_up, 0u);
    zel::network::interface_list up;
    detector.get_all_interfaces(up);
    for (const interface_info& r : up) EXPECT_NE(str(r.name), "v0");
}

TEST_F(DetectorInOwnNetwork, AFakeSysfsTreeMakesEthernetWifiOrCellular) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    char root_template[] = "/tmp/zel-sysfs-XXXXXX";
    ASSERT_NE(::mkdtemp(root_template), nullptr);
    const std::string root = root_template;
    ::mkdir((root + "/class").c_str(), 0700);
    ::mkdir((root + "/class/net").c_str(), 0700);
    ::mkdir((root + "/class/net/v0").c_str(), 0700);

    interface_detector::options o;
    o.sysfs_root = root.c_str();
    interface_detector detector(o);
    EXPECT_EQ(records(detector, "v0").at(0).kind, interface_kind::cable);

    ::mkdir((root + "/class/net/v0/phy80211").c_str(), 0700);
    EXPECT_EQ(records(detector, "v0").at(0).kind, interface_kind::wifi);
    ::rmdir((root + "/class/net/v0/phy80211").c_str());

    FILE* uevent = std::fopen((root + "/class/net/v0/uevent").c_str(), "w");
    ASSERT_NE(uevent, nullptr);
    std::fputs("INTERFACE=v0\nDEVTYPE=wwan\nIFINDEX=3\n", uevent);
    std::fclose(uevent);
    EXPECT_EQ(records(detector, "v0").at(0).kind, interface_kind::cellular);
    run_program({"rm", "-rf", root});
}

TEST_F(DetectorInOwnNetwork, TheProbeGivesTheLocalAddressOfTheRoute) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    interface_detector::options o;
    o.probe_ipv4 = address::parse("10.9.0.77", 0, true);
    interface_detector detector(o);

    address local;
    detector.get_local_address_from_socket(local, address::parse("10.9.0.2:5060", 0, true));
    EXPECT_EQ(str(local.address_text_2("")), "10.9.0.1");
    EXPECT_NE(local.port, 0);
    // Only a host name: the probe address is used.
    detector.get_local_address_from_socket(local, address::parse("sip.example", 0, true));
    EXPECT_EQ(str(local.address_text_2("")), "10.9.0.1");
    detector.get_local_address_from_socket(local, address::parse("[fd09::2]", 0, true));
    EXPECT_EQ(str(local.address_text_2("")), "FD09:0:0:0:0:0:0:1");

    zel::optional<interface_info> found;
    detector.get_interface_for_destination(found, address::parse("10.9.0.2", 0, true));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(str(found->name), "v0");
    EXPECT_EQ(detector.get_interface_kind_for_destination(address::parse("10.9.0.2", 0, true)).value(),
              interface_kind::cable);

    // No route to the destination: an empty address and the failure in the log.
    zel::test::incident_collector log;
    detector.get_local_address_from_socket(local, address::parse("192.0.2.1", 0, true));
    EXPECT_EQ(local, address());
    pump();
    bool logged = false;
    for (const auto& e : log.received) {
        if (str(e->message).find("Failed to connect UDP socket.") == std::string::npos) continue;
        logged = true;
        EXPECT_EQ(std::string(e->details[0].value), "192.0.2.1:5060");
    }
    EXPECT_TRUE(logged);
}

TEST_F(DetectorInOwnNetwork, AddressRouteAndLinkChangesAreLoggedWithTheirType) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    zel::test::incident_collector log;
    interface_detector detector;
    detector.do_enable_notify_network_parameters_changed(true);
    EXPECT_TRUE(detector.is_notify_network_parameters_changed_enabled());

    struct row {
        std::vector<std::string> command;
        const char* callback;
        const char* type;
        const char* key;
        const char* value;
    };
    const std::vector<row> rows = {
        {{"addr", "add", "10.20.0.1/24", "dev", "v0"},
         "unicast_ip_address_change_callback",
         "Addition",
         "Address",
         "10.20.0.1"},
        {{"route", "add", "10.30.0.0/16", "via", "10.9.0.2"},
         "route_change_callback",
         "Addition",
         "Destination Prefix",
         "10.30.0.0/16"},
        {{"route", "del", "10.30.0.0/16"}, "route_change_callback", "Deletion", "Next Hop", "10.9.0.2"},
        {{"addr", "del", "10.20.0.1/24", "dev", "v0"},
         "unicast_ip_address_change_callback",
         "Deletion",
         "Address",
         "10.20.0.1"},
        {{"link", "set", "v0", "down"},
         "ip_interface_change_callback",
         "Parameter Change",
         "Notification Type",
         "Parameter Change"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command[0] + " " + r.command[1]);
        log.received.clear();
        const int64_t before = detector.notices_for_testing();
        ip(r.command);
        ASSERT_TRUE(wait_notices(detector, before));
        bool seen = false;
        for (int k = 0; k < 100 && !seen; ++k) {
            pump_for(10);
            for (const auto& e : log.received) {
                if (str(e->message) != std::string("zel::network::interface_detector::") + r.callback) continue;
                std::string type, value;
                for (const auto& d : e->details) {
                    if (std::string(d.name) == "Notification Type") type = std::string(d.value);
                    if (std::string(d.name) == r.key) value = std::string(d.value);
                }
                seen = seen || (type == r.type && value == r.value);
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(DetectorInOwnNetwork, ABurstOfChangesPostsTheOwnersMessageOnce250MsAfterTheLast) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    interface_detector detector;
    detector.set_network_parameters_changed_message(zel::test::make_note(j, "changed"));
    detector.do_enable_notify_network_parameters_changed(true);

    // Three changes 40 ms apart.
    for (int i = 0; i < 3; ++i) {
        change(detector, {"addr", "add", "10.21.0." + std::to_string(i + 1) + "/32", "dev", "v0"});
        if (i < 2) zel::test::fake_clock::advance_ms(40);
    }
    zel::test::fake_clock::advance_ms(249);
    pump();
    EXPECT_TRUE(j.empty());
    zel::test::fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(j, (zel::test::journal{"run changed", "del changed"}));

    // With no message stored a change posts nothing; a new message hears of the next change.
    j.clear();
    change(detector, {"addr", "add", "10.21.1.1/32", "dev", "v0"});
    zel::test::fake_clock::advance_ms(300);
    pump();
    EXPECT_TRUE(j.empty());
    detector.set_network_parameters_changed_message(zel::test::make_note(j, "next"));
    change(detector, {"addr", "add", "10.21.1.2/32", "dev", "v0"});
    zel::test::fake_clock::advance_ms(250);
    pump();
    EXPECT_EQ(j, (zel::test::journal{"run next", "del next"}));
}

TEST_F(DetectorInOwnNetwork, AThousandRoutesGiveOnePost) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    interface_detector detector;
    detector.set_network_parameters_changed_message(zel::test::make_note(j, "changed"));
    detector.do_enable_notify_network_parameters_changed(true);

    char batch[] = "/tmp/zel-routes-XXXXXX";
    const int fd = ::mkstemp(batch);
    ASSERT_GE(fd, 0);
    std::string lines;
    for (int i = 0; i < 1000; ++i)
        lines += "route add 10.60." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32 dev v0\n";
    ASSERT_EQ(::write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fd);
    ip({"-batch", batch});
    ::unlink(batch);
    ASSERT_TRUE(wait_notices(detector, 0));
    for (int64_t seen = 0; seen != detector.notices_for_testing();) {  // until the notices stop arriving
        seen = detector.notices_for_testing();
        pump_for(200);
    }
    EXPECT_GT(detector.notices_for_testing(), 1);
    zel::test::fake_clock::advance_ms(249);
    pump();
    EXPECT_TRUE(j.empty());
    zel::test::fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(j, (zel::test::journal{"run changed", "del changed"}));
}

TEST_F(DetectorInOwnNetwork, DisabledOrDestroyedDetectorsPostNothing) {
    zel::test::peer_namespace peer;
    ASSERT_TRUE(peer.ready()) << peer.failure();
    {
        interface_detector detector;
        detector.set_network_parameters_changed_message(zel::test::make_note(j, "disabled"));
        detector.do_enable_notify_network_parameters_changed(true);
        detector.do_enable_notify_network_parameters_changed(false);
        EXPECT_FALSE(detector.is_notify_network_parameters_changed_enabled());
        ip({"addr", "add", "10.22.0.1/32", "dev", "v0"});
        pump_for(100);
        zel::test::fake_clock::advance_ms(300);
        pump();
        EXPECT_EQ(detector.notices_for_testing(), 0);
        EXPECT_TRUE(j.empty());
    }
    EXPECT_EQ(j, zel::test::journal{"del disabled"});
    j.clear();
    {
        interface_detector detector;
        detector.set_network_parameters_changed_message(zel::test::make_note(j, "destroyed"));
        detector.do_enable_notify_network_parameters_changed(true);
        ip({"addr", "add", "10.22.0.2/32", "dev", "v0"});
        ASSERT_TRUE(wait_notices(detector, 0, false));  // the wake-up stays queued
    }
    pump();
    zel::test::fake_clock::advance_ms(300);
    pump();
    EXPECT_EQ(j, zel::test::journal{"del destroyed"});
}

}  // namespace
