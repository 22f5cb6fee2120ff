#pragma once
// Background work with a result: the work runs on a thread-pool thread, its completion comes back to
// the loop thread that launched it, and the launcher's handle announces it by posting the owner's
// message. Dropping the handle abandons the work: work that has not started does nothing, running
// work sees it at its next check of `owner`, and no completion is announced.
//
// The context is shared by the handle (loop thread) and the work (pool thread); its lock guards
// `owner`. The result is written by the work before the completion is posted; the handle shows it only
// once the completion has arrived.

#include <mutex>
#include <utility>

#include "zel_auto_ptr.h"
#include "zel_message.h"
#include "zel_msg_loop.h"
#include "zel_optional.h"
#include "zel_shared_ptr.h"

namespace zel {

template <typename R>
class background_work_handle;

template <typename R>
struct background_work_context {
    optional<R> result;  // empty until the work ends
    std::mutex lock;
    typename background_work_handle<R>::state* owner = nullptr;  // cleared when the handle goes away

    // True while the handle still wants the work; any thread.
    bool wanted() {
        const std::lock_guard<std::mutex> guard(lock);
        return owner != nullptr;
    }
};

template <typename R>
class background_work_handle {
public:
    struct state {
        shared_ptr<background_work_context<R>> context;
        message::holder notification;  // posts on the launching thread's queue
        bool done = false;

        explicit state(const shared_ptr<message::dispatcher>& dispatcher) : notification(dispatcher) {}
    };

    background_work_handle() = default;
    background_work_handle(background_work_handle&& other) noexcept : state_(std::move(other.state_)) {}
    background_work_handle& operator=(background_work_handle&& other) noexcept {
        if (this != &other) {
            abandon();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    background_work_handle(const background_work_handle&) = delete;
    background_work_handle& operator=(const background_work_handle&) = delete;
    ~background_work_handle() { abandon(); }

    // Launches the work on the pool; `make_work` receives the shared context and returns the message
    // to run there. The completion is posted back to this (the loop) thread.
    template <typename MakeWork>
    static background_work_handle launch(MakeWork&& make_work, const location& where = location::current()) {
        return launch(static_cast<MakeWork&&>(make_work), shared_ptr<message::dispatcher>(), where);
    }
    // The same through the dispatcher's background-work operation, whose thread then takes the completion;
    // without a dispatcher through the main loop's pool.
    template <typename MakeWork>
    static background_work_handle launch(MakeWork&& make_work, const shared_ptr<message::dispatcher>& dispatcher,
                                         const location& where = location::current()) {
        background_work_handle h;
        h.state_.reset(new state(dispatcher));
        h.state_->context = make_shared<background_work_context<R>>();
        h.state_->context->owner = h.state_.get();
        auto_ptr<message> work = make_work(h.state_->context);
        auto_ptr<message> completion(new completion_message(h.state_->context));
        if (dispatcher) {
            work->fill_location(where);
            completion->fill_location(where);
            dispatcher->post_background_work(std::move(work), std::move(completion));
        } else {
            message_loop::run_in_background(std::move(work), std::move(completion), where);
        }
        return h;
    }

    // The owner's message, posted (with the holder as target) once the work is done; at once when it
    // is done already.
    void set_notification(auto_ptr<message> m, const location& where = location::current()) {
        if (!state_) return;
        state_->notification.set(std::move(m), where);
        if (state_->done) state_->notification.post(where);
    }

    bool valid() const noexcept { return static_cast<bool>(state_); }
    bool done() const noexcept { return state_ && state_->done; }
    // The work's result; empty until it is done (the pool thread may still be writing it before then), for
    // an invalid handle, and when the work failed to produce one.
    const optional<R>& result() const {
        static const optional<R> none;
        return done() ? state_->context->result : none;
    }

private:
    class completion_message final : public message {
    public:
        explicit completion_message(shared_ptr<background_work_context<R>> c) : context_(std::move(c)) {}
        void handle() override {
            state* owner = nullptr;
            {
                const std::lock_guard<std::mutex> guard(context_->lock);
                owner = context_->owner;
            }
            if (owner == nullptr) return;
            owner->done = true;
            owner->notification.post();
        }

    private:
        shared_ptr<background_work_context<R>> context_;
    };

    void abandon() noexcept {
        if (!state_) return;
        {
            const std::lock_guard<std::mutex> guard(state_->context->lock);
            state_->context->owner = nullptr;
        }
        state_.reset();
    }

    auto_ptr<state> state_;
};

}  // namespace zel
