// The NAT64 translation rule against the RFC 6052 examples, and the detector over a query the test
// answers by hand and over a hub whose hosts file answers for ipv4only.arpa.
#include "zel_net_nat64.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/incident_collector.h"
#include "support/temp_folder.h"
#include "support/zel_test_loop.h"
#include "zel_net_communicator2.h"

namespace {

namespace dns = zel::network::dns;
using zel::network::ipv6_address;
using zel::network::nat64_detector;
using zel::network::nat64_translation_rule;

constexpr uint32_t example_ipv4 = 0xC0000221;  // 192.0.2.33

ipv6_address v6(const char* text) {
    ipv6_address a;
    EXPECT_TRUE(ipv6_address::parse(a, text)) << text;
    return a;
}

nat64_translation_rule rule_of(const char* prefix, uint32_t length) {
    nat64_translation_rule r;
    const ipv6_address a = v6(prefix);
    for (int i = 0; i < 8; ++i) r.groups[i] = a.words[i];
    r.prefix_length = length;
    return r;
}

std::string text_of(const nat64_translation_rule& r) {
    zel::string out;
    r.to_string(out);
    return std::string(out.data(), static_cast<size_t>(out.size()));
}

ipv6_address groups_of(const nat64_translation_rule& r) {
    ipv6_address a;
    for (int i = 0; i < 8; ++i) a.words[i] = static_cast<uint16_t>(r.groups[i]);
    return a;
}

// RFC 6052 section 2.4: 192.0.2.33 under each prefix length.
struct rfc6052_case {
    const char* prefix;
    uint32_t length;
    const char* embedded;
};
constexpr rfc6052_case rfc6052_table[] = {
    {"2001:db8::", 32, "2001:db8:c000:221::"},
    {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
    {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
    {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
    {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
    {"2001:db8:122:344::", 96, "2001:db8:122:344::c000:221"},
    {"64:ff9b::", 96, "64:ff9b::c000:221"},
};

TEST(Nat64Rule, EmbedsExtractsAndSynthesizesTheRfc6052Examples) {
    for (const rfc6052_case& c : rfc6052_table) {
        SCOPED_TRACE(c.embedded);
        nat64_translation_rule r = rule_of(c.prefix, c.length);
        nat64_translation_rule embedded = r;
        embedded.embed(c.length, example_ipv4);
        EXPECT_EQ(groups_of(embedded), v6(c.embedded));
        uint32_t ipv4 = 0;
        EXPECT_TRUE(r.extract(v6(c.embedded), c.length, ipv4));
        EXPECT_EQ(ipv4, example_ipv4);
        // Discovering 192.0.2.33 in the embedded address gives back the prefix.
        nat64_translation_rule found;
        EXPECT_TRUE(found.discover(v6(c.embedded), example_ipv4, 32));
        EXPECT_EQ(found.prefix_length, c.length);
        EXPECT_EQ(groups_of(found), v6(c.prefix));
    }
}

TEST(Nat64Rule, UnknownLengthsAndForeignPrefixesAreRefused) {
    nat64_translation_rule r;
    EXPECT_EQ(text_of(r), "64:FF9B:0:0:0:0:0:0/96");
    nat64_translation_rule unchanged = r;
    unchanged.embed(80, example_ipv4);
    EXPECT_EQ(groups_of(unchanged), groups_of(r));
    uint32_t ipv4 = 0;
    EXPECT_FALSE(r.extract(v6("64:ff9b::c000:221"), 80, ipv4));
    EXPECT_FALSE(r.extract(v6("64:ff9a::c000:221"), 96, ipv4));
    // Under /64 the u octet is not compared; under /40 it is.
    EXPECT_TRUE(rule_of("2001:db8:122:344::", 64).extract(v6("2001:db8:122:344:ffc0:2:2100:0"), 64, ipv4));
    EXPECT_FALSE(rule_of("2001:db8:100::", 40).extract(v6("2001:db8:1c0:2:ff21::"), 40, ipv4));
    nat64_translation_rule found;
    EXPECT_FALSE(found.discover(v6("2001:db8::c000:221"), example_ipv4, 0));
    EXPECT_FALSE(found.discover(v6("2001:db8::c000:221"), example_ipv4, 33));
    // The top 24 bits of 192.0.2.0 match 192.0.2.33.
    EXPECT_TRUE(found.discover(v6("2001:db8::c000:221"), 0xC0000200, 24));
    EXPECT_EQ(found.prefix_length, 96u);
    zel::network::ipv4_address out;
    EXPECT_TRUE(v6("64:ff9b::c000:221").to_ipv4_well_known_prefix(out));
    EXPECT_EQ(out.value, example_ipv4);
    EXPECT_FALSE(v6("64:ff9b:1::c000:221").to_ipv4_well_known_prefix(out));
}

TEST(Nat64Rule, DiscoversTheWellKnownAddressesShortestLengthFirst) {
    const struct {
        const char* answer;
        bool found;
        const char* rule;
    } cases[] = {
        {"2001:db8:1:2:3:4:c000:aa", true, "2001:DB8:1:2:3:4:0:0/96"},
        {"2001:db8:1:2:3:4:c000:ab", true, "2001:DB8:1:2:3:4:0:0/96"},
        {"2001:db8:c000:aa::", true, "2001:DB8:0:0:0:0:0:0/32"},
        {"2001:db8:c000:aa::c000:aa", true, "2001:DB8:0:0:0:0:C000:AA/32"},
        {"2001:db8:122:344:c0:0:aa00:0", true, "2001:DB8:122:344:0:0:0:0/64"},
        {"2001:db8:1:2:3:4:c000:221", false, "64:FF9B:0:0:0:0:0:0/96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        nat64_translation_rule r;
        EXPECT_EQ(r.discover_well_known(v6(c.answer)), c.found);
        EXPECT_EQ(text_of(r), c.rule);
    }
}

// A detector whose query the test answers.
class Nat64Detector : public zel::test::loop_test {
protected:
    nat64_detector detector{[this](zel::auto_ptr<dns::request> r, nat64_detector::answer done) {
        ++queries;
        asked = std::string(r->name.data(), static_cast<size_t>(r->name.size()));
        pending = std::move(done);
        return refuse ? zel::handle2() : zel::handle2::from_callback([this] { ++released; });
    }};
    void answer(std::vector<const char*> addresses) {
        zel::auto_ptr<zel::array<dns::aaaa::record>> records(new zel::array<dns::aaaa::record>());
        for (const char* a : addresses) {
            dns::aaaa::record r;
            const ipv6_address parsed = v6(a);
            for (int i = 0; i < 8; ++i) r.address[i] = parsed.words[i];
            records->push_back(r);
        }
        pending(zel::auto_ptr<dns::request>(new dns::request()), std::move(records));
    }

    int queries = 0;
    int released = 0;
    bool refuse = false;
    std::string asked;
    nat64_detector::answer pending;
};

TEST_F(Nat64Detector, StartsOnceAndTheSecondAnswerDecides) {
    detector.start();
    detector.start();
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(asked, "ipv4only.arpa");
    EXPECT_EQ(detector.state(), nat64_detector::state_detecting);
    answer({"2001:db8::1", "2001:db8:1:2:3:4:c000:ab"});
    EXPECT_EQ(detector.state(), nat64_detector::state_ready);
    EXPECT_EQ(text_of(detector.rule()), "2001:DB8:1:2:3:4:0:0/96");
    EXPECT_EQ(groups_of(nat64_translation_rule{}), v6("64:ff9b::"));
    EXPECT_EQ(detector.synthesize(example_ipv4), v6("2001:db8:1:2:3:4:c000:221"));
    EXPECT_EQ(released, 1);
}

TEST_F(Nat64Detector, ResetDuringDetectionReleasesTheQueryAndAllowsANewOne) {
    detector.start();
    detector.reset();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(detector.state(), nat64_detector::state_default);
    detector.start();
    EXPECT_EQ(queries, 2);
    answer({});
    EXPECT_EQ(detector.state(), nat64_detector::state_ready);
    EXPECT_EQ(text_of(detector.rule()), "64:FF9B:0:0:0:0:0:0/96");
    EXPECT_EQ(detector.synthesize(example_ipv4), v6("64:ff9b::c000:221"));
}

TEST_F(Nat64Detector, AQueryThatCannotStartLeavesTheWellKnownRuleReady) {
    refuse = true;
    detector.start();
    EXPECT_EQ(detector.state(), nat64_detector::state_ready);
    EXPECT_EQ(nat64_detector::state_text(detector.state()), zel::array_const_ref<char>("ready"));
    EXPECT_EQ(nat64_detector::state_text(7), zel::array_const_ref<char>("!!!"));
}

TEST_F(Nat64Detector, SubscribersHearOneChangeEachAndMayResubscribe) {
    std::vector<int32_t> seen;
    nat64_detector::subscription again;
    nat64_detector::subscription first = detector.subscribe(zel::test::make_call([&] {
        seen.push_back(detector.state());
        if (detector.state() == nat64_detector::state_detecting)
            again = detector.subscribe(zel::test::make_call([&] { seen.push_back(detector.state()); }));
    }));
    nat64_detector::subscription dropped =
        detector.subscribe(zel::test::make_call([&] { ADD_FAILURE() << "a dropped subscription ran"; }));
    dropped = {};
    detector.start();
    pump();
    answer({"2001:db8:1:2:3:4:c000:aa"});
    pump();
    EXPECT_EQ(seen, (std::vector<int32_t>{nat64_detector::state_detecting, nat64_detector::state_ready}));
    // No subscriber is left for the reset.
    detector.reset();
    pump();
    EXPECT_EQ(seen.size(), 2u);
}

// ---- inside the hub

class Nat64InHub : public zel::test::loop_test {
protected:
    std::optional<zel::network::communicator2> hub;
    zel::test::temp_folder folder;

    void make_hub(const std::string& hosts) {
        std::ofstream(folder / "hosts") << hosts;
        zel::network::communicator2::options o;
        o.hosts_file = zel::string((folder / "hosts").c_str());
        hub.emplace(std::move(o));
    }
    void TearDown() override {
        hub.reset();
        pump();
        loop_test::TearDown();
    }
};

TEST_F(Nat64InHub, DetectsTheRuleFromTheHostsFile) {
    const struct {
        const char* hosts;
        const char* log;
        const char* rule;
    } cases[] = {
        {"2001:db8:1:2:3:4:c000:aa ipv4only.arpa\n", "Discovered the translation rule.", "2001:DB8:1:2:3:4:0:0/96"},
        {"2001:db8::1 ipv4only.arpa\n", "Failed to discover the translation rule.", "64:FF9B:0:0:0:0:0:0/96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts);
        make_hub(c.hosts);
        zel::test::incident_collector log;
        nat64_detector& detector = hub->nat64();
        bool woken = false;
        auto s =
            detector.subscribe(zel::test::make_call([&] { woken = detector.state() == nat64_detector::state_ready; }));
        detector.start();
        EXPECT_EQ(detector.state(), nat64_detector::state_detecting);
        pump();
        pump();
        EXPECT_EQ(detector.state(), nat64_detector::state_ready);
        EXPECT_EQ(text_of(detector.rule()), c.rule);
        int logged = 0;
        for (const auto& e : log.received) {
            const std::string message(e->message.view().view());
            if (message.find(c.log) != std::string::npos) ++logged;
        }
        EXPECT_EQ(logged, 1);
        EXPECT_TRUE(woken);
        hub.reset();
    }
}

TEST_F(Nat64InHub, DestroyingTheHubDuringDetectionWakesNobody) {
    make_hub("2001:db8:1:2:3:4:c000:aa ipv4only.arpa\n");
    hub->nat64().start();
    bool woken = false;
    auto s = hub->nat64().subscribe(zel::test::make_call([&] { woken = true; }));
    hub.reset();
    pump();
    EXPECT_FALSE(woken);
}

}  // namespace
