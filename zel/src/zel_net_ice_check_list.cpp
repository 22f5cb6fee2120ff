#include "zel_net_ice_check_list.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "zel_net_stun.h"
#include "zel_random_fortuna.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace zel::network::ice {

namespace {

void set_attribute(xml::tree& element, array_const_ref<char> key, array_const_ref<char> value) {
    element.attributes.set_move(key, stable_array<char>::intern(value));
}

void set_priority(candidate_pair& p, role r) {
    const uint32_t local = p.local->priority;
    const uint32_t remote = p.remote->priority;
    p.priority = r == role::controlling ? pair_priority(local, remote) : pair_priority(remote, local);
}

bool same_family(const candidate& a, const candidate& b) noexcept {
    return (a.address.ipv4.value != 0) == (b.address.ipv4.value != 0);
}

struct record_pair_hash {
    size_t operator()(const std::pair<const candidate*, const candidate*>& p) const noexcept {
        return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
    }
};

}  // namespace

array_const_ref<char> role_name(role r) noexcept {
    switch (r) {
        case role::controlling:
            return "Controlling";
        case role::controlled:
            return "Controlled";
    }
    return "(Invalid Value)";
}

array_const_ref<char> pair_state_name(pair_state s) noexcept {
    switch (s) {
        case pair_state::frozen:
            return "Frozen";
        case pair_state::waiting:
            return "Waiting";
        case pair_state::in_progress:
            return "In Progress";
        case pair_state::succeeded:
            return "Succeeded";
        case pair_state::failed:
            return "Failed";
    }
    return "(Invalid Value)";
}

array_const_ref<char> check_list_state_name(check_list_state s) noexcept {
    switch (s) {
        case check_list_state::running:
            return "Running";
        case check_list_state::completed:
            return "Completed";
        case check_list_state::failed:
            return "Failed";
    }
    return "(Invalid Value)";
}

uint64_t pair_priority(uint32_t controlling, uint32_t controlled) noexcept {
    const uint64_t g = controlling;
    const uint64_t d = controlled;
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

shared<candidate_pair> make_pair(const shared<candidate>& local, const shared<candidate>& remote, role r) {
    shared<candidate_pair> p = shared<candidate_pair>::adopt(new candidate_pair());
    p->local = local;
    p->remote = remote;
    p->foundation.append(local->foundation);
    p->foundation.append(remote->foundation);
    set_priority(*p, r);
    return p;
}

int pair_priority_order(const shared<candidate_pair>& a, const shared<candidate_pair>& b) noexcept {
    if (a->priority == b->priority) return 0;
    return a->priority > b->priority ? -1 : 1;
}

void sort_pairs(pairs& list, int (*order)(const shared<candidate_pair>&, const shared<candidate_pair>&)) {
    // A max-heap of "goes last" puts the first pairs at the front once sorted.
    const auto before = [order](const shared<candidate_pair>& a, const shared<candidate_pair>& b) {
        return order(a, b) < 0;
    };
    std::make_heap(list.begin(), list.end(), before);
    std::sort_heap(list.begin(), list.end(), before);
}

check_list form_check_list(const candidates& local, const candidates& remote, role r, int32_t limit) {
    check_list list;
    for (const shared<candidate>& l : local) {
        for (const shared<candidate>& m : remote) {
            if (l->component == m->component && same_family(*l, *m)) list.pairs.push_back(make_pair(l, m, r));
        }
    }
    sort_pairs(list.pairs, pair_priority_order);
    for (shared<candidate_pair>& p : list.pairs) {
        if (p->local->type == candidate_type::server_reflexive && p->local->base) p->local = p->local->base;
    }
    // Keep the first pair of each (local, remote) record pair: one pass over a set instead of comparing each
    // pair with all before it.
    std::unordered_set<std::pair<const candidate*, const candidate*>, record_pair_hash> seen;
    seen.reserve(static_cast<size_t>(list.pairs.size()));
    int32_t kept = 0;
    for (int32_t i = 0; i < list.pairs.size(); ++i) {
        if (!seen.emplace(list.pairs[i]->local.get(), list.pairs[i]->remote.get()).second) continue;
        if (kept != i) list.pairs[kept] = std::move(list.pairs[i]);
        ++kept;
    }
    // RFC 8445 6.1.2.5: the highest-priority pairs up to the caller's limit.
    const int32_t keep = std::min(kept, std::max(limit, 0));
    list.pairs.pop_back(list.pairs.size() - keep);
    for (shared<candidate_pair>& p : list.pairs)
        random::fill_secure(array_ref<unsigned char>(p->check.transaction_id.data(), 12));
    return list;
}

void check_list::recompute_priorities(check_list& list, role r) {
    for (shared<candidate_pair>& p : list.pairs) set_priority(*p, r);
    sort_pairs(list.pairs, pair_priority_order);
}

void check_list::set_initial_states(check_list& list) {
    std::set<std::string_view> met;
    for (shared<candidate_pair>& p : list.pairs) {
        if (p->local->component != 1) continue;
        if (met.insert(std::string_view(p->foundation)).second) p->state = pair_state::waiting;
    }
}

void check_list::unfreeze_foundation(check_list& list, array_const_ref<char> foundation) {
    for (shared<candidate_pair>& p : list.pairs) {
        if (p->state == pair_state::frozen && p->foundation == foundation) p->state = pair_state::waiting;
    }
}

bool check_list::all_finished(const check_list& list) noexcept {
    return std::all_of(list.pairs.begin(), list.pairs.end(), [](const shared<candidate_pair>& p) {
        return p->state == pair_state::succeeded || p->state == pair_state::failed;
    });
}

bool check_list::all_frozen(const check_list& list) noexcept {
    return std::all_of(list.pairs.begin(), list.pairs.end(),
                       [](const shared<candidate_pair>& p) { return p->state == pair_state::frozen; });
}

bool check_list::has_waiting(const check_list& list) noexcept {
    return std::any_of(list.pairs.begin(), list.pairs.end(),
                       [](const shared<candidate_pair>& p) { return p->state == pair_state::waiting; });
}

bool check_list::has_component(const check_list& list, int32_t component) noexcept {
    for (int32_t i = list.pairs.size() - 1; i >= 0; --i)
        if (list.pairs[i]->local->component == component) return true;
    return false;
}

void check_list::carry_over(check_list& fresh, const check_list& earlier, valid_list& valid, pair_state state) {
    for (int32_t i = fresh.pairs.size() - 1; i >= 0; --i) {
        const shared<candidate_pair>& n = fresh.pairs[i];
        n->state = state;
        for (int32_t j = earlier.pairs.size() - 1; j >= 0; --j) {
            const shared<candidate_pair> o = earlier.pairs[j];
            if (o->local->component != n->local->component || !(o->local->address == n->local->address) ||
                !(o->remote->address == n->remote->address))
                continue;
            n->state = o->state;
            n->check = o->check;
            if (o->state == pair_state::succeeded) {
                for (shared<candidate_pair>& v : valid.pairs) {
                    if (v == o) v = n;
                    if (v->generating_pair == o) v->generating_pair = n;
                }
            }
            break;
        }
    }
}

int32_t valid_list::insert(valid_list& list, const shared<candidate_pair>& pair) {
    int32_t index = 0;
    while (index < list.pairs.size() && list.pairs[index]->priority >= pair->priority) ++index;
    list.pairs.insert(index, pair);
    return index;
}

shared<candidate_pair> find_nominated_first(const pairs& list, int32_t component) {
    for (const shared<candidate_pair>& p : list)
        if (p->nominated && p->local->component == component) return p;
    return {};
}

shared<candidate_pair> find_nominated_last(const pairs& list, int32_t component) {
    for (int32_t i = list.size() - 1; i >= 0; --i)
        if (list[i]->nominated && list[i]->local->component == component) return list[i];
    return {};
}

void candidate_pair::to_xml(const candidate_pair& p, xml::tree& element, bool with_generating_pair) {
    element.attributes.find_or_insert("Id").set_value_uint64(p.identity());
    element.attributes.find_or_insert("Priority").set_value_uint64(p.priority);
    set_attribute(element, "Foundation", p.foundation);
    set_attribute(element, "Nominated", p.nominated ? "Yes" : "No");
    set_attribute(element, "State", pair_state_name(p.state));
    element.attributes.find_or_insert("LocalCandidateId").set_value_uint64(p.local ? p.local->identity() : 0);
    element.attributes.find_or_insert("RemoteCandidateId").set_value_uint64(p.remote ? p.remote->identity() : 0);
    element.attributes.find_or_insert("GeneratingPairId")
        .set_value_uint64(p.generating_pair ? p.generating_pair->identity() : 0);
    xml::tree& check = element.nodes.add(stable_array<char>::intern("Check"));
    string id;
    stun::append_transaction_id_text(id, p.check.magic_cookie, p.check.transaction_id);
    set_attribute(check, "Id", id);
    set_attribute(check, "Role", role_name(p.check.role));
    if (with_generating_pair && p.generating_pair)
        to_xml(*p.generating_pair, element.nodes.add(stable_array<char>::intern("GeneratingPair")), false);
}

string candidate_pair::to_string(const candidate_pair& p, array_const_ref<char> layout) {
    xml::tree element(stable_array<char>::intern("CandidatePair"));
    to_xml(p, element, false);
    string out;
    element.format_named(out, layout);
    return out;
}

void check_list::to_xml(const check_list& list, xml::tree& element) {
    set_attribute(element, "State", check_list_state_name(list.state));
    element.attributes.find_or_insert("PairCount").set_value_int(list.pairs.size());
    for (const shared<candidate_pair>& p : list.pairs)
        candidate_pair::to_xml(*p, element.nodes.add(stable_array<char>::intern("CandidatePair")), false);
}

string check_list::to_string(const check_list& list, array_const_ref<char> layout) {
    xml::tree element(stable_array<char>::intern("CheckList"));
    to_xml(list, element);
    string out;
    element.format_named(out, layout);
    return out;
}

void valid_list::to_xml(const valid_list& list, xml::tree& element) {
    element.attributes.find_or_insert("PairCount").set_value_int(list.pairs.size());
    for (const shared<candidate_pair>& p : list.pairs) {
        xml::tree& child = element.nodes.add(stable_array<char>::intern("ValidPair"));
        if (p->generating_pair)
            candidate_pair::to_xml(*p, child, false);
        else
            child.attributes.find_or_insert("Id").set_value_uint64(p->identity());
    }
}

}  // namespace zel::network::ice
