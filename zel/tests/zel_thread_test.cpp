#include "zel_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/zel_test_loop.h"
#include "zel_exception.h"
#include "zel_random_platform.h"

namespace {

using zel::test::reports;

class Thread : public ::testing::Test {
protected:
    void SetUp() override {
        zel::hidden::set_runtime_report_observer(&reports::observe);
        reports::take();
    }
    void TearDown() override { zel::hidden::set_runtime_report_observer(nullptr); }
};

struct probe : zel::thread::procedure {
    std::atomic<int>& ran_on;
    std::atomic<int>& deleted_on;
    bool throws;
    probe(std::atomic<int>& r, std::atomic<int>& d, bool t) : ran_on(r), deleted_on(d), throws(t) {}
    ~probe() override { deleted_on = zel::thread::current_id(); }
    void run() override {
        ran_on = zel::thread::current_id();
        if (throws) throw std::runtime_error("procedure failed");
    }
};

TEST_F(Thread, RunsTheProcedureAndDeletesItOnTheNewThread) {
    std::atomic<int> ran_on{0}, deleted_on{0};
    zel::thread::handle h = zel::thread::check_started(
        zel::thread::begin(zel::auto_ptr<zel::thread::procedure>(new probe(ran_on, deleted_on, false))));
    EXPECT_FALSE(h.is_null());
    zel::thread::join(h);
    EXPECT_TRUE(h.is_null());
    EXPECT_NE(ran_on, 0);
    EXPECT_NE(ran_on, zel::thread::current_id());
    EXPECT_EQ(deleted_on, ran_on);
    EXPECT_TRUE(reports::take().empty());
}

TEST_F(Thread, ThrowingProcedureEndsItsThreadWithABugReport) {
    std::atomic<int> ran_on{0}, deleted_on{0};
    zel::thread::handle h = zel::thread::begin(
        zel::auto_ptr<zel::thread::procedure>(new probe(ran_on, deleted_on, true)), zel::location("starter.cpp", 3));
    zel::thread::join(h);
    EXPECT_EQ(deleted_on, ran_on);
    const auto r = reports::take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].what, zel::hidden::runtime_report::kind::bug);
    EXPECT_STREQ(r[0].where.file, "starter.cpp");
    EXPECT_EQ(r[0].reason, "procedure failed");
}

TEST_F(Thread, CheckStartedRejectsANullHandle) {
    try {
        zel::thread::check_started(zel::thread::handle(), zel::location("caller.cpp", 11));
        FAIL();
    } catch (const zel::general_exception& e) {
        EXPECT_STREQ(e.what(), "zel::thread::try_begin failed");
        EXPECT_STREQ(e.where().file, "caller.cpp");
    }
}

TEST_F(Thread, CurrentIdIsTheKernelThreadId) { EXPECT_EQ(zel::thread::current_id(), static_cast<int>(::gettid())); }

TEST_F(Thread, SemaphoreStartingAtZeroBlocksUntilReleased) {
    zel::thread::semaphore s(0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        s.wait();
        passed = true;
    });
    // The waiter cannot pass before the release; after it, it must.
    EXPECT_FALSE(passed);
    s.release();
    waiter.join();
    EXPECT_TRUE(passed);
    zel::thread::semaphore two(2);
    two.wait();
    two.wait();
}

bool signalled(const zel::win::event& e) {
    pollfd p{e.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST_F(Thread, EventKindsAndInitialStates) {
    const struct {
        int kind, state;
        bool initially, after_wait;
    } rows[] = {
        {1, 1, false, true},   // manual reset, not signalled: set, then it stays signalled
        {0, 1, false, false},  // automatic reset: a wait consumes the signal
        {1, 0, true, true},    // state 0 is signalled from the start
        {2, 0, true, false},
    };
    for (const auto& r : rows) {
        zel::win::event e = zel::win::event::create(r.kind, r.state);
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(signalled(e), r.initially) << r.kind << r.state;
        e.set();
        e.set();
        std::thread([&] { e.wait(); }).join();
        EXPECT_EQ(signalled(e), r.after_wait) << r.kind << r.state;
    }
}

TEST_F(Thread, RegistrySlotIsPerThread) {
    auto* mine = reinterpret_cast<zel::per_thread_registry*>(0x1000);
    zel::thread::registry_slot::set(mine);
    zel::per_thread_registry* other = mine;
    std::thread([&] { other = zel::thread::registry_slot::get(); }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(zel::thread::registry_slot::get(), mine);
    zel::thread::registry_slot::set(nullptr);
}

TEST_F(Thread, PlatformSeedFillsTheWholeRange) {
    // 4096 random bytes all zero has probability 2^-32768.
    unsigned char buf[4096] = {};
    zel::random::platform_seed(buf, sizeof buf);
    int nonzero = 0;
    for (unsigned char b : buf) nonzero += b != 0;
    EXPECT_GT(nonzero, 3000);
    zel::random::platform_seed(buf, 0);
}

}  // namespace

TEST_F(Thread, GuardedValueIsUsedUnderItsLock) {
    zel::thread::guarded<std::vector<int>> values(std::size_t{0}, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&values, t] {
            for (int i = 0; i < 1000; ++i) values.lock()->push_back(t);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(values.lock()->size(), 4000u);
}
