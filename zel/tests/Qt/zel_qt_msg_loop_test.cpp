#include "Qt/zel_qt_msg_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace loop = zel::message_loop;

template <class F>
zel::auto_ptr<zel::message> make_call(F f) {
    return zel::auto_ptr<zel::message>(new zel::message::from_callback(std::move(f)));
}

class QtMessageLoopPump : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "zel_qt_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    void SetUp() override { pump_.emplace(); }
    void TearDown() override {
        pump_.reset();
        EXPECT_FALSE(loop::exists());
    }

    // Runs Qt's event loop until quit() or a generous safety limit.
    static bool exec_bounded() {
        bool timed_out = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            timed_out = true;
            QCoreApplication::quit();
        });
        guard.start(60000);
        QCoreApplication::exec();
        return !timed_out;
    }

    static inline QCoreApplication* app_ = nullptr;
    std::optional<zel::qt::message_loop_pump> pump_;
};

TEST_F(QtMessageLoopPump, RunsZelMessagesInQtsEventLoop) {
    std::vector<int> order;
    for (int k = 0; k < 3; ++k) loop::post(make_call([&order, k] { order.push_back(k); }), 0, 0, nullptr, nullptr);
    loop::post(make_call([] { QCoreApplication::quit(); }), 0, 0, nullptr, nullptr);
    ASSERT_TRUE(exec_bounded());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(QtMessageLoopPump, QtEventsInterleaveWithALongChainOfMessages) {
    constexpr int chain = 200;
    int runs = 0, qt_ran_after = -1;
    std::function<void()> step = [&] {
        if (++runs < chain)
            loop::post(make_call([&] { step(); }), 0, 0, nullptr, nullptr);
        else
            QCoreApplication::quit();
    };
    loop::post(make_call([&] { step(); }), 0, 0, nullptr, nullptr);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { qt_ran_after = runs; }, Qt::QueuedConnection);
    ASSERT_TRUE(exec_bounded());
    EXPECT_EQ(runs, chain);
    EXPECT_GE(qt_ran_after, 0);
    EXPECT_LT(qt_ran_after, chain);  // it did not wait for the whole chain
}

TEST_F(QtMessageLoopPump, TimersAndCrossThreadPostsWakeQt) {
    loop::set_clock(nullptr);
    bool timer_ran = false;
    std::thread poster;
    loop::post(make_call([&] {
                   timer_ran = true;
                   auto ctx = loop::multi_thread_context();
                   poster = std::thread([ctx] { ctx->post(make_call([] { QCoreApplication::quit(); })); });
               }),
               5, 1, nullptr, nullptr);
    const bool quit = exec_bounded();
    if (poster.joinable()) poster.join();
    ASSERT_TRUE(quit);
    EXPECT_TRUE(timer_ran);
}

}  // namespace
