#include "Posix/zel_thread_pool.h"

#include <utility>

namespace zel::posix {

thread_pool::thread_pool(int thread_count) : thread_count_(thread_count < 1 ? 1 : thread_count) {}

thread_pool::~thread_pool() {
    std::deque<std::unique_ptr<job>> unstarted;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        unstarted.swap(jobs_);
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    // Destroyed outside the lock: a job's destructor may take other locks.
    while (!unstarted.empty()) unstarted.pop_back();
}

bool thread_pool::try_start() noexcept {
    std::lock_guard<std::mutex> g(lock_);
    try {
        threads_.reserve(static_cast<std::size_t>(thread_count_));
        while (threads_.size() < static_cast<std::size_t>(thread_count_)) threads_.emplace_back([this] { worker(); });
    } catch (...) {
        // Fewer threads than wanted still do the work.
    }
    return !threads_.empty();
}

void thread_pool::submit(std::unique_ptr<job> j) {
    {
        std::lock_guard<std::mutex> g(lock_);
        jobs_.push_back(std::move(j));
    }
    ready_.notify_one();
}

bool thread_pool::stopping() {
    std::lock_guard<std::mutex> g(lock_);
    return stopping_;
}

void thread_pool::worker() noexcept {
    for (;;) {
        std::unique_ptr<job> j;
        {
            std::unique_lock<std::mutex> g(lock_);
            ready_.wait(g, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            j = std::move(jobs_.front());
            jobs_.pop_front();
        }
        j->run();
        j.reset();
    }
}

}  // namespace zel::posix
