#include "zel_msg_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct item {
    std::int64_t id = 0;
    std::unique_ptr<std::string> payload;
};

std::vector<std::int64_t> ids(zel::hidden::ring<item>& r) {
    std::vector<std::int64_t> out;
    for (std::uint32_t k = 0; k < r.size(); ++k) out.push_back(r.at(k).id);
    return out;
}

TEST(MessageRing, GrowsFrom16To32AndKeepsOrderAcrossWrap) {
    zel::hidden::ring<item> r;
    EXPECT_EQ(r.capacity(), 16u);
    // Move head and tail past the end of the slot array before growing.
    for (int k = 0; k < 10; ++k) r.push_back({k, nullptr});
    for (int k = 0; k < 10; ++k) EXPECT_EQ(r.pop_front().id, k);
    for (int k = 1; k <= 17; ++k) r.push_back({k, std::make_unique<std::string>(std::to_string(k))});
    EXPECT_EQ(r.capacity(), 32u);
    for (int k = 1; k <= 17; ++k) {
        item e = r.pop_front();
        EXPECT_EQ(e.id, k);
        EXPECT_EQ(*e.payload, std::to_string(k));
    }
    EXPECT_TRUE(r.empty());
}

TEST(MessageRing, RemoveKeepsOrderOfTheRest) {
    struct row {
        std::vector<std::int64_t> remove;
        std::vector<std::int64_t> left;
    };
    const row rows[] = {
        {{2, 4}, {1, 3, 5}}, {{1}, {2, 3, 4, 5}}, {{5}, {1, 2, 3, 4}}, {{1, 2, 3, 4, 5}, {}}, {{9}, {1, 2, 3, 4, 5}},
    };
    for (const row& c : rows) {
        zel::hidden::ring<item> r;
        for (int k = 0; k < 14; ++k) r.push_back({0, nullptr});  // start near the wrap of the slots
        for (int k = 0; k < 14; ++k) r.pop_front();
        for (int k = 1; k <= 5; ++k) r.push_back({k, nullptr});
        auto n = r.remove_if(
            [&](const item& e) { return std::find(c.remove.begin(), c.remove.end(), e.id) != c.remove.end(); });
        EXPECT_EQ(n, 5 - c.left.size());
        EXPECT_EQ(ids(r), c.left);
        r.push_back({6, nullptr});  // the tail moved back: the next entry lands right behind the rest
        EXPECT_EQ(ids(r).back(), 6);
        EXPECT_EQ(r.size(), c.left.size() + 1);
    }
}

TEST(MessageRing, RemoveFromEmptyReturnsZero) {
    zel::hidden::ring<item> r;
    EXPECT_EQ(r.remove_if([](const item&) { return true; }), 0u);
}

// A removed entry may touch the ring from its destructor (a message whose owner cancels more of its own).
struct reentrant {
    std::int64_t id = 0;
    zel::hidden::ring<reentrant>* owner = nullptr;
    reentrant() = default;
    reentrant(std::int64_t i, zel::hidden::ring<reentrant>* o) : id(i), owner(o) {}
    reentrant(reentrant&& o) noexcept : id(o.id), owner(o.owner) { o.owner = nullptr; }
    reentrant& operator=(reentrant&& o) noexcept {
        id = o.id;
        owner = o.owner;
        o.owner = nullptr;
        return *this;
    }
    ~reentrant() {
        if (owner) owner->remove_if([](const reentrant& e) { return e.id == 3; });
    }
};

TEST(MessageRing, DestructorOfRemovedEntryMayRemoveMore) {
    zel::hidden::ring<reentrant> r;
    r.push_back({1, nullptr});
    r.push_back({2, &r});
    r.push_back({3, nullptr});
    r.push_back({4, nullptr});
    EXPECT_EQ(r.remove_if([](const reentrant& e) { return e.id == 2; }), 1u);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.at(0).id, 1);
    EXPECT_EQ(r.at(1).id, 4);
}

struct timed {
    std::int64_t due = 0;
    std::int64_t id = 0;
    std::int64_t generation = 0;
    const void* target = nullptr;
    const void* cookie = nullptr;
};

TEST(TimerHeap, ExpiresByDueTimeThenId) {
    zel::hidden::timer_heap<timed> h;
    h.push({30, 1, 0});
    h.push({10, 4, 0});
    h.push({10, 2, 0});
    h.push({20, 3, 0});
    h.push({40, 5, 0});
    std::vector<std::int64_t> order;
    timed t;
    while (h.pop_expired(30, 1, t)) order.push_back(t.id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 4, 3, 1}));
    EXPECT_EQ(h.size(), 1u);
    EXPECT_EQ(h.top()->id, 5);
}

TEST(TimerHeap, EntryArmedInTheCurrentPassWaitsForTheNext) {
    zel::hidden::timer_heap<timed> h;
    h.push({0, 1, 7});
    timed t;
    EXPECT_FALSE(h.pop_expired(100, 7, t));
    EXPECT_TRUE(h.pop_expired(100, 8, t));
}

TEST(TimerHeap, RemoveKeepsHeapOrder) {
    zel::hidden::timer_heap<timed> h;
    for (int k = 1; k <= 20; ++k) h.push({(k * 7) % 11, k, 0});
    for (int k = 3; k <= 20; k += 3) EXPECT_EQ(h.remove(k), 1u);
    EXPECT_EQ(h.remove(3), 0u);
    EXPECT_EQ(h.remove(21), 0u);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    timed t;
    while (h.pop_expired(100, 1, t)) got.emplace_back(t.due, t.id);
    ASSERT_EQ(got.size(), 14u);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    for (auto& g : got) EXPECT_NE(g.second % 3, 0);
}

TEST(SlotIndex, MatchesAMapThroughCollidingInsertsAndRemovals) {
    // Keys that share their low bits, as aligned addresses and consecutive ids do, through growth and
    // removals that shift runs back.
    zel::hidden::slot_index index;
    std::map<std::uint64_t, std::uint32_t> model;
    std::mt19937_64 rng(12);
    for (int step = 0; step < 20000; ++step) {
        const std::uint64_t key = (rng() % 3000) * 64 + (step % 3 == 0 ? (std::uint64_t{1} << 32) : 0);
        if (rng() % 3 == 0) {
            index.erase(key);
            model.erase(key);
        } else {
            const auto slot = static_cast<std::uint32_t>(rng() % 1000000);
            index.set(key, slot);
            model[key] = slot;
        }
        const std::uint64_t probe = (rng() % 3000) * 64;
        const auto it = model.find(probe);
        ASSERT_EQ(index.find(probe), it == model.end() ? zel::hidden::slot_index::none : it->second) << step;
    }
    for (const auto& [key, slot] : model) EXPECT_EQ(index.find(key), slot);
}

// The heap against a plain list: pushes with many equal due times and shared targets and cookies, expiry
// passes and removals of every kind, in a random mix.
TEST(TimerHeap, MatchesAPlainListUnderRandomPushesExpiriesAndRemovals) {
    const int owners[4] = {};
    const void* targets[] = {nullptr, &owners[0], &owners[1], &owners[2]};
    const void* cookies[] = {nullptr, &owners[2], &owners[3]};
    zel::hidden::timer_heap<timed> h;
    std::vector<timed> model;
    std::mt19937 rng(29);
    std::int64_t next_id = 1, now = 0, generation = 1;
    auto removed_from_model = [&](auto pred) {
        const auto before = model.size();
        model.erase(std::remove_if(model.begin(), model.end(), pred), model.end());
        return before - model.size();
    };
    for (int step = 0; step < 30000; ++step) {
        const void* target = targets[rng() % 4];
        const void* cookie = cookies[rng() % 3];
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                const timed e{now + static_cast<std::int64_t>(rng() % 8), next_id++, generation, target, cookie};
                h.push(timed(e));
                model.push_back(e);
                break;
            }
            case 3: {
                const std::int64_t id = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(next_id));
                ASSERT_EQ(h.remove(id), removed_from_model([&](const timed& e) { return e.id == id; })) << step;
                break;
            }
            case 4:
                ASSERT_EQ(h.remove_target(target),
                          target ? removed_from_model([&](const timed& e) { return e.target == target; }) : 0u)
                    << step;
                break;
            case 5:
                ASSERT_EQ(h.remove_cookie(cookie),
                          cookie ? removed_from_model([&](const timed& e) { return e.cookie == cookie; }) : 0u)
                    << step;
                break;
            case 6:
                ASSERT_EQ(h.remove_target_cookie(target, cookie),
                          target && cookie ? removed_from_model([&](const timed& e) {
                              return e.target == target && e.cookie == cookie;
                          })
                                           : 0u)
                    << step;
                break;
            case 7: {
                now += static_cast<std::int64_t>(rng() % 4);
                ++generation;
                timed got;
                while (h.pop_expired(now, generation, got)) {
                    const auto first = std::min_element(model.begin(), model.end(), [](const timed& a, const timed& b) {
                        return std::tie(a.due, a.id) < std::tie(b.due, b.id);
                    });
                    ASSERT_NE(first, model.end());
                    ASSERT_EQ(got.id, first->id) << step;
                    ASSERT_LE(got.due, now);
                    model.erase(first);
                }
                for (const timed& e : model) ASSERT_GT(e.due, now) << step;
                break;
            }
        }
        ASSERT_EQ(h.size(), model.size()) << step;
    }
}

// An entry that notes its id in a log when it is destroyed while it still holds one.
struct logged : timed {
    std::vector<std::int64_t>* log = nullptr;
    std::function<void()> on_destroy;
    logged() = default;
    logged(std::int64_t d, std::int64_t i, const void* t, std::vector<std::int64_t>* l)
        : timed{d, i, 0, t, nullptr}, log(l) {}
    logged(logged&& o) noexcept { *this = std::move(o); }
    logged& operator=(logged&& o) noexcept {
        static_cast<timed&>(*this) = o;
        log = std::exchange(o.log, nullptr);
        on_destroy = std::exchange(o.on_destroy, nullptr);
        return *this;
    }
    ~logged() {
        if (log) log->push_back(id);
        if (on_destroy) on_destroy();
    }
};

TEST(TimerHeap, RemovalDestroysNewestFirstAndADestructorMayUseTheHeap) {
    const int a = 0, b = 0;
    std::vector<std::int64_t> log;
    zel::hidden::timer_heap<logged> h;
    for (int k = 1; k <= 8; ++k) h.push(logged(100 - k, k, k % 2 ? &a : &b, &log));
    // Entry 3 cancels entry 4 and posts entry 9 while it is destroyed.
    logged three(97, 3, &a, &log);
    three.on_destroy = [&] {
        EXPECT_EQ(h.remove(4), 1u);
        h.push(logged(0, 9, &a, &log));
    };
    EXPECT_EQ(h.remove(3), 1u);
    h.push(std::move(three));
    log.clear();
    EXPECT_EQ(h.remove_target(&a), 4u);
    EXPECT_EQ(log, (std::vector<std::int64_t>{7, 5, 3, 4, 1}));
    log.clear();
    std::vector<std::int64_t> order;
    logged got;
    while (h.pop_expired(1000, 1, got)) order.push_back(got.id);
    EXPECT_EQ(order, (std::vector<std::int64_t>{9, 8, 6, 2}));
}

TEST(TimerHeap, RemovalOfAMissingIdOrOwnerRemovesNothing) {
    const int t = 0, c = 0;
    zel::hidden::timer_heap<timed> h;
    h.push({5, 1, 0, &t, &c});
    h.push({5, 2, 0, &t, nullptr});
    EXPECT_EQ(h.remove(3), 0u);
    EXPECT_EQ(h.remove_target(nullptr), 0u);
    EXPECT_EQ(h.remove_cookie(nullptr), 0u);
    EXPECT_EQ(h.remove_target_cookie(&t, nullptr), 0u);
    EXPECT_EQ(h.remove_target_cookie(nullptr, &c), 0u);
    EXPECT_EQ(h.remove_target(&c), 0u);  // a cookie is not a target
    EXPECT_EQ(h.size(), 2u);
    EXPECT_EQ(h.remove_target_cookie(&t, &c), 1u);
    EXPECT_EQ(h.top()->id, 2);
}

}  // namespace
