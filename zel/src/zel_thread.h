#pragma once
// Threads, semaphores, events and the per-thread registry slot. Failing system calls raise the platform
// exception with the call as written; a thread procedure that throws ends its thread with a Bug report
// instead of ending the process.

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <mutex>
#include <utility>

#include "zel_auto_ptr.h"
#include "zel_location.h"
#include "zel_shared_ptr.h"

namespace zel {

class per_thread_registry;

namespace thread {

// Counting semaphore, maximum count 0x7fffffff; usable from any thread.
class semaphore {
public:
    explicit semaphore(std::int32_t initial_count);
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    ~semaphore();

    // Raises the count by one.
    void release();
    // Waits without time limit until the count is above zero, then lowers it by one.
    void wait();

private:
    sem_t sem_;
};

// What a new thread runs. The thread owns the procedure and deletes it after `run` returns.
class procedure {
public:
    virtual ~procedure();
    virtual void run() = 0;
};

// A started thread, held by its starter; a null handle means no thread runs. Dropping a handle that was not
// joined lets the thread finish on its own.
class handle {
public:
    handle() noexcept = default;
    handle(handle&& other) noexcept;
    handle& operator=(handle&& other) noexcept;
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle();

    bool is_null() const noexcept { return !started_; }

private:
    friend handle begin(zel::auto_ptr<procedure> p, const zel::location& where);
    friend void join(handle& h);
    pthread_t thread_{};
    bool started_ = false;
};

// Starts a thread running the procedure. On failure the procedure is deleted and the handle is null.
handle begin(zel::auto_ptr<procedure> p, const zel::location& where = zel::location::current());

// Hands over a started thread; a null handle raises "zel::thread::try_begin failed" at `where`.
handle check_started(handle h, const zel::location& where = zel::location::current());

// Waits without time limit for the thread to end; the handle is null afterwards.
void join(handle& h);

// A value together with its own mutex: every use goes through `lock`, which holds the mutex for as long
// as the returned access lives.
template <typename T>
class guarded {
public:
    class access {
    public:
        explicit access(guarded& g) : lock_(g.mutex_), value_(g.value_) {}
        T& operator*() const noexcept { return value_; }
        T* operator->() const noexcept { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    template <typename... Args>
    explicit guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;

    access lock() { return access(*this); }

private:
    std::mutex mutex_;
    T value_;
};

// The calling thread's system id.
std::int32_t current_id() noexcept;

// The calling thread's registry slot: the thread's `per_thread_registry`, null when it has none.
namespace registry_slot {
per_thread_registry* get() noexcept;
void set(per_thread_registry* r) noexcept;
}  // namespace registry_slot

}  // namespace thread

namespace win {

// A waitable event on an eventfd. Kind 1: manual reset (stays signalled once set); any other kind: automatic
// reset (one wait consumes the signal). Initial state 0: signalled; any other value: not signalled.
class event {
public:
    event() noexcept = default;
    event(event&& other) noexcept;
    event& operator=(event&& other) noexcept;
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    ~event();

    static event create(std::int32_t kind, std::int32_t initial_state,
                        const zel::location& where = zel::location::current());
    // As create, but a failure gives a null event.
    static event create_unchecked(std::int32_t kind, std::int32_t initial_state) noexcept;

    bool is_null() const noexcept { return fd_ < 0; }
    // The descriptor polls readable while the event is signalled.
    int fd() const noexcept { return fd_; }

    void set(const zel::location& where = zel::location::current());
    // Waits without time limit until the event is signalled; an automatic-reset event is reset by it.
    void wait(const zel::location& where = zel::location::current());

private:
    int fd_ = -1;
    bool manual_ = false;
};

}  // namespace win

namespace hidden {
// Ends the process: the body of operations that must never run.
[[noreturn]] void fatal_stop() noexcept;
}  // namespace hidden

}  // namespace zel
