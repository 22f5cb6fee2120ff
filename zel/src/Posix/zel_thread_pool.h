#pragma once
// A fixed set of std::threads that run background jobs in submission order. The threads start on demand
// (`try_start`). Destroying the pool destroys the jobs that have not started, unrun, and waits for
// the ones that are running.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zel::posix {

class thread_pool {
public:
    // One unit of background work; `run` is called at most once, on a pool thread, and must not throw.
    class job {
    public:
        virtual ~job() = default;
        virtual void run() noexcept = 0;
    };

    explicit thread_pool(int thread_count);
    ~thread_pool();
    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;

    // Starts the threads unless they run already; false when no thread could be started.
    bool try_start() noexcept;

    // Queues the job for the started threads; any thread. The job is destroyed on the thread that ran
    // it, or unrun by the destructor.
    void submit(std::unique_ptr<job> j);

    // True once destruction has begun: no further job will start.
    bool stopping();

private:
    void worker() noexcept;

    const int thread_count_;
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<job>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zel::posix
