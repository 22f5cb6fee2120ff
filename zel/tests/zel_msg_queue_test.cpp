#include "zel_msg_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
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

}  // namespace
