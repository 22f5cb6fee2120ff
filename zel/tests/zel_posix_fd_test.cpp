#include "Posix/zel_posix_fd.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

bool readable(int fd, int timeout_ms = 0) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
}

TEST(EventFd, SignalIsSeenOnceAndDrainClearsIt) {
    zel::posix::event_fd e;
    EXPECT_FALSE(readable(e.fd()));
    EXPECT_FALSE(e.drain());
    e.signal();
    e.signal();
    EXPECT_TRUE(readable(e.fd()));
    EXPECT_TRUE(e.drain());
    EXPECT_FALSE(readable(e.fd()));
}

TEST(EpollSet, WakesForASignalFromAnotherThread) {
    zel::posix::epoll_set set;
    zel::posix::event_fd e;
    zel::posix::timer_fd t;
    set.add(e.fd());
    set.add(t.fd());
    EXPECT_FALSE(set.wait(0));
    std::thread other([&] { e.signal(); });
    EXPECT_TRUE(set.wait(10000));
    other.join();
    EXPECT_TRUE(e.drain());
    EXPECT_FALSE(set.wait(0));
}

TEST(TimerFd, FiresAfterArmingAndNotAfterDisarming) {
    zel::posix::epoll_set set;
    zel::posix::timer_fd t;
    set.add(t.fd());
    t.arm_after_us(0);  // due now: fires at once
    EXPECT_TRUE(set.wait(10000));
    EXPECT_TRUE(t.drain());
    t.arm_after_us(3600 * 1000000LL);
    t.disarm();
    EXPECT_FALSE(set.wait(0));
    EXPECT_FALSE(t.drain());
}

// The loop clears a fired descriptor by setting it again instead of reading it.
TEST(TimerFd, SettingAFiredTimerAgainClearsIt) {
    zel::posix::timer_fd t;
    t.arm_after_us(0);
    ASSERT_TRUE(readable(t.fd(), 10000));
    t.arm_after_us(3600 * 1000000LL);
    EXPECT_FALSE(readable(t.fd()));
    t.arm_after_us(0);
    ASSERT_TRUE(readable(t.fd(), 10000));
    t.disarm();
    EXPECT_FALSE(readable(t.fd()));
}

}  // namespace
