#include "zel_incident.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zel_message.h"
#include "zel_msg_loop.h"
#include "zel_time_platform.h"

namespace {

using zel::incident::entry;
using zel::incident::filter_input;
using zel::incident::filter_ptr;
using zel::incident::filter_result;

std::string str(zel::array_const_ref<char> v) { return std::string(v.data(), static_cast<size_t>(v.size())); }

filter_ptr make_filter(std::function<filter_result(const filter_input&)> f) {
    return filter_ptr(zel::make_shared<zel::incident::filter>(std::move(f)));
}

filter_ptr constant_filter(filter_result r) {
    return make_filter([r](const filter_input&) { return r; });
}

class collector : public zel::incident::consumer {
public:
    collector(const char* name, filter_ptr f) : consumer(name, std::move(f)) {}

    void consume(const zel::shared_ptr<const entry>& e) override {
        received.push_back(e);
        if (on_consume) on_consume(*e);
    }

    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& e : received) out.push_back(str(e->message));
        return out;
    }

    std::vector<zel::shared_ptr<const entry>> received;
    std::function<void(const entry&)> on_consume;
};

// Runs what the main loop has to do now.
void drain() {
    while (zel::message_loop::run_slice()) {
    }
}

void log_info(const char* text) {
    if (auto s = zel::incident::info(zel::location::current())) s.append_message(text);
}

class Incidents : public ::testing::Test {
protected:
    zel::message_loop::instance loop;
};

std::atomic<int> hook_calls{0};
void counting_hook(const entry&) noexcept { ++hook_calls; }

TEST_F(Incidents, NothingIsBuiltWithoutConsumers) {
    auto s = zel::incident::error(zel::location::current());
    EXPECT_FALSE(s);
    s.commit();
    EXPECT_FALSE(zel::incident::debug_general());
}

TEST_F(Incidents, EntriesCarryTheStatement) {
    collector c("c", constant_filter(zel::incident::deliver));
    const int64_t before = zel::time::now_us();
    const zel::location where = zel::location::current();
    {
        auto s = zel::incident::warning(where, "corr-1", {7, zel::incident::general::domain()});
        ASSERT_TRUE(s);
        s.append_message("first").append_message(" second");
        s.set_detail("Key", "one").set_detail("Other", "x").set_detail("Key", "two");
        s.set_detail_int("Int", "%{}", -5).set_detail_int64("Big", "<%{}>", 1LL << 40);
        s.set_detail_two_int64("Two", "%{}/%{}", 18446744073709551615ULL, -1);
        s.set_detail_wide_text("Wide", u"\u00e4\u20ac");
        s.append_message_formatted(" %{}", 3);
        s.append_payload("<payload/>");
    }
    drain();
    ASSERT_EQ(c.received.size(), 1u);
    const entry& e = *c.received[0];
    EXPECT_EQ(str(e.origin), "zel_incident_test.cpp:" + std::to_string(where.line));
    EXPECT_EQ(e.thread_id, zel::incident::current_thread_id());
    EXPECT_EQ(str(e.correlation_id), "corr-1");
    EXPECT_GE(e.time, before);
    EXPECT_LE(e.time, zel::time::now_us());
    EXPECT_EQ(e.level, zel::incident::level_warning);
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(str(e.message), "first second 3");
    ASSERT_EQ(e.details.size(), 6);
    EXPECT_EQ(str(e.details[0].name), "Key");  // keeps its first position, takes the last value
    EXPECT_EQ(str(e.details[0].value), "two");
    EXPECT_EQ(str(e.details[2].value), "-5");
    EXPECT_EQ(str(e.details[3].value), "<1099511627776>");
    EXPECT_EQ(str(e.details[4].value), "18446744073709551615/-1");
    EXPECT_EQ(str(e.details[5].value), "\xC3\xA4\xE2\x82\xAC");
    EXPECT_EQ(str(e.payload), "<payload/>");
}

TEST_F(Incidents, WantEntryAloneIsNotQueued) {
    hook_calls = 0;
    zel::incident::set_commit_hook(&counting_hook);
    collector a("a", constant_filter(zel::incident::want_entry));
    log_info("only the hook");
    EXPECT_EQ(hook_calls, 1);
    drain();
    EXPECT_TRUE(a.received.empty());

    collector b("b", constant_filter(zel::incident::deliver));
    log_info("both");
    EXPECT_EQ(hook_calls, 2);
    drain();
    EXPECT_EQ(a.messages(), std::vector<std::string>{"both"});
    EXPECT_EQ(b.messages(), std::vector<std::string>{"both"});
    zel::incident::set_commit_hook(nullptr);
}

TEST_F(Incidents, FiltersSeeTheStatementAndChooseConsumers) {
    collector warnings(
        "warnings", make_filter([](const filter_input& in) -> filter_result {
            return in.level >= zel::incident::severity{zel::incident::level_warning} ? zel::incident::deliver : 0;
        }));
    collector tagged("tagged", make_filter([](const filter_input& in) -> filter_result {
                         return str(in.correlation_id) == "tag" ? zel::incident::deliver : 0;
                     }));
    EXPECT_FALSE(zel::incident::info(zel::location::current()));
    if (auto s = zel::incident::info(zel::location::current(), "tag")) s.append_message("tagged info");
    if (auto s = zel::incident::error(zel::location::current())) s.append_message("error");
    drain();
    EXPECT_EQ(warnings.messages(), std::vector<std::string>{"error"});
    EXPECT_EQ(tagged.messages(), std::vector<std::string>{"tagged info"});
}

TEST_F(Incidents, StatementsInsideIncidentCodeAreDropped) {
    std::atomic<int> filter_calls{0};
    collector c("c", make_filter([&](const filter_input&) -> filter_result {
                    ++filter_calls;
                    // Would re-enter the incident lock when not dropped.
                    if (auto s = zel::incident::bug(zel::location::current())) s.append_message("from a filter");
                    return zel::incident::deliver;
                }));
    c.on_consume = [](const entry&) { log_info("from consume"); };
    zel::incident::set_commit_hook([](const entry&) noexcept { log_info("from the hook"); });
    log_info("outer");
    drain();
    zel::incident::set_commit_hook(nullptr);
    EXPECT_EQ(c.messages(), std::vector<std::string>{"outer"});
    EXPECT_EQ(filter_calls, 2);  // once when started, once when delivered
}

TEST_F(Incidents, SharedFilterIsAskedOncePerStatementAndOncePerConsumerInDelivery) {
    std::atomic<int> calls{0};
    const filter_ptr shared = make_filter([&](const filter_input&) -> filter_result {
        ++calls;
        return zel::incident::deliver;
    });
    collector a("a", shared);
    collector b("b", shared);
    log_info("x");
    EXPECT_EQ(calls, 1);
    drain();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(a.received.size(), 1u);
    EXPECT_EQ(b.received.size(), 1u);
}

TEST_F(Incidents, LaterConsumersAreAskedFirst) {
    std::vector<std::string> order;
    collector first("first", constant_filter(zel::incident::deliver));
    collector second("second", constant_filter(zel::incident::deliver));
    first.on_consume = [&](const entry&) { order.push_back("first"); };
    second.on_consume = [&](const entry&) { order.push_back("second"); };
    log_info("x");
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
    EXPECT_EQ(first.received[0].get(), second.received[0].get());  // one shared entry
}

TEST_F(Incidents, AConsumerRemovingAnotherInsideConsumeLeavesEachOneEntry) {
    // Delivery runs from the last consumer added to the first; one of them destroys another inside consume.
    struct row {
        const char* remover;
        const char* removed;
        std::vector<std::string> order;
    };
    const row rows[] = {
        {"d", "a", {"d", "c", "b"}},  // not served yet, lower in the list
        {"d", "b", {"d", "c", "a"}},
        {"d", "c", {"d", "b", "a"}},       // the next one to serve
        {"c", "d", {"d", "c", "b", "a"}},  // already served
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.remover) + " removes " + r.removed);
        std::map<std::string, std::unique_ptr<collector>> c;
        std::vector<std::string> order;
        for (const char* name : {"a", "b", "c", "d"}) {
            c[name] = std::make_unique<collector>(name, constant_filter(zel::incident::deliver));
            c[name]->on_consume = [&, name](const entry&) {
                order.push_back(name);
                if (std::string(name) == r.remover) c[r.removed].reset();
            };
        }
        log_info("x");
        drain();
        EXPECT_EQ(order, r.order);
    }
}

TEST_F(Incidents, ChangingTheFilterTakesEffect) {
    collector c("c", constant_filter(0));
    log_info("unwanted");
    c.set_filter(constant_filter(zel::incident::deliver));
    log_info("wanted");
    drain();
    EXPECT_EQ(c.messages(), std::vector<std::string>{"wanted"});
}

TEST_F(Incidents, LastConsumerGoingAwayWhileAStatementIsActive) {
    auto c = std::make_unique<collector>("c", constant_filter(zel::incident::deliver));
    {
        auto s = zel::incident::info(zel::location::current());
        ASSERT_TRUE(s);
        c.reset();
        s.append_message("orphan");
    }
    drain();
    collector later("later", constant_filter(zel::incident::deliver));
    log_info("new");
    drain();
    EXPECT_EQ(later.messages(), std::vector<std::string>{"new"});
}

TEST_F(Incidents, ConsumerDestroyedWhileEntriesAreQueued) {
    auto a = std::make_unique<collector>("a", constant_filter(zel::incident::deliver));
    collector b("b", constant_filter(zel::incident::deliver));
    log_info("queued");
    a.reset();
    drain();
    EXPECT_EQ(b.messages(), std::vector<std::string>{"queued"});
}

TEST_F(Incidents, CommitRunsWhenAnExceptionUnwinds) {
    collector c("c", constant_filter(zel::incident::deliver));
    try {
        auto s = zel::incident::error(zel::location::current());
        s.append_message("before the throw");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    drain();
    EXPECT_EQ(c.messages(), std::vector<std::string>{"before the throw"});
}

TEST_F(Incidents, FloodGuard) {
    collector c("c", constant_filter(zel::incident::deliver));
    for (int i = 0; i < 1000; ++i) log_info("flood");
    // From 1000 pending entries on statements are refused and counted under their origin.
    int refused_line = 0;
    for (int i = 0; i < 3; ++i) {
        const zel::location where = zel::location::current();
        refused_line = where.line;
        EXPECT_FALSE(zel::incident::info(where));
    }
    drain();
    ASSERT_EQ(c.received.size(), 1000u);
    log_info("after");
    drain();
    ASSERT_EQ(c.received.size(), 1002u);
    const entry& notice = *c.received[1000];
    EXPECT_EQ(notice.level, zel::incident::level_warning);
    EXPECT_EQ(str(notice.message),
              "zel::incident::hidden::log::retain_if_exists\n"
              "Skipping incident entries due to excessive reporting activity");
    EXPECT_EQ(notice.message.size(), 106);
    EXPECT_EQ(str(notice.origin).rfind("zel_incident.cpp:", 0), 0u);
    ASSERT_EQ(notice.details.size(), 1);
    EXPECT_EQ(str(notice.details[0].name), "zel_incident_test.cpp:" + std::to_string(refused_line));
    EXPECT_EQ(str(notice.details[0].value), "3");
    EXPECT_EQ(str(c.received[1001]->message), "after");
}

TEST_F(Incidents, FloodGuardStaysOnUntilFewerThan500Wait) {
    collector c("c", constant_filter(zel::incident::deliver));
    for (int i = 0; i < 1000; ++i) log_info("flood");
    EXPECT_FALSE(zel::incident::info(zel::location::current()));
    // The main thread takes the whole pending queue over at once; the next statement is accepted.
    drain();
    EXPECT_TRUE(zel::incident::info(zel::location::current()));
}

TEST_F(Incidents, OtherThreadsCommitAndTheMainLoopDelivers) {
    collector c("c", constant_filter(zel::incident::deliver));
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                if (auto s = zel::incident::info(zel::location::current()))
                    s.append_message(std::to_string(t * 1000 + i).c_str());
            }
        });
    }
    EXPECT_TRUE(zel::message_loop::run_until([&] { return c.received.size() == threads * per_thread; }, 20000));
    for (auto& w : workers) w.join();
    drain();
    ASSERT_EQ(c.received.size(), static_cast<size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& e : c.received) {
        const int n = std::stoi(str(e->message));
        EXPECT_EQ(n % 1000, next[n / 1000]++) << "statements of one thread arrive in order";
        EXPECT_NE(e->thread_id, zel::incident::startup_thread_id());
    }
}

TEST_F(Incidents, DeliveryYieldsAfterFiftyMilliseconds) {
    collector c("c", constant_filter(zel::incident::deliver));
    std::vector<int64_t> starts;
    c.on_consume = [&](const entry&) {
        starts.push_back(zel::time::performance_counter_value());
        if (starts.size() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    for (int i = 0; i < 3; ++i) log_info("slow");
    EXPECT_TRUE(zel::message_loop::run_until([&] { return c.received.size() == 3; }, 10000));
    ASSERT_EQ(starts.size(), 3u);
    // The first entry alone uses up the 50 ms budget: the pass stops after it and the next one is
    // posted no sooner than the time it took (only lower bounds, so a loaded machine cannot fail it).
    EXPECT_GE((starts[1] - starts[0]) / 1000000, 60 + 60);
}

TEST_F(Incidents, LoopFailuresAreLogged) {
    collector c("c", constant_filter(zel::incident::deliver));
    zel::message::source source;
    const zel::location where = zel::location::current();
    source.post(zel::auto_ptr<zel::message>(new zel::message::from_callback(
                    zel::one_shot_callback<void()>([] { throw std::runtime_error("handler failed"); }))),
                where);
    drain();
    ASSERT_EQ(c.received.size(), 1u);
    const entry& e = *c.received[0];
    EXPECT_EQ(e.level, zel::incident::level_bug);
    EXPECT_EQ(str(e.origin), "zel_incident_test.cpp:" + std::to_string(where.line));
    ASSERT_NE(e.details.find("Exception"), nullptr);
    EXPECT_EQ(str(e.details.find("Exception")->value), "handler failed");
}

int64_t fake_now = 0;
int64_t fake_clock() noexcept { return fake_now; }

TEST_F(Incidents, BusyCodeWarning) {
    collector c("c", constant_filter(zel::incident::deliver));
    zel::message_loop::set_clock(&fake_clock);
    zel::message::source source;
    const zel::location where = zel::location::current();
    source.post(zel::auto_ptr<zel::message>(
                    new zel::message::from_callback(zel::one_shot_callback<void()>([] { fake_now += 200000; }))),
                where);
    drain();
    zel::message_loop::set_clock(nullptr);
    ASSERT_EQ(c.received.size(), 1u);
    const entry& e = *c.received[0];
    EXPECT_EQ(e.level, zel::incident::level_warning);
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.domain, zel::incident::general::domain());
    EXPECT_EQ(str(e.origin), "zel_incident_test.cpp:" + std::to_string(where.line));
    EXPECT_TRUE(e.message.empty());
    ASSERT_EQ(e.details.size(), 3);
    EXPECT_EQ(str(e.details[0].name), "Unix Timestamp");
    EXPECT_EQ(str(e.details[1].name), "Uptime Timestamp");
    EXPECT_EQ(str(e.details[2].name), "Duration");
    EXPECT_EQ(str(e.details[2].value), "200000");
    const int64_t unix_us = std::stoll(str(e.details[0].value));
    EXPECT_LE(unix_us, zel::time::now_us() - 200000);
}

TEST(IncidentLevels, NamesAndDomain) {
    const char* names[] = {"Request Only", "Debug", "Info", "Warning", "Error", "Bug"};
    for (int level = 0; level < 6; ++level) EXPECT_EQ(str(zel::incident::level_name(level)), names[level]);
    EXPECT_EQ(str(zel::incident::level_name(6)), "???");
    EXPECT_EQ(str(zel::incident::level_name(-1)), "???");
    const zel::incident::domain* general = zel::incident::general::domain();
    EXPECT_EQ(str(general->name()), "GENERAL");
    for (const auto& [code, text] :
         std::vector<std::pair<int, std::string>>{{0, "Message"}, {1, "Busy Code"}, {2, "???"}}) {
        zel::string out;
        general->describe(out, code);
        EXPECT_EQ(str(out), text);
    }
    struct custom_domain : zel::incident::domain {
        zel::array_const_ref<char> name() const noexcept override { return "SIP"; }
    } sip;
    zel::string out;
    sip.describe(out, -12);
    EXPECT_EQ(str(out), "SIP(-12)");
}

TEST_F(Incidents, LocationDetails) {
    collector c("c", constant_filter(zel::incident::deliver));
    {
        auto s = zel::incident::info(zel::location::current());
        ASSERT_TRUE(s);
        s.set_detail_location("Called From", zel::location("C:\\src\\calls\\call.cpp", 120));
        s.set_detail_location("Plain", zel::location("name.cpp", 7));
        s.set_detail_location("Ends In Separator", zel::location("src/", 3));
        s.set_detail_location("Negative", zel::location("a/b.cpp", -4));
        s.set_detail_location("Called From", zel::location("x/y.cpp", 1));
    }
    drain();
    ASSERT_EQ(c.received.size(), 1u);
    const entry& e = *c.received[0];
    ASSERT_EQ(e.details.size(), 4);
    EXPECT_EQ(str(e.details[0].name), "Called From");  // keeps its first position, takes the last value
    EXPECT_EQ(str(e.details[0].value), "y.cpp:1");
    EXPECT_EQ(str(e.details[1].value), "name.cpp:7");
    EXPECT_EQ(str(e.details[2].value), ":3");
    EXPECT_EQ(str(e.details[3].value), "b.cpp:-4");
}

}  // namespace
