#include "zel_net_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Posix/zel_net_interface_detector_platform.h"

namespace {

using zel::network::address;
using zel::network::interface_constraint;
using zel::network::interface_info;
using zel::network::interface_kind;
using zel::network::interface_list;

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

address ip(const char* text) { return address::parse(text, 0, true); }

interface_info record(const char* name, const char* where, interface_kind kind, uint32_t flags = 1,
                      int32_t prefix = 24) {
    interface_info r;
    r.name = name;
    r.address = ip(where);
    r.kind = kind;
    r.flags = flags;
    r.prefix_length = prefix;
    return r;
}

std::vector<std::string> texts(const zel::array<address>& list) {
    std::vector<std::string> out;
    for (const address& a : list) out.push_back(str(a.to_string()));
    return out;
}

std::vector<std::string> names(const interface_list& list) {
    std::vector<std::string> out;
    for (const interface_info& r : list) out.push_back(str(r.name));
    return out;
}

TEST(InterfaceKinds, KeysDisplayTextsAndResetStrategies) {
    EXPECT_EQ(str(zel::network::interface_kind_text(interface_kind::wifi)), "Wi-Fi");
    EXPECT_EQ(str(zel::network::interface_kind_text(static_cast<interface_kind>(8))), "!!!");
    EXPECT_EQ(str(zel::network::interface_kind_key(static_cast<interface_kind>(-1))), "unspecified");
    interface_kind k = interface_kind::unspecified;
    EXPECT_TRUE(zel::network::interface_kind_from_key(k, "WiFi"));
    EXPECT_EQ(k, interface_kind::wifi);
    EXPECT_TRUE(zel::network::interface_kind_from_key(k, "vPn"));
    EXPECT_EQ(k, interface_kind::vpn);
    EXPECT_FALSE(zel::network::interface_kind_from_key(k, "Wi-Fi"));
    EXPECT_FALSE(zel::network::interface_kind_from_key(k, "wifi "));

    zel::network::network_change_reset_strategy s;
    s.value = zel::network::network_change_reset_strategy::always;
    EXPECT_TRUE(zel::network::network_change_reset_strategy::parse(s, "if_needed"));
    EXPECT_EQ(s.value, zel::network::network_change_reset_strategy::if_needed);
    EXPECT_FALSE(zel::network::network_change_reset_strategy::parse(s, "If_Needed"));
    EXPECT_EQ(str(zel::network::network_change_reset_strategy::to_text(3)), "bug");

    EXPECT_EQ(str(zel::network::interface_flags_text(0)), "");
    EXPECT_EQ(str(zel::network::interface_flags_text(1 | 8)), "up,multicast");
    EXPECT_EQ(str(zel::network::interface_flags_text(2 | 16)), "loopback,<invalid>");
}

TEST(InterfaceRecords, TextsOfARecordAndAList) {
    const interface_info r = record("Ethernet", "192.0.2.10", interface_kind::cable, 1 | 8);
    EXPECT_EQ(str(r.to_string()), "Ethernet (192.0.2.10/24 Cable Unspecified up,multicast)");
    EXPECT_EQ(str(r.short_text()), "Ethernet [192.0.2.10]");
    interface_list list;
    list.push_back(r);
    list.push_back(record("wg0", "2001:db8::5", interface_kind::vpn, 4, 64));
    EXPECT_EQ(str(zel::network::interfaces_text(list)),
              "Ethernet (192.0.2.10/24 Cable Unspecified up,multicast)\n"
              "wg0 (2001:DB8:0:0:0:0:0:5/64 VPN Unspecified point-to-point)\n");
    EXPECT_EQ(zel::network::find_interface_by_address(list, ip("2001:db8::5")), &list[1]);
    EXPECT_EQ(zel::network::find_interface_by_address(list, address()), nullptr);
}

TEST(InterfaceConstraint, ResolvesTheDesiredAddressOrTheSuitableInterfacesByPreference) {
    interface_list list;
    list.push_back(record("wlan0", "192.0.2.20", interface_kind::wifi));
    list.push_back(record("eth0", "198.51.100.5", interface_kind::cable));
    list.push_back(record("eth1", "169.254.1.1", interface_kind::cable));
    list.push_back(record("eth2", "fe80::1", interface_kind::cable));
    list.push_back(record("lo", "127.0.0.1", interface_kind::cable));
    list.push_back(record("eth3", "203.0.113.77", interface_kind::cable, 0));
    list.push_back(record("eth4", "2001:db8::9", interface_kind::cable));
    list.push_back(record("wlan1", "192.0.2.10", interface_kind::wifi, 0));

    struct row {
        const char* what;
        std::vector<interface_kind> kinds;
        const char* desired;
        const char* remote;
        bool result;
        std::vector<std::string> out;
    };
    using K = interface_kind;
    const std::vector<row> rows = {
        {"desired on an allowed kind", {K::wifi}, "192.0.2.10", "203.0.113.1", true, {"192.0.2.10"}},
        {"desired on another kind", {K::cable}, "192.0.2.10", "203.0.113.1", false, {}},
        {"desired on no interface", {K::wifi, K::cable}, "192.0.2.99", "203.0.113.1", false, {}},
        {"desired IPv6", {K::cable}, "2001:db8::9", "203.0.113.1", true, {"[2001:DB8:0:0:0:0:0:9]"}},
        {"by preference, skipping link-local, loopback and down",
         {K::cable, K::wifi},
         "",
         "203.0.113.1",
         true,
         {"198.51.100.5", "192.0.2.20"}},
        {"IPv6 remote skips IPv4-only records",
         {K::cable, K::wifi},
         "",
         "2001:db8::1",
         true,
         {"[2001:DB8:0:0:0:0:0:9]"}},
        {"remote without address takes any", {K::cable}, "", "", true, {"198.51.100.5", "[2001:DB8:0:0:0:0:0:9]"}},
        {"nothing satisfies", {K::cellular}, "", "203.0.113.1", false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        interface_constraint c;
        for (K k : r.kinds) c.kinds.push_back(k);
        zel::array<address> out;
        out.push_back(ip("10.0.0.1"));  // cleared first
        address desired = r.desired[0] != '\0' ? ip(r.desired) : address();
        desired.port = 0;
        const address remote = r.remote[0] != '\0' ? ip(r.remote) : address();
        EXPECT_EQ(interface_constraint::resolve(c, out, desired, remote, list), r.result);
        EXPECT_EQ(texts(out), r.out);
    }
}

TEST(InterfaceConstraint, AnEmptyConstraintGivesTheDesiredAddressWithoutAskingForInterfaces) {
    zel::array<address> out;
    bool asked = false;
    const interface_constraint::interface_provider provider = [&asked](interface_list&, const address&,
                                                                       const address&) { asked = true; };
    EXPECT_TRUE(interface_constraint::check(interface_constraint(), out, address(), ip("192.0.2.1"), provider));
    EXPECT_EQ(texts(out), std::vector<std::string>{"(unspecified)"});
    EXPECT_FALSE(asked);

    interface_constraint wifi;
    wifi.kinds.push_back(interface_kind::wifi);
    const interface_constraint::interface_provider some = [](interface_list& l, const address&, const address&) {
        l.push_back(record("wlan0", "192.0.2.20", interface_kind::wifi));
    };
    EXPECT_TRUE(interface_constraint::check(wifi, out, address(), ip("192.0.2.1"), some));
    EXPECT_EQ(texts(out), std::vector<std::string>{"192.0.2.20"});
}

TEST(InterfaceOrdering, FiltersByKindAndFamilyAndSortsByPreference) {
    using K = interface_kind;
    auto run = [](std::vector<K> preference, interface_list list, const char* hint) {
        zel::array<K> p;
        for (K k : preference) p.push_back(k);
        zel::network::filter_and_sort_interfaces(p, list, hint[0] ? ip(hint) : address());
        return names(list);
    };
    interface_list over_wifi;
    over_wifi.push_back(record("wg0", "10.8.0.2", K::vpn));
    over_wifi.push_back(record("wlan0", "192.0.2.20", K::wifi));
    over_wifi.push_back(record("lo", "127.0.0.1", K::loopback, 1 | 2));
    EXPECT_EQ(run({K::wifi, K::vpn}, over_wifi, ""), (std::vector<std::string>{"wlan0", "wg0"}));
    EXPECT_EQ(run({}, over_wifi, ""), std::vector<std::string>{});

    interface_list over_cellular;
    over_cellular.push_back(record("wg0", "10.8.0.2", K::vpn));
    over_cellular.push_back(record("wwan0", "192.0.2.30", K::cellular));
    EXPECT_EQ(run({K::wifi, K::vpn}, over_cellular, ""), std::vector<std::string>{});
    EXPECT_EQ(run({K::cellular, K::vpn}, over_cellular, ""), (std::vector<std::string>{"wwan0", "wg0"}));

    interface_list families;
    families.push_back(record("eth0", "192.0.2.1", K::cable));
    families.push_back(record("eth0", "2001:db8::1", K::cable));
    EXPECT_EQ(run({K::cable}, families, "2001:db8::7"), std::vector<std::string>{"eth0"});
    EXPECT_EQ(run({K::cable}, families, ""), (std::vector<std::string>{"eth0", "eth0"}));
}

TEST(InterfaceOrdering, HeapSortRanksByPreferenceAndStillExchangesEqualRanks) {
    using K = interface_kind;
    using heap = zel::network::hidden::interface_heap;
    auto sorted = [](std::vector<K> preference, std::vector<std::pair<const char*, K>> items) {
        zel::array<K> p;
        for (K k : preference) p.push_back(k);
        interface_list list;
        for (auto& [n, k] : items) list.push_back(record(n, "192.0.2.1", k));
        heap::sort({list.data(), list.size()}, heap::order{&p});
        return names(list);
    };
    const std::vector<std::string> ranked =
        sorted({K::wifi, K::cable}, {{"a", K::vpn}, {"b", K::cable}, {"c", K::wifi}, {"d", K::cable}, {"e", K::wifi}});
    ASSERT_EQ(ranked.size(), 5u);
    EXPECT_EQ(ranked[4], "a");
    EXPECT_TRUE((ranked[0] == "c" && ranked[1] == "e") || (ranked[0] == "e" && ranked[1] == "c"));
    EXPECT_EQ(sorted({}, {{"a", K::wifi}, {"b", K::cable}}), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(sorted({}, {{"a", K::wifi}, {"b", K::cable}, {"c", K::vpn}}), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(sorted({K::wifi}, {{"a", K::cable}}), std::vector<std::string>{"a"});
}

TEST(InterfaceDetectorKinds, LinkTypesAndSysfsFactsGiveTheKinds) {
    using D = zel::network::interface_detector;
    struct row {
        int32_t link_type;
        uint32_t flags;
        bool wireless, wwan;
        interface_kind kind;
    };
    const row rows[] = {
        {772, 0, false, false, interface_kind::loopback},   // ARPHRD_LOOPBACK
        {1, 0, true, false, interface_kind::wifi},          // ARPHRD_ETHER with wireless/
        {1, 0, false, true, interface_kind::cellular},      // DEVTYPE=wwan
        {519, 0, false, false, interface_kind::cellular},   // ARPHRD_RAWIP
        {1, 0, false, false, interface_kind::cable},        // ARPHRD_ETHER
        {512, 0, false, false, interface_kind::vpn},        // ARPHRD_PPP
        {0xFFFE, 0x10, false, false, interface_kind::vpn},  // ARPHRD_NONE, IFF_POINTOPOINT (tun, WireGuard)
        {0xFFFE, 0, false, false, interface_kind::unspecified},
        {768, 0, false, false, interface_kind::tunnel},  // ARPHRD_TUNNEL
        {769, 0, false, false, interface_kind::tunnel},  // ARPHRD_TUNNEL6
        {776, 0, false, false, interface_kind::tunnel},  // ARPHRD_SIT
        {778, 0, false, false, interface_kind::tunnel},  // ARPHRD_IPGRE
        {32, 0, false, false, interface_kind::unspecified},
    };
    for (const row& r : rows) EXPECT_EQ(D::kind_of(r.link_type, r.flags, r.wireless, r.wwan), r.kind) << r.link_type;
    EXPECT_EQ(str(D::notification_type_text(3)), "Initial Notification");
    EXPECT_EQ(str(D::notification_type_text(4)), "!!!");
}

}  // namespace
