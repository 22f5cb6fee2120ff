#include "zel_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/zel_test_loop.h"

namespace {

using zel::test::fake_clock;
using zel::test::journal;
using zel::test::make_note;

class MessageSource : public zel::test::loop_test {};

// A dispatcher that records what reaches its slots and runs its immediate queue on demand.
class recording_dispatcher : public zel::message::dispatcher {
public:
    struct posted {
        zel::auto_ptr<zel::message> msg;
        std::int32_t delay, mode;
        const void* target;
        const void* cookie;
        zel::message_id id;
    };
    std::vector<posted> queue;
    std::vector<std::string> calls;
    zel::message_id next = 1;

    using zel::message::dispatcher::post;

    zel::message_id post(zel::auto_ptr<zel::message> m, std::int32_t delay_ms, std::int32_t mode, const void* target,
                         const void* cookie) override {
        queue.push_back({std::move(m), delay_ms, mode, target, cookie, next});
        return next++;
    }
    std::int32_t cancel(zel::message_id id) noexcept override {
        return remove([id](const posted& p) { return p.id == id; });
    }
    void cancel_target(const void* target) noexcept override {
        calls.push_back("cancel_target");
        if (target) remove([target](const posted& p) { return p.target == target; });
    }
    void cancel_cookie(const void* cookie) noexcept override {
        if (cookie) remove([cookie](const posted& p) { return p.cookie == cookie; });
    }
    void cancel_target_cookie(const void* target, const void* cookie) noexcept override {
        if (target && cookie) remove([&](const posted& p) { return p.target == target && p.cookie == cookie; });
    }
    zel::shared_ptr<multi_thread_context> get_multi_thread_context() override { return {}; }

    void run_all() {
        while (!queue.empty()) {
            posted p = std::move(queue.front());
            queue.erase(queue.begin());
            p.msg->handle();
        }
    }

private:
    template <class Pred>
    std::int32_t remove(Pred pred) {
        std::int32_t n = 0;
        for (auto it = queue.begin(); it != queue.end();) {
            if (pred(*it)) {
                it = queue.erase(it);
                ++n;
            } else {
                ++it;
            }
        }
        return n;
    }
};

TEST_F(MessageSource, PostsRouteToTheMainLoopWithTheSourceAsTargetAndTheirModes) {
    {
        zel::message::source s;
        s.post(make_note(j, "now"))
            .post_with_cookie(make_note(j, "cookie"), &j)
            .post_delayed(make_note(j, "10ms"), 10)
            .post_delayed_us(make_note(j, "999us"), 999)  // a 0 ms one-shot timer
            .post_delayed_mode2(make_note(j, "every 20ms"), 20)
            .post_delayed_mode2_us(make_note(j, "every 30ms"), 30999);
        pump();
        EXPECT_EQ(j, (journal{"run now", "del now", "run cookie", "del cookie", "run 999us", "del 999us"}));
        j.clear();
        fake_clock::advance_ms(30);
        pump();
        EXPECT_EQ(j, (journal{"run 10ms", "del 10ms", "run every 20ms", "run every 30ms"}));
        j.clear();
    }
    // Destroying the source cancels both repeating timers, the newest first.
    EXPECT_EQ(j, (journal{"del every 30ms", "del every 20ms"}));
}

TEST_F(MessageSource, DestroyingASourceDeletesItsQueuedMessagesUnrun) {
    struct owner {
        zel::message::source source;
    };
    auto o = std::make_unique<owner>();
    o->source.post(make_note(j, "1")).post(make_note(j, "2")).post(make_note(j, "3"));
    o->source.post_delayed_mode2(make_note(j, "r"), 10);
    zel::message::source other;
    other.post(make_note(j, "other"));
    o.reset();  // the object dies while its messages are queued: newest first, immediate before timed
    EXPECT_EQ(j, (journal{"del 3", "del 2", "del 1", "del r"}));
    j.clear();
    fake_clock::advance_ms(100);
    pump();
    EXPECT_EQ(j, (journal{"run other", "del other"}));
}

TEST_F(MessageSource, CopiesAreSeparateIdentities) {
    zel::message::source a;
    a.post(make_note(j, "a"));
    {
        zel::message::source b(a);
        b.post(make_note(j, "b"));
    }
    EXPECT_EQ(j, (journal{"del b"}));
    a.cancel_all();
    EXPECT_EQ(j, (journal{"del b", "del a"}));
}

TEST_F(MessageSource, MicrosecondDelaysTruncateTowardZero) {
    const struct {
        std::int64_t us;
        std::int32_t ms;
    } rows[] = {{999, 0}, {1000, 1}, {-1999, -1}, {int64_t{0x100000000} * 1000 + 5000, 5}};
    for (const auto& r : rows) EXPECT_EQ(zel::delay_ms_from_us(r.us), r.ms) << r.us;
}

TEST_F(MessageSource, SourceWithDispatcherUsesItsSlots) {
    auto d = zel::make_shared<recording_dispatcher>();
    {
        zel::message::source s(d);
        s.post(make_note(j, "a"), zel::location("here.cpp", 1));
        s.post_delayed_us(make_note(j, "b"), 2500);
        s.post_delayed_mode2(make_note(j, "c"), 7);
        s.post_with_cookie(make_note(j, "d"), &j);
        ASSERT_EQ(d->queue.size(), 4u);
        EXPECT_STREQ(d->queue[0].msg->location.file, "here.cpp");
        EXPECT_EQ(d->queue[0].target, &s);
        EXPECT_EQ(d->queue[1].delay, 2);
        EXPECT_EQ(d->queue[1].mode, 1);
        EXPECT_EQ(d->queue[2].delay, 7);
        EXPECT_EQ(d->queue[2].mode, 2);
        EXPECT_EQ(d->queue[3].cookie, &j);
        EXPECT_EQ(d->queue[3].mode, 0);
    }
    EXPECT_EQ(d->calls, (std::vector<std::string>{"cancel_target"}));
    EXPECT_TRUE(d->queue.empty());
    EXPECT_EQ(j.size(), 4u);
}

TEST_F(MessageSource, DispatcherCancelsByCookieAndByTargetAndCookieOnlyWithBothSet) {
    recording_dispatcher d;
    int t = 0, c = 0;
    d.post(make_note(j, "1"), &t, &c);
    d.post(make_note(j, "2"), &t, nullptr);
    d.cancel_target_cookie(&t, nullptr);
    d.cancel_cookie(nullptr);
    EXPECT_TRUE(j.empty());
    d.cancel_target_cookie(&t, &c);
    EXPECT_EQ(j, (journal{"del 1"}));
}

TEST_F(MessageSource, DefaultBackgroundWorkRunsWorkThenCompletionOnTheDispatcherThread) {
    recording_dispatcher d;
    d.post_background_work(make_note(j, "work"), make_note(j, "done"));
    ASSERT_EQ(d.queue.size(), 2u);
    for (auto& p : d.queue) {
        EXPECT_EQ(p.mode, 0);
        EXPECT_EQ(p.target, nullptr);
        EXPECT_NE(std::string(p.msg->location.file), "");
    }
    d.run_all();
    EXPECT_EQ(j, (journal{"run work", "del work", "run done", "del done"}));
}

class MessageHolder : public zel::test::loop_test {};

TEST_F(MessageHolder, PostsItsMessageOnceUntilSetAgain) {
    zel::message::holder h;
    h.set(make_note(j, "1"));
    h.post();
    h.post();  // nothing held any more
    pump();
    EXPECT_EQ(j, (journal{"run 1", "del 1"}));
    h.set(make_note(j, "2"));
    h.set(make_note(j, "3"));  // replaces and deletes the held one
    EXPECT_EQ(j.back(), "del 2");
    h.post_delayed_ms(10);
    h.post_delayed_us(10000);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(j, (journal{"run 1", "del 1", "del 2", "run 3", "del 3"}));
}

TEST_F(MessageHolder, ResetCancelsThePostedMessageAndDropsTheHeldOne) {
    zel::message::holder h;
    h.set(make_note(j, "posted"));
    h.post();
    h.set(make_note(j, "held"));
    h.reset();
    EXPECT_EQ(j, (journal{"del posted", "del held"}));
    pump();
    EXPECT_EQ(j.size(), 2u);
    h.set(make_note(j, "again"));  // still usable
    h.post();
    pump();
    EXPECT_EQ(j.back(), "del again");
}

TEST_F(MessageHolder, DestructionDeletesTheHeldMessageThenCancelsTheQueuedOne) {
    {
        zel::message::holder h;
        h.set(make_note(j, "queued"));
        h.post_delayed_ms(5);
        h.set(make_note(j, "held"));
    }
    EXPECT_EQ(j, (journal{"del held", "del queued"}));
}

TEST_F(MessageHolder, SetFillsTheLocationOnlyWhenEmpty) {
    zel::location seen;
    zel::message::holder h;
    zel::message* m = nullptr;
    auto msg = zel::test::make_call([&] { seen = m->location; });
    m = msg.get();
    h.set(std::move(msg), zel::location("setter.cpp", 5));
    h.post(zel::location("poster.cpp", 6));
    pump();
    EXPECT_STREQ(seen.file, "setter.cpp");
    EXPECT_EQ(seen.line, 5);
}

}  // namespace

namespace {

TEST(MessageFactories, FromCallbackRunsOnceAndFunMessagePassesItsStoredArguments) {
    int calls = 0;
    zel::message::from_callback once([&] { ++calls; });
    once.handle();
    once.handle();
    EXPECT_EQ(calls, 1);

    std::string seen;
    auto m = zel::make_fun_message<std::string, int>(
        zel::callback<void(std::string&, int&)>([&](std::string& s, int& n) { seen = s + std::to_string(n); }),
        std::string("answer "), 42);
    m->handle();
    EXPECT_EQ(seen, "answer 42");
    auto tick = zel::make_fun_message(zel::callback<void()>([&] { ++calls; }));
    tick->handle();
    tick->handle();
    EXPECT_EQ(calls, 3);
}

}  // namespace
