#pragma once
// Connectable belts: one subscription to an upstream belt shared by any number of
// consumers. Once armed with auto_connect(n), the connectable subscribes upstream when it
// has n live consumers (at once for n = 0), delivers every upstream value to the consumers
// present at that moment, and releases the upstream subscription when its last consumer
// leaves; the next consumer that reaches the count again connects anew. Values are never
// replayed. The upstream's end is kept for good: current consumers receive it, and every
// later subscriber receives it inside subscribe.
//
// The connectable holds its consumers weakly and the upstream subscription through its
// handle; the upstream reaches it through a child consumer that holds it weakly, so an
// upstream never keeps a connectable alive.

#include <cstdint>
#include <utility>

#include "zel_belts.h"
#include "zel_belts_producers.h"

namespace zel::belts {

namespace hidden::connectable {

template <typename T>
class connectable_base final : public sources::producer_base<T> {
public:
    explicit connectable_base(belt<T> source) noexcept : source_(std::move(source)) {}
    ~connectable_base() override { handle2 taken(std::move(upstream_)); }

    // Arms the connectable with a consumer count (replacing one set before, unless it is
    // connected already) and connects when enough live consumers are there. Returns the
    // connectable as a belt.
    belt<T> auto_connect(uint64_t n) {
        if (!connected_) {
            threshold_ = n;
            if (static_cast<uint64_t>(this->live_consumer_count()) >= n) connect();
        }
        return belt<T>(shared_ptr<belt_base<T>>(this->shared_from_this()));
    }

    bool is_connected() const noexcept { return connected_; }

private:
    // The consumer of the upstream subscription; forwards into the connectable while it lives.
    class child_consumer final : public consumer_base<T> {
    public:
        explicit child_consumer(weak_ptr<connectable_base> parent) noexcept : parent_(std::move(parent)) {}

        bool terminated() const noexcept { return terminated_; }

    protected:
        void on_next(const T& value) override {
            if (terminated_) return;
            if (shared_ptr<connectable_base> p = parent_.lock()) p->on_next(value);
        }
        void on_error(exception_ptr error) override {
            if (terminated_) return;
            terminated_ = true;
            if (shared_ptr<connectable_base> p = parent_.lock()) p->on_error(std::move(error));
        }
        void on_completed() override {
            if (terminated_) return;
            terminated_ = true;
            if (shared_ptr<connectable_base> p = parent_.lock()) p->on_completed();
        }

    private:
        weak_ptr<connectable_base> parent_;
        bool terminated_ = false;
    };

    void connect() {
        connected_ = true;
        shared_ptr<connectable_base> self = zel::static_pointer_cast<connectable_base>(this->shared_from_this());
        auto child = zel::make_shared<child_consumer>(weak_ptr<connectable_base>(self));
        handle2 h = source_.subscribe(consumer<T>(child));
        if (child->terminated()) {
            finished_ = true;
            return;
        }
        // Every consumer left while the upstream was being subscribed.
        if (!connected_) return;
        handle2 previous(std::move(upstream_));
        upstream_ = std::move(h);
    }

    void release_upstream() noexcept { handle2 taken(std::move(upstream_)); }

    void on_subscribed(consumer<T> c) override {
        if (!connected_) {
            if (!threshold_) return;
            if (static_cast<uint64_t>(this->live_consumer_count()) < *threshold_) return;
            connect();
        }
        if (error_) {
            c->fail(*error_, location::current());
        } else if (finished_) {
            c->complete(location::current());
        }
    }

    void unsubscribe(consumer<T> c) override {
        (void)c;
        if (finished_) return;
        if (this->live_consumer_count() != 0) return;
        connected_ = false;
        release_upstream();
    }

    void on_next(const T& value) override {
        if (!connected_ || finished_) return;
        this->push_all(value, location::current());
    }
    void on_error(exception_ptr e) override {
        if (!connected_ || finished_) return;
        finished_ = true;
        error_ = e;
        release_upstream();
        this->fail_all(e, location::current());
    }
    void on_completed() override {
        if (!connected_ || finished_) return;
        finished_ = true;
        release_upstream();
        this->complete_all(location::current());
    }

    belt<T> source_;
    bool connected_ = false;
    optional<uint64_t> threshold_;
    optional<exception_ptr> error_;
    bool finished_ = false;
    handle2 upstream_;
};

}  // namespace hidden::connectable

// A connectable over source; nothing is subscribed until it is armed with auto_connect.
template <typename T>
shared_ptr<hidden::connectable::connectable_base<T>> make_connectable(belt<T> source) {
    return zel::make_shared<hidden::connectable::connectable_base<T>>(std::move(source));
}

}  // namespace zel::belts
