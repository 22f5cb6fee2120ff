#include "Posix/zel_posix_fd.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "zel_platform_error.h"

namespace zel::posix {

unique_fd& unique_fd::operator=(unique_fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

unique_fd::~unique_fd() { reset(); }

void unique_fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

event_fd::event_fd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_.get() < 0) throw_system_error(errno, "::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)");
}

void event_fd::signal() const noexcept {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is still readable, so the wake-up is not lost.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool event_fd::drain() const noexcept {
    std::uint64_t value = 0;
    ssize_t n;
    while ((n = ::read(fd_.get(), &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return n == sizeof value;
}

timer_fd::timer_fd() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (fd_.get() < 0) throw_system_error(errno, "::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)");
}

void timer_fd::arm_after_us(std::int64_t us) const noexcept {
    itimerspec spec{};
    if (us <= 0) {
        spec.it_value.tv_nsec = 1;
    } else {
        spec.it_value.tv_sec = static_cast<time_t>(us / 1000000);
        spec.it_value.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    }
    ::timerfd_settime(fd_.get(), 0, &spec, nullptr);
}

void timer_fd::disarm() const noexcept {
    itimerspec spec{};
    ::timerfd_settime(fd_.get(), 0, &spec, nullptr);
}

bool timer_fd::drain() const noexcept {
    std::uint64_t expirations = 0;
    ssize_t n;
    while ((n = ::read(fd_.get(), &expirations, sizeof expirations)) < 0 && errno == EINTR) {
    }
    return n == sizeof expirations;
}

epoll_set::epoll_set() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (fd_.get() < 0) throw_system_error(errno, "::epoll_create1(EPOLL_CLOEXEC)");
}

void epoll_set::add(int fd) const {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        throw_system_error(errno, "::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &ev)");
}

void epoll_set::add(int fd, std::uint32_t events, std::uint64_t data) const {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = data;
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        throw_system_error(errno, "::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &ev)");
}

int epoll_set::modify(int fd, std::uint32_t events, std::uint64_t data) const noexcept {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = data;
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_MOD, fd, &ev) == 0 ? 0 : errno;
}

int epoll_set::remove(int fd) const noexcept {
    epoll_event ev{};
    return ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, &ev) == 0 ? 0 : errno;
}

bool epoll_set::wait(int timeout_ms) const noexcept {
    epoll_event ev[4];
    return ::epoll_wait(fd_.get(), ev, 4, timeout_ms) > 0;
}

int epoll_set::wait(ready_event* out, int capacity, int timeout_ms) const noexcept {
    epoll_event ev[64];
    if (capacity > 64) capacity = 64;
    const int n = ::epoll_wait(fd_.get(), ev, capacity, timeout_ms);
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (int k = 0; k < n; ++k) out[k] = {ev[k].events, ev[k].data.u64};
    return n;
}

void throw_system_error(int err, const char* expression, const zel::location& where) {
    zel::win::throw_last_error(err, where, expression);
}

}  // namespace zel::posix
