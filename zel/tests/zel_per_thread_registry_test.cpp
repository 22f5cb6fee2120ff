#include "zel_per_thread_registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "zel_thread.h"

namespace {

using zel::per_thread_registry;

int a_object, b_object, c_object;

TEST(PerThreadRegistry, AcquiresShareOneRegistryUntilTheLastRelease) {
    per_thread_registry::holder first, second;
    per_thread_registry::acquire(first);
    per_thread_registry::acquire(second);
    ASSERT_NE(first.get(), nullptr);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.get()->references(), 2);
    EXPECT_EQ(zel::thread::registry_slot::get(), first.get());
    per_thread_registry::set(first, "name", &a_object);
    per_thread_registry::release(first);
    EXPECT_EQ(per_thread_registry::find(second, "name"), &a_object);
    per_thread_registry::release(second);
    EXPECT_EQ(zel::thread::registry_slot::get(), nullptr);
    per_thread_registry::holder third;
    per_thread_registry::acquire(third);
    EXPECT_EQ(per_thread_registry::find(third, "name"), nullptr);  // a fresh, empty registry
    EXPECT_EQ(third.get()->references(), 1);
}

TEST(PerThreadRegistry, ThreadsHaveSeparateRegistries) {
    per_thread_registry::holder mine;
    per_thread_registry::acquire(mine);
    per_thread_registry::set(mine, "x", &a_object);
    const per_thread_registry* theirs = nullptr;
    void* found = &b_object;
    std::thread([&] {
        per_thread_registry::holder h;
        per_thread_registry::acquire(h);
        theirs = h.get();
        found = per_thread_registry::find(h, "x");
    }).join();
    EXPECT_NE(theirs, mine.get());
    EXPECT_EQ(found, nullptr);
}

TEST(PerThreadRegistry, SetReplacesRemovesAndKeepsByteOrder) {
    per_thread_registry::holder h;
    per_thread_registry::acquire(h);
    // Names inserted out of order; "ab" < "abc" < "b", and bytes compare unsigned.
    const char* names[] = {"b", "abc", "\xff", "ab", "", "a"};
    int objects[6];
    for (int k = 0; k < 6; ++k) per_thread_registry::set(h, names[k], &objects[k]);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(per_thread_registry::find(h, names[k]), &objects[k]) << names[k];
    EXPECT_EQ(per_thread_registry::find(h, "abcd"), nullptr);
    EXPECT_EQ(per_thread_registry::find(h, "aa"), nullptr);

    per_thread_registry::set(h, "abc", &c_object);
    EXPECT_EQ(per_thread_registry::find(h, "abc"), &c_object);
    per_thread_registry::set(h, "abc", nullptr);
    EXPECT_EQ(per_thread_registry::find(h, "abc"), nullptr);
    EXPECT_EQ(per_thread_registry::find(h, "ab"), &objects[3]);
    EXPECT_EQ(per_thread_registry::find(h, "b"), &objects[0]);
    per_thread_registry::set(h, "missing", nullptr);  // not an error
    EXPECT_EQ(per_thread_registry::find(h, "missing"), nullptr);
}

TEST(PerThreadRegistry, ManyNamesStaySortedThroughGrowth) {
    per_thread_registry::holder h;
    per_thread_registry::acquire(h);
    static char objects[200];
    for (int k = 199; k >= 0; --k) {
        const zel::string name(std::to_string(k * 7919 % 200).c_str());
        per_thread_registry::set(h, name, &objects[k * 7919 % 200]);
    }
    for (int k = 0; k < 200; ++k)
        EXPECT_EQ(per_thread_registry::find(h, zel::string(std::to_string(k).c_str())), &objects[k]);
}

}  // namespace
