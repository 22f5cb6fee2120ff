#pragma once
// The pair side of the ICE data model (RFC 8445): candidate pairs, the check list of a media stream and the
// valid list, with the operations the connectivity checks run on them and their XML debug elements. Sending
// checks, timers and the conclusion of ICE belong to the caller. Same thread rule as the candidates.

#include <array>
#include <cstdint>

#include "zel_net_ice.h"

namespace zel::network::ice {

enum class role : int32_t { controlling = 0, controlled = 1 };
enum class pair_state : int32_t { frozen = 0, waiting = 1, in_progress = 2, succeeded = 3, failed = 4 };
enum class check_list_state : int32_t { running = 0, completed = 1, failed = 2 };

// Display names; "(Invalid Value)" for other values.
array_const_ref<char> role_name(role r) noexcept;
array_const_ref<char> pair_state_name(pair_state s) noexcept;
array_const_ref<char> check_list_state_name(check_list_state s) noexcept;

// The STUN transaction of a pair's connectivity check and the role it was sent in.
struct check_id {
    std::array<unsigned char, 4> magic_cookie = {0x21, 0x12, 0xA4, 0x42};
    std::array<unsigned char, 12> transaction_id = {};
    ice::role role = ice::role::controlling;
};

struct candidate_pair : shared_record {
    shared<candidate> local;
    shared<candidate> remote;
    uint64_t priority = 0;
    string foundation;  // local foundation followed by remote foundation
    bool nominated = false;
    pair_state state = pair_state::frozen;
    check_id check;
    shared<candidate_pair> generating_pair;  // the pair whose check produced this one, if any

    uint64_t identity() const noexcept { return reinterpret_cast<uintptr_t>(this); }

    // Attributes "Id", "Priority", "Foundation", "Nominated", "State", "LocalCandidateId", "RemoteCandidateId",
    // "GeneratingPairId" (0 without one), a child "Check" ("Id", "Role") and, with the flag and a generating
    // pair, a child "GeneratingPair" holding that pair's element.
    static void to_xml(const candidate_pair& p, xml::tree& element, bool with_generating_pair);
    // The text of an element "CandidatePair" without the generating pair, in the writer layout named.
    static string to_string(const candidate_pair& p, array_const_ref<char> layout);
};

using pairs = array<shared<candidate_pair>>;

// 2^32 x min(G, D) + 2 x max(G, D) + (G > D), G the controlling side's candidate priority.
uint64_t pair_priority(uint32_t controlling, uint32_t controlled) noexcept;

// A frozen, not nominated pair with its priority for the role and the joined foundations; its check has the
// standard cookie, a zero transaction id and the role controlling.
shared<candidate_pair> make_pair(const shared<candidate>& local, const shared<candidate>& remote, role r);

// -1 when a goes before b (higher priority first), 1 when after, 0 for equal priorities.
int pair_priority_order(const shared<candidate_pair>& a, const shared<candidate_pair>& b) noexcept;
// In-place heap sort by the order function; pairs the function calls equal end in no defined order.
void sort_pairs(pairs& list, int (*order)(const shared<candidate_pair>&, const shared<candidate_pair>&));

struct valid_list;

struct check_list {
    ice::pairs pairs;  // by descending priority
    check_list_state state = check_list_state::running;

    static void recompute_priorities(check_list& list, role r);
    // The first component-1 pair of each foundation becomes waiting.
    static void set_initial_states(check_list& list);
    static void unfreeze_foundation(check_list& list, array_const_ref<char> foundation);
    static bool all_finished(const check_list& list) noexcept;
    static bool all_frozen(const check_list& list) noexcept;
    static bool has_waiting(const check_list& list) noexcept;
    static bool has_component(const check_list& list, int32_t component) noexcept;
    // Gives every new pair `state`, then the state and check of the last earlier pair with the same local
    // component, local address and remote address; a succeeded one takes the earlier pair's place in the valid
    // list, also as generating pair.
    static void carry_over(check_list& fresh, const check_list& earlier, valid_list& valid, pair_state state);

    // Attributes "State", "PairCount", then a child "CandidatePair" per pair.
    static void to_xml(const check_list& list, xml::tree& element);
    static string to_string(const check_list& list, array_const_ref<char> layout);
};

// Pairs every local with every remote candidate of the same component and address family, sorts them, puts the
// base in place of a server-reflexive local candidate, keeps the first of the pairs with the same local and
// remote records, keeps at most `limit` pairs of the highest priority and draws a transaction id for each.
check_list form_check_list(const candidates& local, const candidates& remote, role r, int32_t limit);

struct valid_list {
    ice::pairs pairs;  // by descending priority

    // Before the first pair of strictly lower priority; returns the index.
    static int32_t insert(valid_list& list, const shared<candidate_pair>& pair);
    // Attribute "PairCount", then a child "ValidPair" per pair: the whole element for a pair with a generating
    // pair, only its "Id" otherwise.
    static void to_xml(const valid_list& list, xml::tree& element);
};

// The first (last) nominated pair whose local candidate has the component; null when none.
shared<candidate_pair> find_nominated_first(const pairs& list, int32_t component);
shared<candidate_pair> find_nominated_last(const pairs& list, int32_t component);

}  // namespace zel::network::ice
