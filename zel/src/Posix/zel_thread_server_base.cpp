// Thread servers on Linux: the worker is a thread of our own; it wakes the owner by posting through the
// owner's multi-thread context instead of a window message.

#include <exception>
#include <utility>

#include "zel_msg_loop.h"
#include "zel_runtime_report.h"
#include "zel_thread_server.h"

namespace zel::thread {

// Shared by the server and the messages on their way to the owner: the server until it stops. Written and
// read on the owner thread only.
struct server_base::link {
    server_base* server = nullptr;
};

// Asks the owner thread to deliver one result, or to fail what is waiting.
class server_base::owner_message final : public zel::message {
public:
    owner_message(zel::shared_ptr<link> l, bool failure) noexcept : link_(std::move(l)), failure_(failure) {}
    void handle() override {
        server_base* s = link_->server;
        if (!s) return;
        if (failure_)
            s->worker_failed();
        else
            s->deliver();
    }

private:
    zel::shared_ptr<link> link_;
    bool failure_;
};

class server_base::procedure_impl final : public procedure {
public:
    procedure_impl(server_base& s, const zel::location& where) noexcept : server_(s), where_(where) {}

    void run() override {
        bool failed = !guarded("Thread server worker failed to start", [this] { server_.thread_started(); });
        if (!failed) {
            failed = !guarded("Thread server worker failed", [this] {
                for (;;) {
                    server_.semaphore_.wait();
                    if (server_.is_stopping()) break;
                    server_.process_one();
                }
            });
        }
        guarded("Thread server worker failed to finish", [this] { server_.thread_finished(); });
        if (failed) guarded("Thread server worker failed", [this] { server_.notify_failure(); });
    }

private:
    template <class F>
    bool guarded(const char* what, F f) noexcept {
        return zel::hidden::run_reporting_bugs(where_, what, f);
    }

    server_base& server_;
    zel::location where_;
};

server_base::server_base(zel::shared_ptr<zel::message::dispatcher::multi_thread_context> owner)
    : link_(zel::make_shared<link>()), owner_(owner ? std::move(owner) : zel::message_loop::multi_thread_context()) {
    link_->server = this;
}

server_base::~server_base() = default;

void server_base::start(const zel::location& where) {
    thread_ = check_started(begin(zel::auto_ptr<procedure>(new procedure_impl(*this, where)), where), where);
}

void server_base::signal() { semaphore_.release(); }

void server_base::post_to_owner(bool failure) {
    owner_->post(zel::auto_ptr<zel::message>(new owner_message(link_, failure)));
}

void server_base::wake() { post_to_owner(false); }

void server_base::notify_failure() { post_to_owner(true); }

bool server_base::is_stopping() {
    std::lock_guard<std::mutex> g(lock_);
    return stopping_;
}

void server_base::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    semaphore_.release();
    join(thread_);
    link_->server = nullptr;
}

}  // namespace zel::thread
