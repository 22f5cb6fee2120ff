#include "zel_background_work.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// Both sides of a work that writes its result when the test lets it and says when it has.
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool written = false;
};

class gated_work final : public zel::message {
public:
    gated_work(zel::shared_ptr<zel::background_work_context<int>> context, gate& g)
        : context_(std::move(context)), gate_(g) {}
    void handle() override {
        std::unique_lock<std::mutex> held(gate_.lock);
        gate_.changed.wait(held, [&] { return gate_.open; });
        {
            const std::lock_guard<std::mutex> guard(context_->lock);
            context_->result = 42;
        }
        gate_.written = true;
        gate_.changed.notify_all();
    }

private:
    zel::shared_ptr<zel::background_work_context<int>> context_;
    gate& gate_;
};

TEST(BackgroundWork, TheResultShowsOnlyOnceTheCompletionArrived) {
    zel::message_loop::instance loop;
    gate g;
    auto h = zel::background_work_handle<int>::launch([&](zel::shared_ptr<zel::background_work_context<int>> c) {
        return zel::auto_ptr<zel::message>(new gated_work(std::move(c), g));
    });
    EXPECT_FALSE(h.result().has_value());
    {
        std::unique_lock<std::mutex> held(g.lock);
        g.open = true;
        g.changed.notify_all();
        g.changed.wait(held, [&] { return g.written; });
    }
    // Written on the pool thread, but the completion has not been handled on this one yet.
    EXPECT_FALSE(h.done());
    EXPECT_FALSE(h.result().has_value());
    ASSERT_TRUE(zel::message_loop::run_until([&] { return h.done(); }, 20000));
    ASSERT_TRUE(h.result().has_value());
    EXPECT_EQ(*h.result(), 42);
}

// A dispatcher whose immediate queue the test runs; background work goes through the default operation, which
// queues the work and then its completion here.
class queue_dispatcher final : public zel::message::dispatcher {
public:
    std::vector<std::pair<zel::auto_ptr<zel::message>, const void*>> queue;

    using zel::message::dispatcher::post;
    zel::message_id post(zel::auto_ptr<zel::message> m, std::int32_t, std::int32_t, const void* target,
                         const void*) override {
        queue.emplace_back(std::move(m), target);
        return static_cast<zel::message_id>(queue.size());
    }
    std::int32_t cancel(zel::message_id) noexcept override { return 0; }
    void cancel_target(const void* target) noexcept override {
        std::erase_if(queue, [target](const auto& p) { return target != nullptr && p.second == target; });
    }
    void cancel_cookie(const void*) noexcept override {}
    void cancel_target_cookie(const void*, const void*) noexcept override {}
    zel::shared_ptr<multi_thread_context> get_multi_thread_context() override { return {}; }

    void run_all() {
        while (!queue.empty()) {
            auto m = std::move(queue.front().first);
            queue.erase(queue.begin());
            m->handle();
        }
    }
};

TEST(BackgroundWork, ADispatcherRunsTheWorkAndAnnouncesTheCompletionOnItsOwnQueue) {
    zel::message_loop::instance loop;
    auto d = zel::make_shared<queue_dispatcher>();
    int announced = 0;
    auto h = zel::background_work_handle<int>::launch(
        [](zel::shared_ptr<zel::background_work_context<int>> c) {
            return zel::auto_ptr<zel::message>(new zel::message::from_callback([c] { c->result = 7; }));
        },
        d);
    h.set_notification(zel::auto_ptr<zel::message>(new zel::message::from_callback([&] { ++announced; })));
    ASSERT_EQ(d->queue.size(), 2u);  // the work, then its completion
    while (zel::message_loop::run_slice()) {
    }
    EXPECT_FALSE(h.done());
    d->run_all();
    EXPECT_TRUE(h.done());
    EXPECT_EQ(announced, 1);
    ASSERT_TRUE(h.result().has_value());
    EXPECT_EQ(*h.result(), 7);
}

TEST(BackgroundWork, AnEmptyHandleHasNoResult) {
    const zel::background_work_handle<int> h;
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(h.result().has_value());
}

}  // namespace
