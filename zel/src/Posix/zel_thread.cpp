#include "zel_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include "Posix/zel_posix_fd.h"
#include "zel_exception.h"
#include "zel_runtime_report.h"

namespace zel {
namespace thread {

// semaphore

semaphore::semaphore(std::int32_t initial_count) {
    if (::sem_init(&sem_, 0, static_cast<unsigned>(initial_count)) != 0)
        zel::posix::throw_system_error(errno, "::sem_init(&_s, 0, initCount)");
}

semaphore::~semaphore() { ::sem_destroy(&sem_); }

void semaphore::release() {
    if (::sem_post(&sem_) != 0) zel::posix::throw_system_error(errno, "::sem_post(&_s)");
}

void semaphore::wait() {
    while (::sem_wait(&sem_) != 0) {
        if (errno != EINTR) zel::posix::throw_system_error(errno, "::sem_wait(&_s)");
    }
}

// threads

procedure::~procedure() = default;

namespace {

struct start_block {
    zel::auto_ptr<procedure> proc;
    zel::location where;
};

void* thread_entry(void* arg) {
    start_block* raw = static_cast<start_block*>(arg);
    zel::auto_ptr<start_block> block(raw);
    zel::hidden::run_reporting_bugs(block->where, "Thread procedure threw", [&] { block->proc->run(); });
    return nullptr;
}

}  // namespace

handle::handle(handle&& other) noexcept : thread_(other.thread_), started_(other.started_) { other.started_ = false; }

handle& handle::operator=(handle&& other) noexcept {
    if (this != &other) {
        if (started_) ::pthread_detach(thread_);
        thread_ = other.thread_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

handle::~handle() {
    if (started_) ::pthread_detach(thread_);
}

handle begin(zel::auto_ptr<procedure> p, const zel::location& where) {
    zel::auto_ptr<start_block> block(new start_block{std::move(p), where});
    handle h;
    if (::pthread_create(&h.thread_, nullptr, &thread_entry, block.get()) != 0) return h;  // block deletes p
    (void)block.release();                                                                 // the thread owns it now
    h.started_ = true;
    return h;
}

handle check_started(handle h, const zel::location& where) {
    if (h.is_null()) zel::throw_general_exception("zel::thread::try_begin failed", where);
    return h;
}

void join(handle& h) {
    if (!h.started_) return;
    const int err = ::pthread_join(h.thread_, nullptr);
    h.started_ = false;
    if (err != 0) zel::posix::throw_system_error(err, "::pthread_join(_t, nullptr)");
}

std::int32_t current_id() noexcept { return static_cast<std::int32_t>(::gettid()); }

namespace registry_slot {
namespace {
thread_local per_thread_registry* slot = nullptr;
}
per_thread_registry* get() noexcept { return slot; }
void set(per_thread_registry* r) noexcept { slot = r; }
}  // namespace registry_slot

}  // namespace thread

namespace win {

event::event(event&& other) noexcept : fd_(other.fd_), manual_(other.manual_) { other.fd_ = -1; }

event& event::operator=(event&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        manual_ = other.manual_;
        other.fd_ = -1;
    }
    return *this;
}

event::~event() {
    if (fd_ >= 0) ::close(fd_);
}

event event::create_unchecked(std::int32_t kind, std::int32_t initial_state) noexcept {
    event e;
    e.fd_ = ::eventfd(initial_state == 0 ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    e.manual_ = kind == 1;
    return e;
}

event event::create(std::int32_t kind, std::int32_t initial_state, const zel::location& where) {
    event e = create_unchecked(kind, initial_state);
    if (e.is_null()) zel::posix::throw_system_error(errno, "h.is_null()", where);
    return e;
}

void event::set(const zel::location& where) {
    const std::uint64_t one = 1;
    // A counter that is already at its maximum is signalled anyway.
    while (::write(fd_, &one, sizeof one) < 0) {
        if (errno == EAGAIN) return;
        if (errno != EINTR) zel::posix::throw_system_error(errno, "::write(_fd, &one, 8)", where);
    }
}

void event::wait(const zel::location& where) {
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            zel::posix::throw_system_error(errno, "::poll(&p, 1, -1)", where);
        }
        if (manual_) return;
        std::uint64_t value = 0;
        if (::read(fd_, &value, sizeof value) == sizeof value) return;
        if (errno != EAGAIN && errno != EINTR) zel::posix::throw_system_error(errno, "::read(_fd, &value, 8)", where);
        // Another waiter took the signal: wait again.
    }
}

}  // namespace win

namespace hidden {
void fatal_stop() noexcept { std::abort(); }
}  // namespace hidden

}  // namespace zel
