#include "zel_callback.h"

#include <gtest/gtest.h>

#include "support/allocation_watch.h"
#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_exception.h"

namespace {

struct counter {
    int total = 0;
    int add(int n) { return total += n; }
    int get() const { return total; }
};

TEST(Callback, EmptyCallbacksStayEmptyAndInvokingOneIsAnError) {
    zel::callback<int(int)> empty;
    EXPECT_FALSE(empty);
    zel::callback<int(int)> copy(empty);
    zel::callback<int(int)> moved(std::move(empty));
    EXPECT_FALSE(copy);
    EXPECT_FALSE(moved);
    try {
        copy(1);
        FAIL() << "nothing thrown";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Empty callback invoked");
    }
    zel::one_shot_callback<void()> once;
    EXPECT_THROW(once(), zel::general_exception);
}

TEST(Callback, SmallCallablesLiveInsideWithoutAllocating) {
    const long before = zel::test::allocations_on_this_thread();
    int64_t a = 1, b = 2, c = 3;
    int64_t* out = &a;
    zel::callback<int64_t()> f([a, b, c, out] { return a + b + c + *out; });  // 32 bytes of captures
    zel::callback<int64_t()> g(f);
    zel::callback<int64_t()> h(std::move(f));
    g = h;
    counter n;
    zel::callback<int(int)> m(&n, &counter::add);
    zel::callback<int(int)> m2 = m;
    EXPECT_EQ(zel::test::allocations_on_this_thread(), before);
    EXPECT_FALSE(f);
    EXPECT_EQ(g(), 7);
    EXPECT_EQ(h(), 7);
    EXPECT_EQ(m2(4), 4);
}

TEST(Callback, LargeCallablesGoToTheHeapAndBehaveTheSame) {
    struct big {
        int64_t values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    } data;
    const long before = zel::test::allocations_on_this_thread();
    zel::callback<int64_t(int64_t)> f([data](int64_t k) { return data.values[7] * k; });
    EXPECT_GT(zel::test::allocations_on_this_thread(), before);
    zel::callback<int64_t(int64_t)> copy = f;
    zel::callback<int64_t(int64_t)> moved = std::move(f);
    EXPECT_FALSE(f);
    EXPECT_EQ(copy(2), 16);
    EXPECT_EQ(moved(3), 24);
    copy = moved;
    EXPECT_EQ(copy(1), 8);
}

TEST(Callback, CopyingACapturedSharedPointerTakesOneReference) {
    auto shared = zel::make_shared<int>(41);
    zel::callback<int()> f([shared] { return *shared + 1; });
    EXPECT_EQ(shared.use_count(), 2);
    {
        zel::callback<int()> copy = f;
        EXPECT_EQ(shared.use_count(), 3);
        EXPECT_EQ(copy(), 42);
    }
    EXPECT_EQ(shared.use_count(), 2);
    zel::callback<int()> moved = std::move(f);
    EXPECT_EQ(shared.use_count(), 2);
    moved.reset();
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(Callback, MovedMemberCallbackCallsTheSameObject) {
    counter n;
    zel::callback<int(int)> source(&n, &counter::add);
    zel::callback<int(int)> target = std::move(source);
    EXPECT_FALSE(source);
    EXPECT_EQ(target(5), 5);
    EXPECT_EQ(target(2), 7);
    EXPECT_EQ(n.total, 7);
    const counter& view = n;
    zel::callback<int()> getter(&view, &counter::get);
    EXPECT_EQ(getter(), 7);
}

TEST(Callback, ArgumentsResultsAndReassignment) {
    zel::callback<void(int&)> bump = [](int& x) { x += 10; };
    int value = 1;
    bump(value);
    EXPECT_EQ(value, 11);
    zel::callback<void(int&)> discard_result = [](int& x) { return x *= 2; };
    discard_result(value);
    EXPECT_EQ(value, 22);
    zel::callback<zel::string(zel::array_const_ref<char>)> echo = [](zel::array_const_ref<char> t) {
        return zel::string(t);
    };
    EXPECT_EQ(echo("hi"), "hi");
    int state = 0;
    zel::callback<int()> next = [state]() mutable { return ++state; };
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 2);
    next = [] { return 100; };
    EXPECT_EQ(next(), 100);
    next = nullptr;
    EXPECT_FALSE(next);
}

TEST(Callback, ArraysOfCallbacksRelocate) {
    zel::array<zel::callback<int()>> list;
    for (int i = 0; i < 20; ++i) list.push_back([i] { return i; });
    list.insert(0, zel::callback<int()>([] { return -1; }));
    int sum = 0;
    for (const auto& f : list) sum += f();
    EXPECT_EQ(sum, 190 - 1);
}

TEST(OneShotCallback, HoldsMoveOnlyCallablesAndPassesThemOn) {
    int deaths = 0;
    struct tracked {
        int* deaths;
        ~tracked() { ++*deaths; }
    };
    {
        zel::auto_ptr<tracked> owned(new tracked{&deaths});
        zel::one_shot_callback<int(int)> once([p = std::move(owned)](int k) { return k * 2; });
        zel::one_shot_callback<int(int)> passed = std::move(once);
        EXPECT_FALSE(once);
        EXPECT_EQ(passed(21), 42);
        EXPECT_EQ(deaths, 0);
    }
    EXPECT_EQ(deaths, 1);
    {
        zel::one_shot_callback<void()> unused([p = zel::auto_ptr<tracked>(new tracked{&deaths})] {});
    }
    EXPECT_EQ(deaths, 2);
}

TEST(OneShotCallback, FromACopyableCallback) {
    counter n;
    zel::callback<int(int)> shared(&n, &counter::add);
    zel::one_shot_callback<int(int)> once(shared);
    zel::one_shot_callback<int(int)> moved = std::move(once);
    EXPECT_EQ(moved(3), 3);
    EXPECT_EQ(shared(4), 7);
    zel::one_shot_callback<int(int)> from_empty{zel::callback<int(int)>()};
    EXPECT_FALSE(from_empty);
}

}  // namespace
