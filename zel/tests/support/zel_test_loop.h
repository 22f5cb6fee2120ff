#pragma once
// Test support for code on the main message loop: a loop owned by the test, a clock the test moves, the
// runtime reports (Busy Code, Bug) collected, and messages that record when they run and when they die.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zel_msg_loop.h"
#include "zel_runtime_report.h"

namespace zel::test {

// The loop clock for tests: starts at 1000 s and moves only when the test says so. Socket group threads
// read the loop's clock too, so the time is atomic.
struct fake_clock {
    static inline std::atomic<std::int64_t> now = 1000000000;
    static std::int64_t read() noexcept { return now.load(); }
    static void advance_ms(std::int64_t ms) { now += ms * 1000; }
};

// Collects the runtime reports of any thread.
struct reports {
    struct seen {
        zel::hidden::runtime_report::kind what;
        zel::location where;
        std::string message, reason;
        std::int64_t start_us, duration_us;
    };
    static inline std::mutex lock;
    static inline std::vector<seen> all;
    static void observe(const zel::hidden::runtime_report& r) {
        std::lock_guard<std::mutex> g(lock);
        all.push_back({r.what, r.where, r.message, r.reason, r.start_us, r.duration_us});
    }
    static std::vector<seen> take() {
        std::lock_guard<std::mutex> g(lock);
        return std::exchange(all, {});
    }
};

// The journal of recording messages, in the order things happened (loop thread only).
using journal = std::vector<std::string>;

// Appends "run <name>" when handled and "del <name>" when deleted.
class note : public zel::message {
public:
    note(journal& j, std::string name) : j_(j), name_(std::move(name)) {}
    ~note() override { j_.push_back("del " + name_); }
    void handle() override { j_.push_back("run " + name_); }

private:
    journal& j_;
    std::string name_;
};

inline zel::auto_ptr<zel::message> make_note(journal& j, std::string name) {
    return zel::auto_ptr<zel::message>(new note(j, std::move(name)));
}

// Runs a callable when handled.
template <class F>
class call : public zel::message {
public:
    explicit call(F f) : f_(std::move(f)) {}
    void handle() override { f_(); }

private:
    F f_;
};

template <class F>
zel::auto_ptr<zel::message> make_call(F f) {
    return zel::auto_ptr<zel::message>(new call<F>(std::move(f)));
}

// A test with its own main loop on the fake clock; reports are collected.
class loop_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake_clock::now = 1000000000;
        zel::message_loop::set_clock(&fake_clock::read);
        zel::hidden::set_runtime_report_observer(&reports::observe);
        reports::take();
        loop_.emplace();
    }
    void TearDown() override {
        loop_.reset();
        EXPECT_FALSE(zel::message_loop::exists());
        zel::hidden::set_runtime_report_observer(nullptr);
        zel::message_loop::set_clock(nullptr);
    }

    // Runs slices until nothing is ready at the current fake time.
    static void pump() {
        for (int k = 0; k < 1000 && zel::message_loop::run_slice(); ++k) {
        }
    }

    journal j;  // outlives the loop, so messages still queued at the end may note their deletion
    std::optional<zel::message_loop::instance> loop_;
};

}  // namespace zel::test
