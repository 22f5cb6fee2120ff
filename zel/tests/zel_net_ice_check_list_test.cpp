#include "zel_net_ice_check_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/ice_records.h"
#include "support/temp_folder.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace ice = zel::network::ice;
using zel::network::address;

namespace {

using namespace zel::test::ice_records;

ice::shared<ice::candidate> host(uint32_t priority, int32_t component = 1, uint32_t ip = 0x0A000001) {
    return candidate(ice::candidate_type::host, component, ipv4(ip, 5000), priority);
}

ice::shared<ice::candidate_pair> pair_with(uint64_t priority, ice::pair_state state = ice::pair_state::frozen) {
    auto p = ice::make_pair(host(1), host(2), ice::role::controlling);
    p->priority = priority;
    p->state = state;
    return p;
}

TEST(IcePair, PrioritiesFollowTheRole) {
    const uint32_t l = 126u * 16777216 + 65535 * 256 + 255;
    const uint32_t r = 100u * 16777216 + 65535 * 256 + 255;
    const auto local = host(l), remote = host(r);
    EXPECT_EQ(ice::make_pair(local, remote, ice::role::controlling)->priority, (uint64_t{r} << 32) + 2ull * l + 1);
    EXPECT_EQ(ice::make_pair(local, remote, ice::role::controlled)->priority, (uint64_t{r} << 32) + 2ull * l);
    EXPECT_EQ(ice::make_pair(host(100), host(200), ice::role::controlled)->priority, (100ull << 32) + 401);
    EXPECT_EQ(ice::make_pair(host(100), host(200), ice::role::controlling)->priority, (100ull << 32) + 400);

    const auto p =
        ice::make_pair(candidate(ice::candidate_type::host, 1, {}, 1, "AAAAAAAAAAAAAAAAAAAA"),
                       candidate(ice::candidate_type::host, 1, {}, 1, "BBBBBBBBBBBBBBBBBBBB"), ice::role::controlled);
    EXPECT_EQ(p->foundation, "AAAAAAAAAAAAAAAAAAAABBBBBBBBBBBBBBBBBBBB");
    EXPECT_EQ(p->state, ice::pair_state::frozen);
    EXPECT_FALSE(p->nominated);
    EXPECT_EQ(p->check.role, ice::role::controlling);
    EXPECT_EQ(p->check.transaction_id, (std::array<unsigned char, 12>{}));
    EXPECT_FALSE(p->generating_pair);
}

TEST(IcePair, PairPriorityAgreesWithAioice) {
    if (std::system("/usr/bin/python3 -c 'import aioice' >/dev/null 2>&1") != 0) GTEST_SKIP() << "aioice missing";
    // Priorities of RFC 8445 (1 to 2^31 - 1): aioice takes a priority of 0 for a missing one.
    const uint32_t values[] = {1, 100, 200, 2130706431, 2147483647, 1694498815};
    std::string args;
    std::string ours;
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            for (auto r : {ice::role::controlling, ice::role::controlled}) {
                args +=
                    std::to_string(a) + " " + std::to_string(b) + " " + (r == ice::role::controlling ? "1" : "0") + " ";
                ours += std::to_string(ice::make_pair(host(a), host(b), r)->priority) + "\n";
            }
        }
    }
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
import sys
from aioice.candidate import Candidate
from aioice.ice import candidate_pair_priority
v = sys.argv[1].split()
for i in range(0, len(v), 3):
    l = Candidate('f', 1, 'udp', int(v[i]), '1.1.1.1', 1, 'host')
    r = Candidate('f', 1, 'udp', int(v[i + 1]), '1.1.1.1', 1, 'host')
    print(candidate_pair_priority(l, r, v[i + 2] == '1'))
)",
                                    {args}, &printed),
              0);
    EXPECT_EQ(printed, ours);
}

TEST(IceCheckList, FormingPairsByComponentAndFamily) {
    const auto h = host(2130706431);
    const auto s = candidate(ice::candidate_type::server_reflexive, 1, ipv4(0xCB007101, 7000), 1694498815);
    s->base = h;
    address v6;
    ASSERT_TRUE(zel::network::ipv6_address::parse(v6.ipv6, "2001:db8::1"));
    const auto r = candidate(ice::candidate_type::host, 1, ipv4(0x0A000002, 6000), 2130706430);
    const auto r6 = candidate(ice::candidate_type::host, 1, v6, 2130706429);
    const auto r2 = candidate(ice::candidate_type::host, 2, ipv4(0x0A000002, 6001), 2130706428);
    ice::candidates local, remote;
    local.push_back(h);
    local.push_back(s);
    for (const auto& x : {r, r6, r2}) remote.push_back(x);

    const ice::check_list list = ice::form_check_list(local, remote, ice::role::controlling, 512);
    // (S,R) became (H,R) at its lower priority and was pruned; IPv6 and component 2 never pair.
    ASSERT_EQ(list.pairs.size(), 1);
    EXPECT_EQ(list.pairs[0]->local, h);
    EXPECT_EQ(list.pairs[0]->remote, r);
    EXPECT_EQ(list.pairs[0]->priority, ice::pair_priority(h->priority, r->priority));
    EXPECT_NE(list.pairs[0]->check.transaction_id, (std::array<unsigned char, 12>{}));
    EXPECT_EQ(list.state, ice::check_list_state::running);
}

// The naive prune of the check list: each pair is compared with every pair before it.
std::vector<ice::shared<ice::candidate_pair>> naive_check_list(const ice::candidates& local,
                                                               const ice::candidates& remote) {
    ice::pairs all;
    for (const auto& l : local)
        for (const auto& r : remote)
            if (l->component == r->component && (l->address.ipv4.value != 0) == (r->address.ipv4.value != 0))
                all.push_back(ice::make_pair(l, r, ice::role::controlled));
    ice::sort_pairs(all, ice::pair_priority_order);
    for (auto& p : all)
        if (p->local->type == ice::candidate_type::server_reflexive && p->local->base) p->local = p->local->base;
    for (int32_t k = all.size() - 1; k >= 1; --k) {
        for (int32_t j = 0; j < k; ++j) {
            if (all[j]->local == all[k]->local && all[j]->remote == all[k]->remote) {
                all.erase(k, 1);
                break;
            }
        }
    }
    return std::vector<ice::shared<ice::candidate_pair>>(all.begin(), all.end());
}

TEST(IceCheckList, OnePassPruneKeepsTheNaivePrunesPairs) {
    std::mt19937 random(20261218);
    for (int round = 0; round < 300; ++round) {
        ice::candidates local, remote;
        const int hosts = 1 + random() % 3;
        for (int i = 0; i < hosts; ++i)
            local.push_back(host(random() % 50, 1 + random() % 2, 0x0A000001 + random() % 2));
        const int reflexive = random() % 4;
        for (int i = 0; i < reflexive; ++i) {
            auto s = candidate(ice::candidate_type::server_reflexive, 1, ipv4(0xCB000000 + random() % 3, 7000),
                               random() % 50);
            s->base = local[static_cast<int32_t>(random() % static_cast<uint32_t>(hosts))];
            s->component = s->base->component;
            local.push_back(s);
        }
        const int remotes = random() % 5;
        for (int i = 0; i < remotes; ++i) {
            address where = ipv4(random() % 4 == 0 ? 0 : 0x0A000009, 9000);
            if (where.ipv4.value == 0) where.ipv6.words[7] = 1;
            remote.push_back(candidate(ice::candidate_type::host, 1 + random() % 2, where, random() % 50));
        }
        const auto expected = naive_check_list(local, remote);
        const ice::check_list list = ice::form_check_list(local, remote, ice::role::controlled, 512);
        ASSERT_EQ(list.pairs.size(), static_cast<int32_t>(expected.size()));
        // Equal priorities sort in no defined order, so compare record pairs and their priorities.
        std::multiset<std::tuple<const void*, const void*, uint64_t>> a, b;
        for (const auto& p : expected) a.emplace(p->local.get(), p->remote.get(), p->priority);
        for (const auto& p : list.pairs) b.emplace(p->local.get(), p->remote.get(), p->priority);
        EXPECT_EQ(a, b);
        for (int32_t i = 1; i < list.pairs.size(); ++i) EXPECT_GE(list.pairs[i - 1]->priority, list.pairs[i]->priority);
    }
}

TEST(IceCheckList, ManyRemoteCandidatesEndAtTheLimitWithTheHighestPriorities) {
    std::mt19937 random(7);
    ice::candidates local, remote;
    local.push_back(host(2130706431));
    local.push_back(host(2130706175, 1, 0x0A000003));
    for (int i = 0; i < 1000; ++i)
        remote.push_back(candidate(ice::candidate_type::host, 1, ipv4(0x0B000000 + static_cast<uint32_t>(i), 9000),
                                   1 + random() % 2000000000));
    std::vector<uint64_t> all;
    for (const auto& l : local)
        for (const auto& r : remote) all.push_back(ice::pair_priority(l->priority, r->priority));
    std::sort(all.rbegin(), all.rend());
    all.resize(512);

    const ice::check_list list = ice::form_check_list(local, remote, ice::role::controlling, 512);
    ASSERT_EQ(list.pairs.size(), 512);
    std::vector<uint64_t> kept;
    for (const auto& p : list.pairs) kept.push_back(p->priority);
    EXPECT_EQ(kept, all);
    std::set<std::array<unsigned char, 12>> ids;
    for (const auto& p : list.pairs) ids.insert(p->check.transaction_id);
    EXPECT_EQ(ids.size(), 512u);
    EXPECT_EQ(ice::form_check_list(local, remote, ice::role::controlling, 0).pairs.size(), 0);
}

TEST(IceCheckList, RoleSwitchReordersThePairs) {
    ice::candidates local, remote;
    local.push_back(host(10));
    local.push_back(host(300, 1, 0x0A000003));
    remote.push_back(host(200, 1, 0x0A000009));
    ice::check_list list = ice::form_check_list(local, remote, ice::role::controlling, 512);
    ice::check_list::recompute_priorities(list, ice::role::controlled);
    ASSERT_EQ(list.pairs.size(), 2);
    EXPECT_EQ(list.pairs[0]->priority, (200ull << 32) + 600);
    EXPECT_EQ(list.pairs[1]->priority, (10ull << 32) + 401);
}

TEST(IceCheckList, StatesAndPredicates) {
    ice::check_list empty;
    EXPECT_TRUE(ice::check_list::all_finished(empty));
    EXPECT_TRUE(ice::check_list::all_frozen(empty));
    EXPECT_FALSE(ice::check_list::has_waiting(empty));
    EXPECT_FALSE(ice::check_list::has_component(empty, 1));

    ice::check_list list;
    const auto a = ice::make_pair(host(3), host(3), ice::role::controlling);
    const auto b = ice::make_pair(host(2), host(2), ice::role::controlling);
    const auto c = ice::make_pair(host(1, 2), host(1, 2), ice::role::controlling);
    a->foundation = b->foundation = "same";
    c->foundation = "other";
    for (const auto& p : {a, b, c}) list.pairs.push_back(p);
    ice::check_list::set_initial_states(list);
    EXPECT_EQ(a->state, ice::pair_state::waiting);
    EXPECT_EQ(b->state, ice::pair_state::frozen);
    EXPECT_EQ(c->state, ice::pair_state::frozen);
    EXPECT_TRUE(ice::check_list::has_waiting(list));
    EXPECT_TRUE(ice::check_list::has_component(list, 2));
    EXPECT_FALSE(ice::check_list::has_component(list, 3));
    ice::check_list::unfreeze_foundation(list, "other");
    EXPECT_EQ(c->state, ice::pair_state::waiting);
    EXPECT_EQ(b->state, ice::pair_state::frozen);
    EXPECT_FALSE(ice::check_list::all_frozen(list));
    a->state = ice::pair_state::succeeded;
    b->state = ice::pair_state::failed;
    EXPECT_FALSE(ice::check_list::all_finished(list));
    c->state = ice::pair_state::failed;
    EXPECT_TRUE(ice::check_list::all_finished(list));
}

TEST(IceValidList, InsertAfterEqualPriorities) {
    ice::valid_list list;
    for (uint64_t p : {9, 5, 3}) list.pairs.push_back(pair_with(p));
    EXPECT_EQ(ice::valid_list::insert(list, pair_with(5)), 2);
    EXPECT_EQ(ice::valid_list::insert(list, pair_with(1)), 4);
    EXPECT_EQ(ice::valid_list::insert(list, pair_with(10)), 0);
}

TEST(IceValidList, NominatedPairs) {
    ice::pairs list;
    for (uint64_t p : {9, 8, 7, 6}) list.push_back(pair_with(p));
    list[1]->nominated = list[3]->nominated = true;
    list[2]->nominated = true;
    list[2]->local = host(1, 2);
    EXPECT_EQ(ice::find_nominated_first(list, 1), list[1]);
    EXPECT_EQ(ice::find_nominated_last(list, 1), list[3]);
    EXPECT_EQ(ice::find_nominated_first(list, 2), list[2]);
    EXPECT_FALSE(ice::find_nominated_last(list, 3));
}

TEST(IceCheckList, CarryOverRepointsTheValidList) {
    const auto l1 = host(5, 1, 0x0A000001), r1 = host(5, 1, 0x0A000009);
    const auto l2 = host(4, 1, 0x0A000002), r2 = host(4, 1, 0x0A000008);
    ice::check_list earlier;
    auto succeeded = ice::make_pair(l1, r1, ice::role::controlling);
    succeeded->state = ice::pair_state::succeeded;
    succeeded->check.transaction_id[0] = 0x11;
    succeeded->check.role = ice::role::controlled;
    auto failed = ice::make_pair(l2, r2, ice::role::controlling);
    failed->state = ice::pair_state::failed;
    failed->check.transaction_id[0] = 0x22;
    earlier.pairs.push_back(succeeded);
    earlier.pairs.push_back(failed);

    ice::valid_list valid;
    valid.pairs.push_back(succeeded);
    auto learnt = ice::make_pair(host(6, 1, 0x0A000005), r1, ice::role::controlling);
    learnt->generating_pair = succeeded;
    valid.pairs.push_back(learnt);
    auto failed_child = ice::make_pair(host(6, 1, 0x0A000006), r2, ice::role::controlling);
    failed_child->generating_pair = failed;
    valid.pairs.push_back(failed_child);

    // New records with equal addresses match; a pair without a match keeps the given state and its own check.
    ice::check_list fresh;
    const auto n1 = ice::make_pair(host(5, 1, 0x0A000001), host(5, 1, 0x0A000009), ice::role::controlling);
    const auto n2 = ice::make_pair(host(4, 1, 0x0A000002), host(4, 1, 0x0A000008), ice::role::controlling);
    const auto n3 = ice::make_pair(host(3, 1, 0x0A000003), host(3, 1, 0x0A000008), ice::role::controlling);
    n3->check.transaction_id[0] = 0x33;
    for (const auto& n : {n1, n2, n3}) fresh.pairs.push_back(n);
    ice::check_list::carry_over(fresh, earlier, valid, ice::pair_state::waiting);

    EXPECT_EQ(n1->state, ice::pair_state::succeeded);
    EXPECT_EQ(n1->check.transaction_id[0], 0x11);
    EXPECT_EQ(n1->check.role, ice::role::controlled);
    EXPECT_EQ(n2->state, ice::pair_state::failed);
    EXPECT_EQ(n2->check.transaction_id[0], 0x22);
    EXPECT_EQ(n3->state, ice::pair_state::waiting);
    EXPECT_EQ(n3->check.transaction_id[0], 0x33);
    EXPECT_EQ(valid.pairs[0], n1);
    EXPECT_EQ(valid.pairs[1]->generating_pair, n1);
    EXPECT_EQ(valid.pairs[2]->generating_pair, failed);  // a failed match leaves the valid list alone
    EXPECT_EQ(succeeded.use_count(), 2);                 // held by `succeeded` and the earlier list only

    // Another component never matches.
    ice::check_list other;
    const auto n4 = ice::make_pair(host(5, 2, 0x0A000001), host(5, 2, 0x0A000009), ice::role::controlling);
    other.pairs.push_back(n4);
    ice::check_list::carry_over(other, earlier, valid, ice::pair_state::frozen);
    EXPECT_EQ(n4->state, ice::pair_state::frozen);
}

TEST(IceCheckList, XmlElements) {
    EXPECT_EQ(str(ice::role_name(static_cast<ice::role>(5))), "(Invalid Value)");
    EXPECT_EQ(str(ice::pair_state_name(ice::pair_state::in_progress)), "In Progress");
    EXPECT_EQ(str(ice::check_list_state_name(static_cast<ice::check_list_state>(3))), "(Invalid Value)");

    const auto parent = pair_with(7, ice::pair_state::succeeded);
    parent->check.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    parent->nominated = true;
    zel::xml::tree e(zel::stable_array<char>::intern("CandidatePair"));
    ice::candidate_pair::to_xml(*parent, e, true);
    EXPECT_EQ(attribute(e, "Priority"), "7");
    EXPECT_EQ(attribute(e, "Nominated"), "Yes");
    EXPECT_EQ(attribute(e, "State"), "Succeeded");
    EXPECT_EQ(attribute(e, "LocalCandidateId"), std::to_string(parent->local->identity()));
    EXPECT_EQ(attribute(e, "GeneratingPairId"), "0");
    ASSERT_EQ(e.nodes.size(), 1);  // no "GeneratingPair" child without a generating pair
    EXPECT_EQ(attribute(*e.nodes[0], "Id"), "0102030405060708090A0B0C");
    EXPECT_EQ(attribute(*e.nodes[0], "Role"), "Controlling");

    const auto child = pair_with(3);
    child->generating_pair = parent;
    child->check.magic_cookie = {0, 0, 0, 1};
    zel::xml::tree c(zel::stable_array<char>::intern("CandidatePair"));
    ice::candidate_pair::to_xml(*child, c, true);
    EXPECT_EQ(attribute(c, "GeneratingPairId"), std::to_string(parent->identity()));
    ASSERT_EQ(c.nodes.size(), 2);
    EXPECT_EQ(attribute(*c.nodes[0], "Id"), "00000001000000000000000000000000");
    EXPECT_EQ(str(c.nodes[1]->name.view()), "GeneratingPair");
    EXPECT_EQ(attribute(*c.nodes[1], "Id"), std::to_string(parent->identity()));

    ice::check_list list;
    list.pairs.push_back(parent);
    list.pairs.push_back(child);
    list.state = ice::check_list_state::completed;
    const std::string text = str(ice::check_list::to_string(list, ""));
    EXPECT_EQ(text.substr(0, 45), "<CheckList State=\"Completed\" PairCount=\"2\"><C");
    EXPECT_EQ(text.find("GeneratingPair>"), std::string::npos);

    ice::valid_list valid;
    valid.pairs.push_back(parent);
    valid.pairs.push_back(child);
    zel::xml::tree v(zel::stable_array<char>::intern("ValidList"));
    ice::valid_list::to_xml(valid, v);
    EXPECT_EQ(attribute(v, "PairCount"), "2");
    ASSERT_EQ(v.nodes.size(), 2);
    EXPECT_EQ(v.nodes[0]->attributes.size(), 1);  // only its Id: it is listed in the check list
    EXPECT_EQ(attribute(*v.nodes[0], "Id"), std::to_string(parent->identity()));
    EXPECT_EQ(attribute(*v.nodes[1], "GeneratingPairId"), std::to_string(parent->identity()));
    EXPECT_EQ(v.nodes[1]->nodes.size(), 1);  // the Check, no GeneratingPair
}

}  // namespace
