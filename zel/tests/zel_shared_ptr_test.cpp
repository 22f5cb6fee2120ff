#include "zel_shared_ptr.h"

#include <gtest/gtest.h>

#include "support/allocation_watch.h"

#include <atomic>
#include <thread>

namespace {

struct tracked {
    explicit tracked(std::atomic<int>* deaths) : deaths_(deaths) {}
    ~tracked() { ++*deaths_; }
    std::atomic<int>* deaths_;
};

// A base without a virtual destructor: the control block still deletes the whole object.
struct plain_base {
    int base_value = 1;
};
struct derived : plain_base {
    explicit derived(std::atomic<int>* deaths) : deaths_(deaths) {}
    ~derived() { ++*deaths_; }
    std::atomic<int>* deaths_;
};

TEST(SharedPtr, CopiesCountAndTheLastReleaseDisposes) {
    std::atomic<int> deaths = 0;
    for (bool in_place : {true, false}) {
        const int deaths_before = deaths;
        zel::shared_ptr<tracked> a =
            in_place ? zel::make_shared<tracked>(&deaths) : zel::shared_ptr<tracked>(new tracked(&deaths));
        EXPECT_EQ(a.use_count(), 1);
        zel::shared_ptr<tracked> b = a;
        EXPECT_EQ(a.use_count(), 2);
        zel::shared_ptr<tracked> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(c.use_count(), 2);
        a.reset();
        EXPECT_EQ(deaths, deaths_before);
        c = nullptr;
        EXPECT_EQ(deaths, deaths_before + 1);
    }
    EXPECT_EQ(deaths, 2);
    zel::shared_ptr<tracked> empty;
    EXPECT_EQ(empty.use_count(), 0);
    EXPECT_TRUE(empty == nullptr);
}

TEST(SharedPtr, BaseReferenceSharesTheControlBlockOfTheWholeObject) {
    std::atomic<int> deaths = 0;
    {
        zel::shared_ptr<plain_base> base;
        {
            zel::shared_ptr<derived> d(new derived(&deaths));
            base = d;
            EXPECT_EQ(d.use_count(), 2);
            zel::shared_ptr<derived> back = zel::static_pointer_cast<derived>(base);
            EXPECT_EQ(back.get(), d.get());
            EXPECT_EQ(d.use_count(), 3);
            zel::shared_ptr<int> part(d, &d->base_value);
            EXPECT_EQ(*part, 1);
            EXPECT_EQ(d.use_count(), 4);
        }
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(WeakPtr, LocksOnlyWhileTheObjectLives) {
    std::atomic<int> deaths = 0;
    zel::weak_ptr<tracked> weak;
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(weak.lock());
    {
        auto strong = zel::make_shared<tracked>(&deaths);
        weak = strong;
        zel::weak_ptr<tracked> copy = weak;
        EXPECT_FALSE(copy.expired());
        auto locked = copy.lock();
        EXPECT_EQ(locked.get(), strong.get());
        EXPECT_EQ(strong.use_count(), 2);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(weak.lock());
}

TEST(SharedPtr, ReleasedOnTwoThreadsAtOnceDisposesOnce) {
    std::atomic<int> deaths = 0;
    constexpr int rounds = 300;
    for (int i = 0; i < rounds; ++i) {
        auto a = zel::make_shared<tracked>(&deaths);
        auto b = a;
        zel::weak_ptr<tracked> w = a;
        std::atomic<int> ready = 0;
        auto release = [&ready](zel::shared_ptr<tracked>& p) {
            ++ready;
            while (ready.load() < 2) {
            }
            p.reset();
        };
        std::thread t1(release, std::ref(a));
        std::thread t2([&] {
            ++ready;
            while (ready.load() < 2) {
            }
            auto locked = w.lock();  // either the live object or nothing
            if (locked) {
                EXPECT_EQ(locked->deaths_, &deaths);
            }
            locked.reset();
            b.reset();
        });
        t1.join();
        t2.join();
        EXPECT_TRUE(w.expired());
    }
    EXPECT_EQ(deaths, rounds);
}

struct node : zel::enable_shared_from_this<node> {
    int value = 5;
};

TEST(EnableSharedFromThis, GivesReferencesToTheOwningBlock) {
    for (bool in_place : {true, false}) {
        zel::shared_ptr<node> owner = in_place ? zel::make_shared<node>() : zel::shared_ptr<node>(new node);
        zel::shared_ptr<node> self = owner->shared_from_this();
        EXPECT_EQ(self.get(), owner.get());
        EXPECT_EQ(owner.use_count(), 2);
        zel::weak_ptr<node> weak = owner->weak_from_this();
        self.reset();
        owner.reset();
        EXPECT_TRUE(weak.expired());
    }
    node unowned;
    EXPECT_FALSE(unowned.shared_from_this());
}

TEST(MakeShared, ABlockThatCannotBeAllocatedRaisesOutOfMemoryAndMakesNothing) {
    int constructed = 0;
    struct counted {
        explicit counted(int* n) { ++*n; }
    };
    zel::test::allocation_failure failing;
    EXPECT_THROW(zel::make_shared<counted>(&constructed), zel::out_of_memory_exception);
    EXPECT_EQ(constructed, 0);
}

}  // namespace
