#include "zel_thread_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/zel_test_loop.h"

namespace {

using zel::test::reports;
using text_server = zel::thread::server<std::string, std::string>;
namespace loop = zel::message_loop;

struct shared_state {
    std::atomic<int> processed{0};
    std::atomic<int> workers_made{0}, workers_destroyed{0};
    std::thread::id worker_thread;
};

// Upper-cases the request; "throw" throws, "wait" spins until the request is cancelled.
class upper_worker : public text_server::worker_base {
public:
    explicit upper_worker(shared_state& s) : s_(s) {
        ++s_.workers_made;
        s_.worker_thread = std::this_thread::get_id();
    }
    ~upper_worker() override { ++s_.workers_destroyed; }
    void process(text_server::record& r) override {
        ++s_.processed;
        if (*r.request == "throw") throw std::runtime_error("cannot process");
        if (*r.request == "wait")
            while (!is_cancelled()) std::this_thread::yield();
        std::string up = *r.request;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        r.response.reset(new std::string(up));
    }

private:
    shared_state& s_;
};

class ThreadServer : public zel::test::loop_test {
protected:
    void SetUp() override {
        loop_test::SetUp();
        zel::message_loop::set_clock(nullptr);
    }

    text_server::factory factory() {
        return [this] { return zel::auto_ptr<text_server::worker_base>(new upper_worker(state)); };
    }

    struct answer {
        std::string request;
        bool has_response;
        std::string response;
        std::thread::id thread;
    };
    std::vector<answer> answers;

    text_server::completion collect() {
        return [this](zel::auto_ptr<std::string>& req, zel::auto_ptr<std::string> resp) {
            answers.push_back({*req, static_cast<bool>(resp), resp ? *resp : "", std::this_thread::get_id()});
        };
    }

    static zel::auto_ptr<std::string> text(const char* s) { return zel::auto_ptr<std::string>(new std::string(s)); }

    shared_state state;
};

TEST_F(ThreadServer, AnswersInSubmissionOrderOnTheOwnerThread) {
    {
        text_server server(factory());
        auto h1 = server.submit(text("one"), collect());
        auto h2 = server.submit(text("two"), collect());
        auto h3 = server.submit(text("three"), collect());
        ASSERT_TRUE(loop::run_until([&] { return answers.size() == 3; }, 60000));
        EXPECT_EQ(state.workers_made, 1);
        EXPECT_NE(state.worker_thread, std::this_thread::get_id());
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].response, "ONE");
    EXPECT_EQ(answers[1].response, "TWO");
    EXPECT_EQ(answers[2].response, "THREE");
    for (const auto& a : answers) EXPECT_EQ(a.thread, std::this_thread::get_id());
    EXPECT_EQ(state.workers_destroyed, 1);  // on stop, on the worker thread
}

TEST_F(ThreadServer, AThrowingRequestFailsAloneAndTheServerGoesOn) {
    text_server server(factory());
    auto h1 = server.submit(text("throw"), collect(), zel::location("asker.cpp", 5));
    auto h2 = server.submit(text("after"), collect());
    ASSERT_TRUE(loop::run_until([&] { return answers.size() == 2; }, 60000));
    EXPECT_EQ(answers[0].request, "throw");
    EXPECT_FALSE(answers[0].has_response);
    EXPECT_EQ(answers[1].response, "AFTER");
    const auto r = reports::take();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].what, zel::hidden::runtime_report::kind::bug);
    EXPECT_STREQ(r[0].where.file, "asker.cpp");
    EXPECT_EQ(r[0].reason, "cannot process");
}

TEST_F(ThreadServer, AWorkerThatCannotStartFailsEveryPendingRequest) {
    text_server server([]() -> zel::auto_ptr<text_server::worker_base> { throw std::runtime_error("no worker"); });
    auto h1 = server.submit(text("a"), collect());
    auto h2 = server.submit(text("b"), collect());
    ASSERT_TRUE(loop::run_until([&] { return answers.size() == 2; }, 60000));
    EXPECT_FALSE(answers[0].has_response);
    EXPECT_FALSE(answers[1].has_response);
    // Later requests fail as well instead of waiting forever.
    auto h3 = server.submit(text("c"), collect());
    ASSERT_TRUE(loop::run_until([&] { return answers.size() == 3; }, 60000));
    EXPECT_EQ(answers[2].request, "c");
    EXPECT_FALSE(answers[2].has_response);
    const auto r = reports::take();
    ASSERT_GE(r.size(), 1u);
    EXPECT_EQ(r[0].reason, "no worker");
}

TEST_F(ThreadServer, ReleasingTheHandleWithdrawsTheRequest) {
    text_server server(factory());
    auto waiting = server.submit(text("wait"), collect());  // processed until it is withdrawn
    auto dropped = server.submit(text("never"), collect());
    dropped.reset();  // withdrawn before the worker takes it: it is never processed
    while (state.processed < 1) std::this_thread::yield();  // the worker is on it
    waiting.reset();  // withdrawn while being processed: the result is dropped
    auto last = server.submit(text("last"), collect());
    ASSERT_TRUE(loop::run_until([&] { return !answers.empty(); }, 60000));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].response, "LAST");
    EXPECT_EQ(state.processed, 2);
}

TEST_F(ThreadServer, HandlesKeepTheServerAndTheLastOneStopsIt) {
    auto server = std::make_unique<text_server>(factory());
    auto h = server->submit(text("kept"), collect());
    server.reset();  // the owner lets go; the handle keeps the server running
    ASSERT_TRUE(loop::run_until([&] { return answers.size() == 1; }, 60000));
    EXPECT_EQ(answers[0].response, "KEPT");
    EXPECT_EQ(state.workers_destroyed, 0);
    h.reset();
    EXPECT_EQ(state.workers_destroyed, 1);
}

TEST_F(ThreadServer, StoppingAnIdleServerProcessesNothing) {
    { text_server server(factory()); }
    EXPECT_EQ(state.processed, 0);
    EXPECT_EQ(state.workers_destroyed, state.workers_made.load());
}

TEST_F(ThreadServer, ResultsArrivingAfterTheServerIsGoneAreDropped) {
    std::vector<zel::shared_ptr<text_server::implementation::request_handle>> handles;
    {
        text_server server(factory());
        for (const char* s : {"a", "b", "c"}) handles.push_back(server.submit(text(s), collect()));
        // The worker answers all three before the server goes; their wake-ups wait in the loop.
        while (state.processed < 3) std::this_thread::yield();
        handles.clear();
    }
    loop::run_until([] { return false; }, 0);
    EXPECT_TRUE(answers.empty());
}

}  // namespace
