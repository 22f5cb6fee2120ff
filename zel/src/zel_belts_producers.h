#pragma once
// Producers: how an owner publishes a piece of its state as a belt. A producer is both a
// source and a consumer; whatever is fed into its consumer side (by the owner, or by a
// belt it is subscribed to) is delivered at once to the consumers subscribed at that
// moment. `stateful_producer` also keeps the latest value and hands it to every new
// subscriber inside `subscribe`. Both remember their end (error or completion) and replay
// it to later subscribers; everything fed in after the end is dropped.
//
// Delivery works on a snapshot of the consumer list: a consumer that subscribes during a
// delivery does not get that delivery (a stateful producer's replay gives it the value,
// stored before the pass); one whose subscription is released during the pass still gets
// it while the consumer object exists; a value fed from inside a callback is delivered to
// everyone before the outer pass goes on.

#include <cstdint>
#include <utility>

#include "zel_belts.h"
#include "zel_optional.h"

namespace zel::belts {

namespace hidden::sources {

// The consumer list, subscribe and the disposal of subscriptions, shared by producers and
// connectable belts. The list holds consumers weakly, in subscription order.
template <typename T>
class producer_base : public belt_base<T>, public consumer_base<T>, public enable_shared_from_this<producer_base<T>> {
public:
    using value_type = T;

    // The handle is made first: when a later step cannot allocate, releasing it undoes
    // what was done, and the consumer is left neither attached nor listed.
    handle2 subscribe(consumer<T> c) override {
        shared_ptr<producer_base> self = this->shared_from_this();
        const belt_base<T>* owner = this;
        handle2 h = handle2::from_callback([c, weak_self = weak_ptr<producer_base>(self), owner]() noexcept {
            c->detach_source(owner);
            if (shared_ptr<producer_base> p = weak_self.lock()) p->dispose_subscription(c);
        });
        c->attach_source(shared_ptr<belt_base<T>>(self));
        consumers_.push_back(weak_ptr<consumer_base<T>>(c.shared()));
        on_subscribed(std::move(c));
        return h;
    }

protected:
    producer_base() noexcept = default;

    // Called after c joined the list, before subscribe returns.
    virtual void on_subscribed(consumer<T> c) = 0;
    // Called after a disposed subscription's consumer left the list.
    virtual void unsubscribe(consumer<T> c) { (void)c; }

    void push_all(const T& value, const location& where) {
        deliver_all([&](consumer_base<T>& c) { c.push_next(value, where); });
    }
    void fail_all(const exception_ptr& error, const location& where) {
        deliver_all([&](consumer_base<T>& c) { c.fail(error, where); });
    }
    void complete_all(const location& where) {
        deliver_all([&](consumer_base<T>& c) { c.complete(where); });
    }

    // Drops the entries whose consumers are gone; the others keep their order.
    void prune() noexcept {
        int32_t kept = 0;
        for (int32_t i = 0; i < consumers_.size(); ++i) {
            if (consumers_[i].expired()) continue;
            if (kept != i) consumers_[kept] = std::move(consumers_[i]);
            ++kept;
        }
        consumers_.pop_back(consumers_.size() - kept);
    }

    // The number of consumers that still exist (the list is pruned first).
    int32_t live_consumer_count() noexcept {
        prune();
        return consumers_.size();
    }

private:
    // Hands one event to every consumer of a snapshot of the list, then prunes the list.
    // The producer is kept alive for the whole pass.
    template <typename Deliver>
    void deliver_all(const Deliver& deliver) {
        shared_ptr<producer_base> keep = this->weak_from_this().lock();
        array<weak_ptr<consumer_base<T>>> snapshot(consumers_);
        for (int32_t i = 0; i < snapshot.size(); ++i) {
            if (shared_ptr<consumer_base<T>> c = snapshot[i].lock()) deliver(*c);
        }
        prune();
    }

    // Removes every entry of c (and the expired ones), then reports the departure.
    void dispose_subscription(const consumer<T>& c) {
        int32_t kept = 0;
        for (int32_t i = 0; i < consumers_.size(); ++i) {
            if (consumers_[i].expired()) continue;
            if (consumers_[i].lock().get() == c.get()) continue;
            if (kept != i) consumers_[kept] = std::move(consumers_[i]);
            ++kept;
        }
        consumers_.pop_back(consumers_.size() - kept);
        unsubscribe(c);
    }

    array<weak_ptr<consumer_base<T>>> consumers_;
};

// The producer inner objects' common part: the end of the stream (the first error or
// completion fed in) is kept and replayed to every later subscriber. The kinds pass the
// location of their own delivering statements.
template <typename T>
class ending_producer : public producer_base<T> {
protected:
    ending_producer() noexcept = default;

    void end_with_error(exception_ptr e, const location& where) {
        if (finished) return;
        finished = true;
        error = e;
        this->fail_all(e, where);
    }
    void end_with_completion(const location& where) {
        if (finished) return;
        finished = true;
        this->complete_all(where);
    }
    // Gives c the stored end; false while the producer is open.
    bool replay_end(const consumer<T>& c, const location& error_where, const location& completion_where) {
        if (error) {
            c->fail(*error, error_where);
        } else if (finished) {
            c->complete(completion_where);
        }
        return finished;
    }

    optional<exception_ptr> error;
    bool finished = false;
};

// The owner's side of a producer (P the producer class, I its inner object): the belt on
// the inner object and the consumer side through which the owner feeds it.
template <typename T, typename P, typename I>
class producer_front : public exposes_belt<T, P> {
public:
    using value_type = T;

    producer_front(const producer_front&) = delete;
    producer_front& operator=(const producer_front&) = delete;
    producer_front(producer_front&&) noexcept = default;
    producer_front& operator=(producer_front&&) noexcept = default;

    // A belt on this producer; subscriptions keep the producer's state alive.
    belt<T> get_belt() const { return belt<T>(belt_source()); }
    shared_ptr<belt_base<T>> belt_source() const noexcept { return inner_; }
    // The consumer side, through which values, the error and the completion are fed.
    consumer<T> get_consumer() const noexcept { return consumer<T>(inner_); }

    void push_next(const T& value, const location& where = location::current()) const {
        consumer<T> c = get_consumer();
        c->push_next(value, where);
    }
    void fail(exception_ptr error, const location& where = location::current()) const {
        consumer<T> c = get_consumer();
        c->fail(std::move(error), where);
    }
    void complete(const location& where = location::current()) const {
        consumer<T> c = get_consumer();
        c->complete(where);
    }

protected:
    explicit producer_front(shared_ptr<I> inner) noexcept : inner_(std::move(inner)) {}
    ~producer_front() = default;

private:
    shared_ptr<I> inner_;
};

}  // namespace hidden::sources

namespace hidden::sources {

template <typename T>
struct producer_consumer final : ending_producer<T> {
    void on_next(const T& value) override {
        if (this->finished) return;
        this->push_all(value, location::current());
    }
    void on_error(exception_ptr e) override { this->end_with_error(std::move(e), location::current()); }
    void on_completed() override { this->end_with_completion(location::current()); }
    void on_subscribed(consumer<T> c) override { this->replay_end(c, location::current(), location::current()); }
};

template <typename T>
struct stateful_producer_consumer final : ending_producer<T> {
    explicit stateful_producer_consumer(optional<T> initial) : current(std::move(initial)) {}

    optional<T> current;

    void on_next(const T& value) override {
        if (this->finished) return;
        current = value;
        this->push_all(value, location::current());
    }
    void on_error(exception_ptr e) override { this->end_with_error(std::move(e), location::current()); }
    void on_completed() override { this->end_with_completion(location::current()); }
    void on_subscribed(consumer<T> c) override {
        if (this->replay_end(c, location::current(), location::current())) return;
        if (current) c->push_next(*current, location::current());
    }
};

}  // namespace hidden::sources

// Forwards every value fed in and keeps none: a later subscriber receives nothing until
// the next value (or the stored end).
template <typename T>
class producer : public hidden::sources::producer_front<T, producer<T>, hidden::sources::producer_consumer<T>> {
    using front = hidden::sources::producer_front<T, producer<T>, hidden::sources::producer_consumer<T>>;

public:
    using producer_consumer = hidden::sources::producer_consumer<T>;

    producer() : front(zel::make_shared<hidden::sources::producer_consumer<T>>()) {}
};

// A producer that keeps the latest value (the optional initial one, then every value fed
// in before the end) and delivers it to each new subscriber inside subscribe. After the
// end a new subscriber receives only the stored error or the completion.
template <typename T>
class stateful_producer
    : public hidden::sources::producer_front<T, stateful_producer<T>, hidden::sources::stateful_producer_consumer<T>> {
    using front =
        hidden::sources::producer_front<T, stateful_producer<T>, hidden::sources::stateful_producer_consumer<T>>;

public:
    using producer_consumer = hidden::sources::stateful_producer_consumer<T>;

    explicit stateful_producer(optional<T> initial = optional<T>())
        : front(zel::make_shared<hidden::sources::stateful_producer_consumer<T>>(std::move(initial))) {}
};

}  // namespace zel::belts
