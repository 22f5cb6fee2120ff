#include "zel_msg_loop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "support/zel_test_loop.h"

namespace {

using zel::test::fake_clock;
using zel::test::journal;
using zel::test::make_call;
using zel::test::make_note;
using zel::test::reports;
namespace loop = zel::message_loop;

class MessageLoop : public zel::test::loop_test {};

const int target_a = 0, target_b = 0;

TEST_F(MessageLoop, IdsStartAtOneAndGrowPerPostOfAnyMode) {
    EXPECT_EQ(loop::post(make_note(j, "a"), 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(loop::post(make_note(j, "b"), 50, 1, nullptr, nullptr), 2);
    EXPECT_EQ(loop::post(make_note(j, "c"), 50, 2, nullptr, nullptr), 3);
    EXPECT_EQ(loop::post(make_note(j, "d"), 0, 0, nullptr, nullptr), 4);
}

TEST_F(MessageLoop, ImmediateMessagesRunInPostingOrderAndAreDeletedAfterRunning) {
    journal expected;
    // 17 messages grow the queue past its first 16 slots.
    for (int k = 0; k < 17; ++k) {
        // A delay given with mode 0 is ignored.
        loop::post(make_note(j, std::to_string(k)), k % 2 ? 1000 : 0, 0, nullptr, nullptr);
        expected.push_back("run " + std::to_string(k));
        expected.push_back("del " + std::to_string(k));
    }
    EXPECT_TRUE(j.empty());
    pump();
    EXPECT_EQ(j, expected);
}

TEST_F(MessageLoop, TimersRunWhenDueByDueTimeThenPostingOrder) {
    loop::post(make_note(j, "30"), 30, 1, nullptr, nullptr);
    loop::post(make_note(j, "10a"), 10, 1, nullptr, nullptr);
    loop::post(make_note(j, "20"), 20, 7, nullptr, nullptr);  // any mode but 0 and 2 is one-shot
    loop::post(make_note(j, "10b"), 10, 1, nullptr, nullptr);
    loop::post(make_note(j, "neg"), -5, 1, nullptr, nullptr);  // a negative delay is due at once
    pump();
    EXPECT_EQ(j, (journal{"run neg", "del neg"}));
    j.clear();
    fake_clock::advance_ms(9);
    pump();
    EXPECT_TRUE(j.empty());
    fake_clock::advance_ms(21);
    pump();
    EXPECT_EQ(j, (journal{"run 10a", "del 10a", "run 10b", "del 10b", "run 20", "del 20", "run 30", "del 30"}));
}

TEST_F(MessageLoop, RepeatingTimerKeepsItsIdAndRearmsFromTheStartOfEachRun) {
    const zel::message_id id = loop::post(make_note(j, "r"), 100, 2, nullptr, nullptr);
    fake_clock::advance_ms(150);  // the loop is late: the next run is due 100 ms after this one began
    pump();
    EXPECT_EQ(j, (journal{"run r"}));
    fake_clock::advance_ms(99);
    pump();
    EXPECT_EQ(j.size(), 1u);
    fake_clock::advance_ms(1);
    pump();
    EXPECT_EQ(j, (journal{"run r", "run r"}));
    EXPECT_EQ(loop::cancel(id), 1);
    EXPECT_EQ(j, (journal{"run r", "run r", "del r"}));
    fake_clock::advance_ms(1000);
    pump();
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(loop::cancel(id), 0);
}

TEST_F(MessageLoop, RepeatingTimerWithPeriodZeroRunsOncePerSlice) {
    int runs = 0;
    const zel::message_id id = loop::post(make_call([&] { ++runs; }), 0, 2, nullptr, nullptr);
    EXPECT_TRUE(loop::run_slice());
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(loop::run_slice());
    EXPECT_EQ(runs, 2);
    loop::cancel(id);
    EXPECT_FALSE(loop::run_slice());
}

TEST_F(MessageLoop, CancelByIdFindsImmediateAndTimedMessagesOnce) {
    const auto a = loop::post(make_note(j, "a"), 0, 0, nullptr, nullptr);
    const auto b = loop::post(make_note(j, "b"), 10, 1, nullptr, nullptr);
    loop::post(make_note(j, "c"), 0, 0, nullptr, nullptr);
    EXPECT_EQ(loop::cancel(a), 1);
    EXPECT_EQ(loop::cancel(b), 1);
    EXPECT_EQ(j, (journal{"del a", "del b"}));
    EXPECT_EQ(loop::cancel(a), 0);
    EXPECT_EQ(loop::cancel(0), 0);
    EXPECT_EQ(loop::cancel(12345), 0);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(j, (journal{"del a", "del b", "run c", "del c"}));
}

TEST_F(MessageLoop, CancelAllByTargetKeepsTheOrderOfTheRest) {
    loop::post(make_note(j, "1"), 0, 0, &target_a, nullptr);
    loop::post(make_note(j, "2"), 0, 0, &target_b, nullptr);
    loop::post(make_note(j, "3"), 0, 0, &target_a, nullptr);
    loop::post(make_note(j, "4"), 0, 0, &target_b, nullptr);
    loop::post(make_note(j, "5"), 0, 0, nullptr, nullptr);
    loop::post(make_note(j, "t"), 5, 1, &target_b, nullptr);
    loop::post(make_note(j, "r"), 5, 2, &target_b, nullptr);
    loop::cancel_all(nullptr);  // removes nothing
    EXPECT_TRUE(j.empty());
    loop::cancel_all(&target_b);
    EXPECT_EQ(j.size(), 4u);  // 2, 4, t and r deleted unrun
    j.clear();
    fake_clock::advance_ms(5);
    pump();
    EXPECT_EQ(j, (journal{"run 1", "del 1", "run 3", "del 3", "run 5", "del 5"}));
}

TEST_F(MessageLoop, CancellingFromInsideTheOwnHandler) {
    zel::message_id self_one_shot = 0, self_repeating = 0;
    int cancelled_one_shot = -1, cancelled_repeating = -1;
    self_one_shot =
        loop::post(make_call([&] { cancelled_one_shot = loop::cancel(self_one_shot); }), 0, 0, nullptr, nullptr);
    self_repeating = loop::post(make_call([&] {
                                    // The message is deleted inside this call; nothing of it is touched after.
                                    cancelled_repeating = loop::cancel(self_repeating);
                                }),
                                10, 2, nullptr, nullptr);
    pump();
    EXPECT_EQ(cancelled_one_shot, 0);  // no longer queued while it runs
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(cancelled_repeating, 1);
    fake_clock::advance_ms(100);
    EXPECT_FALSE(loop::run_slice());
}

TEST_F(MessageLoop, MessagesPostedWhileASliceRunsWaitForTheNextSlice) {
    // A message that keeps posting itself does not keep the slice: the host's events get their turn.
    int runs = 0;
    std::function<void()> again;
    again = [&] {
        if (++runs < 5) loop::post(make_call(again), 0, 0, nullptr, nullptr);
    };
    loop::post(make_call(again), 0, 0, nullptr, nullptr);
    for (int slice = 1; slice <= 5; ++slice) {
        EXPECT_TRUE(loop::run_slice());
        EXPECT_EQ(runs, slice);
    }
    EXPECT_FALSE(loop::run_slice());
}

TEST_F(MessageLoop, CancelAmongManyTimersRemovesExactlyTheNamedOnesAndKeepsTheOrderOfTheRest) {
    // 600 timers over six due times (so many share one), every third on target a, every fifth on b.
    struct row {
        const char* name;
        std::function<void(const std::vector<zel::message_id>&)> cancel;
        std::function<bool(int k)> removed;  // by post index
    };
    const row rows[] = {
        {"by id",
         [](const auto& ids) {
             for (std::size_t k = 0; k < ids.size(); k += 7) EXPECT_EQ(loop::cancel(ids[k]), 1);
         },
         [](int k) { return k % 7 == 0; }},
        {"by target", [](const auto&) { loop::cancel_all(&target_a); }, [](int k) { return k % 3 == 0; }},
        {"by both targets",
         [](const auto&) {
             loop::cancel_all(&target_b);
             loop::cancel_all(&target_a);
         },
         [](int k) { return k % 3 == 0 || k % 5 == 0; }},
        {"every one by id",
         [](const auto& ids) {
             for (auto id : ids) EXPECT_EQ(loop::cancel(id), 1);
         },
         [](int) { return true; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        j.clear();
        std::vector<zel::message_id> ids;
        std::vector<std::pair<std::int64_t, zel::message_id>> expected_order;
        for (int k = 0; k < 600; ++k) {
            const std::int64_t delay = 10 + (k * 7) % 6;
            const void* target = k % 3 == 0 ? &target_a : k % 5 == 0 ? &target_b : nullptr;
            ids.push_back(loop::post(make_note(j, std::to_string(k)), static_cast<std::int32_t>(delay), k % 4 ? 1 : 2,
                                     target, nullptr));
            if (!r.removed(k)) expected_order.emplace_back(delay, k);
        }
        r.cancel(ids);
        journal deleted;
        for (int k = 599; k >= 0; --k)
            if (r.removed(k)) deleted.push_back("del " + std::to_string(k));
        if (std::string(r.name) == "by id" || std::string(r.name) == "every one by id")
            std::reverse(deleted.begin(), deleted.end());  // one by one, in the order cancelled
        if (std::string(r.name) == "by both targets") {
            deleted.clear();
            for (int k = 599; k >= 0; --k)
                if (k % 5 == 0 && k % 3 != 0) deleted.push_back("del " + std::to_string(k));
            for (int k = 599; k >= 0; --k)
                if (k % 3 == 0) deleted.push_back("del " + std::to_string(k));
        }
        EXPECT_EQ(j, deleted);
        j.clear();
        fake_clock::advance_ms(20);
        pump();
        std::sort(expected_order.begin(), expected_order.end());
        journal ran;
        for (const auto& e : expected_order) {
            ran.push_back("run " + std::to_string(e.second));
            if (e.second % 4) ran.push_back("del " + std::to_string(e.second));
        }
        EXPECT_EQ(j, ran);
        loop_.reset();  // the repeating ones go with the loop
        loop_.emplace();
    }
}

TEST_F(MessageLoop, CancellingFromAHandlerReachesTimersDueInTheSamePass) {
    // Three timers due together: the first cancels the second by id and the third's target; neither runs.
    zel::message_id second = 0;
    loop::post(make_call([&] {
                   j.push_back("run first");
                   EXPECT_EQ(loop::cancel(second), 1);
                   loop::cancel_all(&target_b);
               }),
               10, 1, nullptr, nullptr);
    second = loop::post(make_note(j, "second"), 10, 1, nullptr, nullptr);
    loop::post(make_note(j, "third"), 10, 2, &target_b, nullptr);
    loop::post(make_note(j, "fourth"), 10, 1, &target_a, nullptr);
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(j, (journal{"run first", "del second", "del third", "run fourth", "del fourth"}));
}

TEST_F(MessageLoop, CancelOfAFiredOneShotRemovesNothingElse) {
    const auto fired = loop::post(make_note(j, "fired"), 5, 1, &target_a, nullptr);
    loop::post(make_note(j, "later"), 50, 1, &target_a, nullptr);
    fake_clock::advance_ms(5);
    pump();
    EXPECT_EQ(j, (journal{"run fired", "del fired"}));
    EXPECT_EQ(loop::cancel(fired), 0);
    fake_clock::advance_ms(45);
    pump();
    EXPECT_EQ(j, (journal{"run fired", "del fired", "run later", "del later"}));
    loop::cancel_all(&target_a);  // nothing left to remove
    EXPECT_EQ(j.size(), 4u);
}

TEST_F(MessageLoop, IdsPastTwoToThe32NeverMeetOlderMessages) {
    // With ids cut to 32 bits, 2^32 would read as 0 and 2^32 + 1 as the repeating timer's id 1.
    constexpr zel::message_id wrap = zel::message_id{1} << 32;
    const auto early = loop::post(make_note(j, "early"), 10, 2, nullptr, nullptr);
    ASSERT_EQ(early, 1);
    loop::set_next_id_for_testing(wrap - 1);
    const auto across = loop::post(make_note(j, "across"), 10, 2, nullptr, nullptr);
    const auto at_wrap = loop::post(make_note(j, "at_wrap"), 10, 1, nullptr, nullptr);
    const auto alias = loop::post(make_note(j, "alias"), 10, 1, nullptr, nullptr);
    const auto immediate = loop::post(make_note(j, "now"), 0, 0, nullptr, nullptr);
    EXPECT_EQ(across, wrap - 1);
    EXPECT_EQ(at_wrap, wrap);
    EXPECT_EQ(alias, wrap + 1);
    EXPECT_EQ(immediate, wrap + 2);
    loop::set_next_id_for_testing(5);  // never back: ids stay unique
    EXPECT_EQ(loop::post(make_note(j, "next"), 0, 0, nullptr, nullptr), wrap + 3);
    EXPECT_EQ(loop::cancel(alias), 1);
    EXPECT_EQ(loop::cancel(alias), 0);
    EXPECT_EQ(loop::cancel(immediate), 1);
    EXPECT_EQ(loop::cancel(0), 0);
    EXPECT_EQ(j, (journal{"del alias", "del now"}));
    j.clear();
    pump();
    for (int period = 0; period < 3; ++period) {
        fake_clock::advance_ms(10);
        pump();
    }
    // Equal due times run in id order across the boundary; both repeating timers live on.
    EXPECT_EQ(j, (journal{"run next", "del next", "run early", "run across", "run at_wrap", "del at_wrap", "run early",
                          "run across", "run early", "run across"}));
    // The repeating timer from below 2^32 is not reached through an id that equals it in its low 32 bits.
    loop::set_next_id_for_testing(across + wrap);
    const auto alias_of_across = loop::post(make_note(j, "alias2"), 10, 1, nullptr, nullptr);
    EXPECT_EQ(alias_of_across & 0xFFFFFFFF, across);
    EXPECT_EQ(loop::cancel(alias_of_across), 1);
    j.clear();
    fake_clock::advance_ms(10);
    pump();
    EXPECT_EQ(j, (journal{"run early", "run across"}));
    EXPECT_EQ(loop::cancel(across), 1);
    EXPECT_EQ(loop::cancel(early), 1);
}

TEST_F(MessageLoop, HandlerPostsKeepTheDescriptorReadableUntilTheLastRan) {
    const int fd = loop::native_handle();
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    int left = 3;
    std::function<void()> next = [&] {
        if (--left > 0) loop::post(make_call(next), 0, 0, nullptr, nullptr);
    };
    loop::post(make_call(next), 0, 0, nullptr, nullptr);
    for (int slice = 0; slice < 3; ++slice) {
        EXPECT_TRUE(readable()) << slice;
        EXPECT_TRUE(loop::run_slice());
    }
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(readable());
    // A message posted and cancelled outside a slice leaves at most one empty slice behind.
    const auto id = loop::post(make_call([] { ADD_FAILURE() << "cancelled message ran"; }), 0, 0, nullptr, nullptr);
    EXPECT_EQ(loop::cancel(id), 1);
    EXPECT_FALSE(loop::run_slice());
    EXPECT_FALSE(readable());
}

TEST_F(MessageLoop, TimerDescriptorIsClearedOnceItsTimerRan) {
    // The descriptor fired for the first timer; whether another one waits or none does, it must not stay
    // readable, or a host loop would spin.
    loop::set_clock(nullptr);
    const int fd = loop::native_handle();
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another);
        bool fired = false;
        loop::post(make_call([&] { fired = true; }), 1, 1, nullptr, nullptr);
        if (another) loop::post(make_call([] {}), 600000, 1, &target_a, nullptr);
        ASSERT_TRUE(loop::run_until([&] { return fired; }, 60000));
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
        loop::cancel_all(&target_a);
    }
}

TEST_F(MessageLoop, TimerDescriptorThatFiredBeforeItsTimerIsDueIsSetAgain) {
    // The loop's clock (here the test's) may be behind the kernel's: the descriptor fires, the timer is not
    // due yet, and the descriptor must not stay readable until it is.
    const int fd = loop::native_handle();
    loop::post(make_note(j, "t"), 1, 1, nullptr, nullptr);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);  // fires after 1 ms of real time
    fake_clock::advance_ms(-60000);      // now the timer is a minute away by the loop's clock
    EXPECT_FALSE(loop::run_slice());
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    fake_clock::advance_ms(60001);
    EXPECT_TRUE(loop::run_slice());
    EXPECT_EQ(j, (journal{"run t", "del t"}));
}

TEST_F(MessageLoop, CrossThreadPingPongLosesNoWakeUp) {
    // Each post from the other thread comes while the loop is idle, or about to be, in its wait; a lost
    // wake-up would stall the exchange until the time-out. Local posts and a far timer keep the loop's own
    // descriptors busy at the same time.
    constexpr int rounds = 3000;
    auto ctx = loop::multi_thread_context();
    loop::post(make_call([] {}), 600000, 1, &target_a, nullptr);
    std::atomic<int> acknowledged{0};
    int ran = 0;
    std::thread other([&] {
        for (int k = 0; k < rounds; ++k) {
            while (acknowledged.load() < k) std::this_thread::yield();
            ctx->post(make_call([&] {
                ++ran;
                loop::post(make_call([&] { acknowledged.store(ran); }), 0, 0, nullptr, nullptr);
            }));
        }
    });
    const bool done = loop::run_until([&] { return acknowledged.load() == rounds; }, 60000);
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ran, rounds);
    loop::cancel_all(&target_a);
}

TEST_F(MessageLoop, ThrowingHandlerIsReportedAsBugWithItsPostersLocationAndTheLoopGoesOn) {
    const zel::location where("poster.cpp", 42);
    loop::post(make_call([] { throw std::runtime_error("boom"); }), 0, 0, nullptr, nullptr, where);
    loop::post(make_note(j, "after"), 0, 0, nullptr, nullptr);
    loop::post(make_call([] { throw 7; }), 3, 2, nullptr, nullptr, where);
    fake_clock::advance_ms(3);
    pump();
    EXPECT_EQ(j, (journal{"run after", "del after"}));
    const auto r = reports::take();
    ASSERT_EQ(r.size(), 2u);
    for (const auto& e : r) {
        EXPECT_EQ(e.what, zel::hidden::runtime_report::kind::bug);
        EXPECT_STREQ(e.where.file, "poster.cpp");
        EXPECT_EQ(e.where.line, 42);
    }
    EXPECT_EQ(r[0].reason, "boom");
    EXPECT_EQ(r[0].message, "Message handler threw");
}

TEST_F(MessageLoop, HandlerRunning150MsOrLongerIsReportedAsBusyCode) {
    const struct {
        std::int64_t ms;
        bool reported;
    } rows[] = {{149, false}, {150, true}, {200, true}};
    for (const auto& row : rows) {
        const zel::location where("busy.cpp", 7);
        loop::post(make_call([&] { fake_clock::advance_ms(row.ms); }), 0, 0, nullptr, nullptr, where);
        pump();
        const auto r = reports::take();
        ASSERT_EQ(r.size(), row.reported ? 1u : 0u) << row.ms;
        if (row.reported) {
            EXPECT_EQ(r[0].what, zel::hidden::runtime_report::kind::busy_code);
            EXPECT_EQ(r[0].duration_us, row.ms * 1000);
            EXPECT_STREQ(r[0].where.file, "busy.cpp");
            EXPECT_EQ(r[0].where.line, 7);
        }
    }
}

TEST_F(MessageLoop, LocationIsFilledOnlyWhenEmpty) {
    zel::location seen_a, seen_b;
    zel::message* a = nullptr;
    zel::message* b = nullptr;
    auto ma = make_call([&] { seen_a = a->location; });
    auto mb = make_call([&] { seen_b = b->location; });
    a = ma.get();
    b = mb.get();
    mb->location = zel::location("creator.cpp", 1);
    loop::post(std::move(ma), 0, 0, nullptr, nullptr, zel::location("poster.cpp", 2));
    loop::post(std::move(mb), 0, 0, nullptr, nullptr, zel::location("poster.cpp", 3));
    pump();
    EXPECT_STREQ(seen_a.file, "poster.cpp");
    EXPECT_EQ(seen_a.line, 2);
    EXPECT_STREQ(seen_b.file, "creator.cpp");
}

TEST_F(MessageLoop, CrossThreadPostsUnderLoadArriveOnceEachInPerThreadOrder) {
    constexpr int threads = 8, per_thread = 2000;
    auto ctx = loop::multi_thread_context();
    std::vector<std::vector<int>> got(threads);
    int total = 0;
    std::latch go(threads);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int k = 0; k < per_thread; ++k)
                ctx->post(make_call([&got, &total, t, k] {
                    got[t].push_back(k);
                    ++total;
                }));
        });
    }
    EXPECT_TRUE(loop::run_until([&] { return total == threads * per_thread; }, 60000));
    for (auto& p : posters) p.join();
    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t].size(), static_cast<std::size_t>(per_thread));
        for (int k = 0; k < per_thread; ++k) ASSERT_EQ(got[t][k], k);
    }
}

TEST_F(MessageLoop, CrossThreadMessagesRunAfterWhatWasQueuedBeforeThemAndCannotBeCancelledBySource) {
    auto ctx = loop::multi_thread_context();
    loop::post(make_note(j, "local"), 0, 0, nullptr, nullptr);
    std::thread([&] { ctx->post(make_note(j, "remote")); }).join();
    pump();
    EXPECT_EQ(j, (journal{"run local", "del local", "run remote", "del remote"}));
}

TEST_F(MessageLoop, RunUntilWakesForAPostFromAnotherThread) {
    auto ctx = loop::multi_thread_context();
    bool ran = false;
    std::thread poster([&] { ctx->post(make_call([&] { ran = true; })); });
    EXPECT_TRUE(loop::run_until([&] { return ran; }, 60000));
    poster.join();
}

TEST_F(MessageLoop, RunUntilGivesUpAfterItsTimeout) {
    int runs = 0;
    loop::post(make_call([&] { ++runs; }), 0, 0, nullptr, nullptr);
    EXPECT_FALSE(loop::run_until([] { return false; }, 0));
    EXPECT_EQ(runs, 1);  // what was ready ran
}

TEST_F(MessageLoop, NativeHandlePollsReadableWhileWorkIsReady) {
    const int fd = loop::native_handle();
    auto readable = [fd] {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    loop::post(make_note(j, "a"), 0, 0, nullptr, nullptr);
    EXPECT_TRUE(readable());
    loop::run_slice();
    EXPECT_FALSE(readable());
}

TEST_F(MessageLoop, RealTimerFiresThroughTheTimerDescriptor) {
    loop::set_clock(nullptr);
    bool fired = false;
    loop::post(make_call([&] { fired = true; }), 1, 1, nullptr, nullptr);
    EXPECT_TRUE(loop::run_until([&] { return fired; }, 60000));
}

TEST_F(MessageLoop, BackgroundWorkRunsOffTheLoopThreadAndItsCompletionOnIt) {
    std::thread::id work_thread, completion_thread;
    bool done = false;
    loop::run_in_background(make_call([&] { work_thread = std::this_thread::get_id(); }), make_call([&] {
                                completion_thread = std::this_thread::get_id();
                                done = true;
                            }));
    EXPECT_TRUE(loop::run_until([&] { return done; }, 60000));
    EXPECT_NE(work_thread, std::this_thread::get_id());
    EXPECT_EQ(completion_thread, std::this_thread::get_id());
}

TEST_F(MessageLoop, ThrowingBackgroundWorkIsReportedAndItsCompletionStillRuns) {
    bool done = false;
    loop::run_in_background(make_call([] { throw std::runtime_error("work failed"); }), make_call([&] { done = true; }),
                            zel::location("starter.cpp", 9));
    EXPECT_TRUE(loop::run_until([&] { return done; }, 60000));
    const auto r = reports::take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].what, zel::hidden::runtime_report::kind::bug);
    EXPECT_STREQ(r[0].where.file, "starter.cpp");
    EXPECT_EQ(r[0].reason, "work failed");
}

TEST_F(MessageLoop, TeardownDeletesEverythingUnrun) {
    std::latch gate(1);
    loop::post(make_note(j, "q1"), 0, 0, nullptr, nullptr);
    loop::post(make_note(j, "q2"), 0, 0, nullptr, nullptr);
    loop::post(make_note(j, "q3"), 0, 0, nullptr, nullptr);
    loop::post(make_note(j, "t1"), 10, 1, nullptr, nullptr);
    loop::post(make_note(j, "t2"), 10, 2, nullptr, nullptr);
    std::atomic<int> completion_deleted{0};
    struct completion : zel::message {
        std::atomic<int>& deleted;
        explicit completion(std::atomic<int>& d) : deleted(d) {}
        ~completion() override { ++deleted; }
        void handle() override { ADD_FAILURE() << "completion ran after teardown"; }
    };
    loop::run_in_background(make_call([&] { gate.wait(); }),
                            zel::auto_ptr<zel::message>(new completion(completion_deleted)));
    // Whether the work has not started, is running or has finished when teardown begins, its completion
    // never runs.
    std::thread opener([&] { gate.count_down(); });
    loop_.reset();
    opener.join();
    EXPECT_FALSE(zel::message_loop::exists());
    EXPECT_EQ(completion_deleted, 1);
    EXPECT_EQ(j.size(), 5u);
    for (const auto& e : j) EXPECT_EQ(e.rfind("del ", 0), 0u) << e;
    loop_.emplace();
}

TEST_F(MessageLoop, PostThroughTheContextAfterTheLoopIsGoneIsDeletedWithTheContext) {
    auto ctx = loop::multi_thread_context();
    loop_.reset();
    std::thread([&] { ctx->post(make_note(j, "late")); }).join();
    EXPECT_TRUE(j.empty());
    ctx.reset();
    EXPECT_EQ(j, (journal{"del late"}));
    loop_.emplace();
}

TEST_F(MessageLoop, InstancesShareOneLoopAndTheLastOneEndsIt) {
    {
        loop::instance second;
        EXPECT_EQ(loop::post(make_call([] {}), 0, 0, nullptr, nullptr), 1);
    }
    EXPECT_TRUE(loop::exists());
    loop_.reset();
    EXPECT_FALSE(loop::exists());
    loop_.emplace();
    EXPECT_EQ(loop::post(make_call([] {}), 0, 0, nullptr, nullptr), 1);  // a new loop counts from 1
}

TEST_F(MessageLoop, HandlerReleasingTheLastInstanceEndsTheLoopAfterItsSlice) {
    loop::post(make_call([&] { loop_.reset(); }), 0, 0, nullptr, nullptr);
    loop::post(make_note(j, "next"), 0, 0, nullptr, nullptr);
    loop::run_slice();
    EXPECT_FALSE(loop::exists());
    EXPECT_EQ(j, (journal{"run next", "del next"}));
    loop_.emplace();
}

TEST_F(MessageLoop, PostingWithoutALoopThrowsAndDeletesTheMessage) {
    loop_.reset();
    EXPECT_THROW(loop::post(make_note(j, "orphan"), 0, 0, nullptr, nullptr), zel::general_exception);
    EXPECT_EQ(j, (journal{"del orphan"}));
    loop::cancel_all(&target_a);  // harmless without a loop
    EXPECT_EQ(loop::cancel(1), 0);
    loop_.emplace();
}

}  // namespace
