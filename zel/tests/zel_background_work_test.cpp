#include "zel_background_work.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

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

TEST(BackgroundWork, AnEmptyHandleHasNoResult) {
    const zel::background_work_handle<int> h;
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(h.result().has_value());
}

}  // namespace
