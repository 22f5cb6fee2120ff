#include "zel_net_sip_layer_global_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "incident_collector.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_test_loop.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer;

constexpr int64_t minute = 60000;

network::address addr(const char* text) { return network::address::parse(text, 5060, true); }

TEST(SipFailedAddresses, RecordingReusesEqualThenLastStaleEntry) {
    global g;
    const network::address a = addr("192.0.2.1"), b = addr("192.0.2.2"), c = addr("192.0.2.3");
    g.record_failed_address(a, 0);
    g.record_failed_address(a, 5 * minute);  // within ten minutes: the same entry, later time
    ASSERT_EQ(g.failed_addresses().size(), 1);
    EXPECT_EQ(g.failed_addresses()[0].failed_at, 5 * minute);
    g.record_failed_address(a, 16 * minute);  // stale, but an equal entry wins over a stale one
    EXPECT_EQ(g.failed_addresses().size(), 1);

    g.record_failed_address(b, 16 * minute);
    ASSERT_EQ(g.failed_addresses().size(), 2);
    g.record_failed_address(c, 40 * minute);  // A and B are both stale: C overwrites B, the last one
    ASSERT_EQ(g.failed_addresses().size(), 2);
    EXPECT_TRUE(g.failed_addresses()[0].same_as(a));
    EXPECT_TRUE(g.failed_addresses()[1].same_as(c));
}

TEST(SipFailedAddresses, RecentlyFailedBelowTenMinutesOnlyAndByEveryField) {
    global g;
    network::address named = addr("192.0.2.1");
    named.server_name = "proxy.example";
    g.record_failed_address(named, 1000);
    const struct {
        network::address probe;
        int64_t now;
        bool expected;
        int64_t age;
    } cases[] = {
        {named, 1000, true, 0},
        {named, 1000 + 599999, true, 599999},
        {named, 1000 + 600000, false, -1},     // exactly ten minutes later
        {addr("192.0.2.1"), 2000, false, -1},  // another requested name
        {addr("192.0.2.1:5061"), 2000, false, -1},
    };
    for (const auto& c : cases) {
        int64_t age = -1;
        EXPECT_EQ(g.recently_failed(c.probe, c.now, &age), c.expected) << c.now;
        EXPECT_EQ(age, c.age) << c.now;
    }
}

TEST(SipRequestCounters, BucketsMoveByMinuteAndKeysFoldCase) {
    request_counters r;
    r.count(0, "INVITE");
    r.count(100, "invite");
    r.count(200, "BYE");
    EXPECT_EQ(r.count_of(9, "Invite"), 2);
    ASSERT_EQ(r.buckets[9].size(), 2);  // "BYE" sorts before "INVITE"
    EXPECT_EQ(std::string_view(r.buckets[9][0].key), "BYE");

    r.count(3 * minute, "REGISTER");  // three minutes later: the three oldest buckets are dropped
    EXPECT_EQ(r.minute, 3);
    EXPECT_EQ(r.count_of(6, "INVITE"), 2);
    EXPECT_EQ(r.count_of(9, "REGISTER"), 1);
    EXPECT_EQ(r.count_of(9, "INVITE"), 0);

    r.count(14 * minute, "OPTIONS");  // eleven minutes without calls leave only the new key
    for (int32_t b = 0; b < request_counters::bucket_count - 1; ++b) EXPECT_TRUE(r.buckets[b].empty()) << b;
    ASSERT_EQ(r.buckets[9].size(), 1);
    EXPECT_EQ(r.count_of(9, "options"), 1);
}

class SipRemoteAddressRegistry : public zel::test::loop_test {};

TEST_F(SipRemoteAddressRegistry, ResolvedAddressesCarryNamesAndArePrunedAfterADay) {
    global g;
    destination_record r({"", "proxy", ""}, addr("Proxy.Example"), "udp", {});
    r.addresses[0].ipv4 = addr("192.0.2.1").ipv4;
    r.addresses[0].requested_name() = "_sip._udp.example";
    address_entry& v6 = r.addresses.emplace_back();
    network::ipv6_address::parse(v6.ipv6, "2001:db8::1");
    v6.host = "PROXY.example";
    g.record_resolved_addresses(r, 1000);

    remote_address_info* v4 = g.find(addr("192.0.2.1"));
    ASSERT_TRUE(v4);
    EXPECT_TRUE(v4->resolved);
    EXPECT_EQ(v4->last_activity, 1000);
    ASSERT_EQ(v4->host_names.size(), 2);
    EXPECT_EQ(std::string_view(v4->host_names[0]), "_sip._udp.example");
    EXPECT_EQ(std::string_view(v4->host_names[1]), "proxy.example");
    network::address six;
    network::ipv6_address::parse(six.ipv6, "2001:db8::1");
    ASSERT_TRUE(g.find(six));
    EXPECT_EQ(g.find(six)->host_names.size(), 1);  // its host only; no requested name
    EXPECT_EQ(g.registry_size(), 2);

    g.find_or_create(addr("198.51.100.1")).last_activity = 1000 + 1;
    g.prune(1000 + global::registry_lifetime_ms);  // exactly a day: everything stays
    EXPECT_EQ(g.registry_size(), 3);
    g.prune(1001 + global::registry_lifetime_ms);
    EXPECT_EQ(g.registry_size(), 1);
    EXPECT_TRUE(g.find(addr("198.51.100.1")));
}

// A socket that notes when it closes.
struct closing_socket {
    closing_socket(std::vector<std::string>& j, std::string n) : journal(&j), name(std::move(n)) {}
    closing_socket(closing_socket&& o) noexcept : journal(std::exchange(o.journal, nullptr)), name(o.name) {}
    ~closing_socket() {
        if (journal) journal->push_back("closed " + name);
    }
    network::low_latency::datagram_socket_flags flags() { return {}; }
    network::low_latency::datagram_socket::read_result read(array_ref<unsigned char>, optional<network::address>*) {
        return {};
    }
    network::low_latency::datagram_socket::write_result write(array_const_ref<unsigned char>,
                                                              const optional<network::address>*) {
        return {};
    }
    network::low_latency::datagram_socket_flags set_flags_changed_callback(
        network::low_latency::flags_changed_callback&&) {
        return {};
    }
    void set_would_block(network::low_latency::datagram_socket_flags) {}
    network::low_latency::endpoints_result endpoints() { return {}; }
    void get_errors(error_stack&) {}
    void fail(error_stack&&) {}
    void post_flags_changed() {}
    void construct_object(network::low_latency::background_object::holder&) {}
    void add_traffic_meter(const shared_ptr<network::low_latency::traffic_meter>&) {}
    void remove_traffic_meter(const shared_ptr<network::low_latency::traffic_meter>&) {}

    std::vector<std::string>* journal;
    std::string name;
};

class SipSocketMortuary : public zel::test::loop_test {
protected:
    global::socket_mortuary::socket_ptr socket(const char* name) {
        return global::socket_mortuary::socket_ptr(new network::low_latency::datagram_socket(
            network::low_latency::datagram_socket::make<closing_socket>(closed, name)));
    }
    void at_second(int64_t s) {
        zel::test::fake_clock::now = s * 1000000;
        pump();
    }
    std::vector<std::string> closed;
};

TEST_F(SipSocketMortuary, TickClosesOnlyPastDeadlinesInDeadlineOrder) {
    zel::test::incident_collector log;
    global g;
    auto& m = g.mortuary();
    at_second(1);
    auto h1 = m.reserve(), h2 = m.reserve(), h3 = m.reserve();
    EXPECT_TRUE(m.running());
    EXPECT_GE(m.spare_capacity(), 3);
    m.hand_over(h1, socket("b"), 11);
    m.hand_over(h2, socket("a"), 10);
    m.hand_over(h3, socket("c"), 30);
    EXPECT_EQ(m.reservations(), 0);
    EXPECT_FALSE(h1);
    at_second(11);  // a tick at 5 s and 10 s (nothing before 10), then 11 s: only 10 < 11
    m.tick();
    EXPECT_EQ(closed, (std::vector<std::string>{"closed a"}));
    EXPECT_EQ(m.waiting(), 2);
    at_second(31);
    EXPECT_EQ(closed, (std::vector<std::string>{"closed a", "closed b", "closed c"}));
    EXPECT_FALSE(m.running());  // the tick that found nothing stopped the timer
    bool logged = false;
    for (const auto& e : log.received) {
        if (std::string_view(e->message) == "zel::network::sip::layer::global::socket_mortuary::tick") logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(SipSocketMortuary, ForeignEmptyOrMissingHandOversCloseAtOnce) {
    global g, other;
    auto& m = g.mortuary();
    auto foreign = other.mortuary().reserve();
    m.hand_over(foreign, socket("foreign"), 100);
    EXPECT_EQ(other.mortuary().reservations(), 0);  // the handle is released all the same
    global::socket_mortuary::handle empty;
    m.hand_over(empty, socket("empty"), 100);
    auto own = m.reserve();
    m.hand_over(own, global::socket_mortuary::socket_ptr(), 100);
    EXPECT_EQ(closed, (std::vector<std::string>{"closed foreign", "closed empty"}));
    EXPECT_EQ(m.waiting(), 0);
}

TEST_F(SipSocketMortuary, ReservationKeepsItRunningUntilReleased) {
    zel::test::incident_collector log;
    global g;
    auto& m = g.mortuary();
    at_second(0);
    auto h = m.reserve();
    at_second(20);
    EXPECT_TRUE(m.running());
    h.release();
    at_second(25);
    EXPECT_FALSE(m.running());
    // Ticks that closed nothing and kept the capacity wrote nothing; the last one freed the storage.
    int logged = 0;
    for (const auto& e : log.received) {
        if (std::string_view(e->message) == "zel::network::sip::layer::global::socket_mortuary::tick") ++logged;
    }
    EXPECT_EQ(logged, 1);
}

TEST_F(SipSocketMortuary, DestructionClosesWaitingSockets) {
    {
        global g;
        auto h = g.mortuary().reserve();
        g.mortuary().hand_over(h, socket("x"), 1000000);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"closed x"}));
}

}  // namespace
