#pragma once
// Thread servers: blocking work (the system resolver) runs on one worker thread of its own, and the results
// come back on the thread that owns the server, through that thread's message loop. A request that fails
// (its processing threw, or the worker could not run) completes with a null response; a failure never
// ends the server silently with requests left waiting.

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_location.h"
#include "zel_message.h"
#include "zel_runtime_report.h"
#include "zel_shared_ptr.h"
#include "zel_thread.h"

namespace zel::thread {

// The worker thread, its semaphore and stop flag, and the wake-up of the owner. The owner thread constructs,
// starts, signals, stops and destroys it; the worker thread runs `thread_started`, `process_one` once per
// signal, `thread_finished`, and calls `wake`.
class server_base {
public:
    server_base(const server_base&) = delete;
    server_base& operator=(const server_base&) = delete;

    // Starts the worker thread; called by the derived constructor once the object is complete.
    void start(const zel::location& where = zel::location::current());
    // One more request for the worker (owner thread).
    void signal();
    // Asks the owner thread to run `deliver` once (worker thread).
    void wake();
    bool is_stopping();
    // Stops the worker at its next wake-up and waits for it: a request being processed finishes, queued
    // ones are not taken. Wake-ups still on their way find the server gone. The derived destructor calls
    // it first.
    void stop();

protected:
    // Wake-ups go to the owner's queue: the given context, or the main loop's (which must exist).
    explicit server_base(zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner = {});
    ~server_base();

    virtual void thread_started() {}
    virtual void process_one() {}
    virtual void thread_finished() {}
    virtual void deliver() {}
    // Owner thread: the worker thread has ended by a failure (reported as a Bug), or a request arrived after
    // that; nothing queued will be processed.
    virtual void worker_failed() {}

    // Makes the owner thread run `worker_failed` (any thread).
    void notify_failure();

private:
    struct link;
    class procedure_impl;
    class owner_message;

    void post_to_owner(bool failure);

    zel::shared_ptr<link> link_;
    zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner_;
    std::mutex lock_;
    bool stopping_ = false;
    semaphore semaphore_{0};
    handle thread_;
};

// Requests of type Request answered with Response by a worker object made on the worker thread. Owner-thread
// object; see `implementation` for the life of a request.
template <class Request, class Response>
class server {
public:
    // One request travelling between the threads; owned by one thread at a time.
    struct record {
        std::uint32_t id = 0;
        zel::auto_ptr<Request> request;
        zel::auto_ptr<Response> response;  // filled by the worker; null when processing failed
        zel::location where;               // where it was submitted
    };

    class implementation;

    // The worker object: made by the factory on the worker thread, destroyed there.
    class worker_base {
    public:
        virtual ~worker_base() = default;
        // Fills the record's response (worker thread). Throwing fails this request only.
        virtual void process(record& r) = 0;
        // True when the server is stopping or the request being processed was withdrawn.
        bool is_cancelled() const;

    private:
        friend class implementation;
        implementation* server_ = nullptr;
    };

    // Called on the owner thread with the request and its response (null on failure).
    using completion = zel::callback<void(zel::auto_ptr<Request>&, zel::auto_ptr<Response>)>;
    using factory = zel::callback<zel::auto_ptr<worker_base>()>;

    explicit server(factory make_worker, zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner = {});
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Queues the request; releasing the last reference to the handle withdraws it (its completion is then
    // never called).
    auto submit(zel::auto_ptr<Request> request, completion done,
                const zel::location& where = zel::location::current()) {
        return impl_->submit(std::move(request), std::move(done), where);
    }

private:
    implementation* impl_;  // counted: released, not deleted
};

template <class Request, class Response>
class server<Request, Response>::implementation final : public server_base {
public:
    // Keeps the server alive and its request pending while it lives (owner thread).
    class request_handle {
    public:
        request_handle(implementation* impl, std::uint32_t id) noexcept : impl_(impl), id_(id) { ++impl_->references_; }
        ~request_handle() {
            impl_->withdraw(id_);
            impl_->release();
        }
        request_handle(const request_handle&) = delete;
        request_handle& operator=(const request_handle&) = delete;

    private:
        implementation* impl_;
        std::uint32_t id_;
    };

    implementation(factory make_worker, zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner)
        : server_base(std::move(owner)), factory_(std::move(make_worker)) {}

    ~implementation() { stop(); }

    zel::shared_ptr<request_handle> submit(zel::auto_ptr<Request> request, completion done,
                                           const zel::location& where) {
        zel::auto_ptr<record> r(new record());
        r->id = ++next_id_;
        r->request = std::move(request);
        r->where = where;
        zel::shared_ptr<request_handle> h = zel::make_shared<request_handle>(this, r->id);
        {
            std::lock_guard<std::mutex> g(lock_);
            pending_insert(r->id, done);
            requests_.push_back(std::move(r));
        }
        if (failed_)
            notify_failure();
        else
            signal();
        return h;
    }

    // Gives up one reference (owner thread); the last one deletes the server.
    void release() noexcept {
        if (--references_ < 1) delete this;
    }

    bool is_pending(std::uint32_t id) {
        std::lock_guard<std::mutex> g(lock_);
        std::int32_t k = lower_bound(id);
        return k < pending_.size() && pending_[k].id == id;
    }

private:
    friend class worker_base;

    struct pending_entry {
        std::uint32_t id = 0;
        completion done;
    };

    std::int32_t lower_bound(std::uint32_t id) const noexcept {
        std::int32_t first = 0, count = pending_.size();
        while (count > 0) {
            const std::int32_t half = count / 2;
            if (pending_[first + half].id < id) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return first;
    }

    // Under lock_: one entry per id, sorted; an id already pending gets the new completion.
    void pending_insert(std::uint32_t id, const completion& done) {
        const std::int32_t k = lower_bound(id);
        if (k < pending_.size() && pending_[k].id == id)
            pending_[k].done = done;
        else
            pending_.insert(k, pending_entry{id, done});
    }

    // Under lock_: takes the completion of a pending id out of the table (empty when not pending).
    completion take_pending(std::uint32_t id) {
        const std::int32_t k = lower_bound(id);
        if (k >= pending_.size() || pending_[k].id != id) return {};
        completion done = std::move(pending_[k].done);
        pending_.erase(k, 1);
        return done;
    }

    void withdraw(std::uint32_t id) {
        completion dropped;
        std::lock_guard<std::mutex> g(lock_);
        dropped = take_pending(id);
    }

    void thread_started() override {
        worker_ = factory_();
        worker_->server_ = this;
    }

    void process_one() override {
        zel::auto_ptr<record> r;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (requests_.empty()) return;
            r = std::move(requests_.front());
            requests_.pop_front();
        }
        const bool skip = is_stopping() || !is_pending(r->id);
        if (!skip) {
            current_.store(r->id);
            if (!zel::hidden::run_reporting_bugs(r->where, "Thread server request failed",
                                                 [&] { worker_->process(*r); }))
                r->response.reset();
            current_.store(0);
        }
        // Every record goes back to the owner thread, where it is delivered or dropped.
        {
            std::lock_guard<std::mutex> g(lock_);
            finished_.push_back(std::move(r));
        }
        if (!is_stopping()) wake();
    }

    void thread_finished() override { worker_.reset(); }

    void deliver() override {
        zel::auto_ptr<record> r;
        completion done;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (finished_.empty()) return;
            r = std::move(finished_.front());
            finished_.pop_front();
            done = take_pending(r->id);
        }
        // Nothing of this object is touched after the call: the completion may release the server.
        if (done) done(r->request, std::move(r->response));
    }

    void worker_failed() override {
        failed_ = true;
        std::deque<zel::auto_ptr<record>> waiting;
        {
            std::lock_guard<std::mutex> g(lock_);
            waiting.swap(requests_);
        }
        // Keep the server while completions run: one of them may release the last handle.
        ++references_;
        for (zel::auto_ptr<record>& r : waiting) {
            completion done;
            {
                std::lock_guard<std::mutex> g(lock_);
                done = take_pending(r->id);
            }
            if (done) done(r->request, zel::auto_ptr<Response>());
        }
        release();
    }

    factory factory_;
    std::int32_t references_ = 1;  // the owner; owner thread only
    std::uint32_t next_id_ = 0;
    bool failed_ = false;  // owner thread
    std::mutex lock_;      // guards the table and both queues
    zel::array<pending_entry> pending_;
    std::deque<zel::auto_ptr<record>> requests_;
    std::deque<zel::auto_ptr<record>> finished_;
    zel::auto_ptr<worker_base> worker_;  // worker thread only
    std::atomic<std::uint32_t> current_{0};
};

template <class Request, class Response>
bool server<Request, Response>::worker_base::is_cancelled() const {
    return server_->is_stopping() || !server_->is_pending(server_->current_.load());
}

template <class Request, class Response>
server<Request, Response>::server(factory make_worker,
                                  zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner)
    : impl_(new implementation(std::move(make_worker), std::move(owner))) {
    try {
        impl_->start();
    } catch (...) {
        impl_->release();
        throw;
    }
}

template <class Request, class Response>
server<Request, Response>::~server() {
    impl_->release();
}

}  // namespace zel::thread
