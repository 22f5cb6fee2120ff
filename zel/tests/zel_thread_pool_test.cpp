#include "Posix/zel_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct record {
    std::mutex lock;
    std::set<int> ran, destroyed;
    std::set<std::thread::id> threads;
};

class note_job : public zel::posix::thread_pool::job {
public:
    note_job(record& r, int id, std::latch* started = nullptr, std::latch* gate = nullptr)
        : r_(r), id_(id), started_(started), gate_(gate) {}
    ~note_job() override {
        std::lock_guard<std::mutex> g(r_.lock);
        r_.destroyed.insert(id_);
    }
    void run() noexcept override {
        if (started_) started_->count_down();
        if (gate_) gate_->wait();
        std::lock_guard<std::mutex> g(r_.lock);
        r_.ran.insert(id_);
        r_.threads.insert(std::this_thread::get_id());
    }

private:
    record& r_;
    int id_;
    std::latch* started_;
    std::latch* gate_;
};

TEST(ThreadPool, RunsEveryJobOffTheCallingThread) {
    record r;
    {
        zel::posix::thread_pool pool(3);
        ASSERT_TRUE(pool.try_start());
        std::latch started(3), gate(1);
        // Three jobs that only finish together prove three threads.
        for (int k = 0; k < 3; ++k) pool.submit(std::make_unique<note_job>(r, k, &started, &gate));
        started.wait();
        gate.count_down();
        for (int k = 3; k < 50; ++k) pool.submit(std::make_unique<note_job>(r, k));
        // The destructor lets queued jobs be started only until it begins; wait for all of them first.
        for (;;) {
            std::lock_guard<std::mutex> g(r.lock);
            if (r.destroyed.size() == 50) break;
        }
    }
    EXPECT_EQ(r.ran.size(), 50u);
    EXPECT_EQ(r.threads.size(), 3u);
    EXPECT_EQ(r.threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadPool, DestructionWaitsForRunningJobAndDropsQueuedOnes) {
    record r;
    std::latch started(1), gate(1);
    auto pool = std::make_unique<zel::posix::thread_pool>(1);
    ASSERT_TRUE(pool->try_start());
    pool->submit(std::make_unique<note_job>(r, 1, &started, &gate));
    pool->submit(std::make_unique<note_job>(r, 2));
    pool->submit(std::make_unique<note_job>(r, 3));
    started.wait();
    zel::posix::thread_pool* raw = pool.get();
    std::thread destroyer([&] { pool.reset(); });
    while (!raw->stopping()) std::this_thread::yield();
    gate.count_down();
    destroyer.join();
    EXPECT_EQ(r.ran, (std::set<int>{1}));
    EXPECT_EQ(r.destroyed, (std::set<int>{1, 2, 3}));
}

TEST(ThreadPool, DestroyingAnUnstartedPoolDropsItsJobs) {
    record r;
    {
        zel::posix::thread_pool pool(2);
        pool.submit(std::make_unique<note_job>(r, 1));
    }
    EXPECT_TRUE(r.ran.empty());
    EXPECT_EQ(r.destroyed, (std::set<int>{1}));
}

}  // namespace
