#pragma once
// File-descriptor building blocks of the Linux layer: an owning descriptor, the eventfd wake-up, the
// timerfd on CLOCK_MONOTONIC and the epoll set that waits on them. Creation failures raise the platform
// exception with the failing call's expression; signalling and draining never fail.

#include <cstdint>

#include "zel_location.h"

namespace zel::posix {

// Sole owner of a file descriptor; closes it when destroyed. -1 means no descriptor.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(o.release()) {}
    unique_fd& operator=(unique_fd&& o) noexcept;
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd();

    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset();

private:
    int fd_ = -1;
};

// Non-blocking eventfd: any thread signals it, the owner drains it. Safe to signal from any number of
// threads at once.
class event_fd {
public:
    event_fd();
    int fd() const { return fd_.get(); }
    // Makes the descriptor readable; never blocks, never fails.
    void signal() const noexcept;
    // Makes it unreadable again; returns whether it was signalled.
    bool drain() const noexcept;

private:
    unique_fd fd_;
};

// Non-blocking timerfd on CLOCK_MONOTONIC, armed relative to now.
class timer_fd {
public:
    timer_fd();
    int fd() const { return fd_.get(); }
    // Fires once after `us` microseconds (at least one nanosecond from now).
    void arm_after_us(std::int64_t us) const noexcept;
    void disarm() const noexcept;
    bool drain() const noexcept;

private:
    unique_fd fd_;
};

// An epoll set. Members are either readable descriptors added with `add(fd)`, or descriptors watched for an
// event mask (EPOLLIN, EPOLLOUT, EPOLLRDHUP, EPOLLONESHOT, ...) that carry a caller's data word.
class epoll_set {
public:
    // One ready member: the events that happened (EPOLLERR and EPOLLHUP may come unasked) and its data word.
    struct ready_event {
        std::uint32_t events = 0;
        std::uint64_t data = 0;
    };

    epoll_set();
    int fd() const { return fd_.get(); }
    void add(int fd) const;
    // Watches `fd` for `events`, reporting `data`; raises the platform failure when the kernel refuses.
    void add(int fd, std::uint32_t events, std::uint64_t data) const;
    // Changes what an added descriptor is watched for (re-arms an EPOLLONESHOT member: its readiness is
    // examined again at once). Returns 0 or the error number.
    int modify(int fd, std::uint32_t events, std::uint64_t data) const noexcept;
    // Stops watching `fd`; returns 0 or the error number.
    int remove(int fd) const noexcept;
    // Waits until a member is readable or `timeout_ms` passed (-1: no limit). Returns whether a member
    // is readable; an interrupted wait returns false.
    bool wait(int timeout_ms) const noexcept;
    // Waits as above and stores up to `capacity` ready members; returns their number, 0 on time-out or
    // interruption, -1 with errno on failure.
    int wait(ready_event* out, int capacity, int timeout_ms) const noexcept;

private:
    unique_fd fd_;
};

// Raises the platform failure of a system call: errno value, the call as written, where it was made.
[[noreturn]] void throw_system_error(int err, const char* expression,
                                     const zel::location& where = zel::location::current());

}  // namespace zel::posix
