#pragma once
// The machinery under every operator and creating function of the belts: sources made
// for one subscriber (`source`), the base of every operator with inputs
// (`multi_source_adapter`) and the factories (`new_source`, `new_adapter`) whose belts
// build a fresh source or adapter for each subscription, so belts are cold and no
// per-subscriber state is shared.
//
// Wiring order of a subscription: the object is made, the consumer is attached to it
// (its handle is made), then the object is started or connected to its inputs. Anything
// an input emits while being connected reaches the consumer inside `subscribe`.
//
// Lifetime: the subscribed consumer holds the object; the object holds its consumer
// weakly and its inputs' handles strongly; the per-input consumers hold the object
// weakly, so an input never keeps an adapter alive. Every step that runs inside an
// object holds a strong reference to it, so a callback that releases the last handle
// cannot pull the object away under the running step.

#include <cstdint>
#include <tuple>
#include <utility>

#include "zel_belts.h"

namespace zel::belts::hidden::sources {

// Attaches c to the single-subscriber object self and returns the subscription handle;
// releasing it detaches c when c is still attached to self. The handle is made first, so
// a failure to make it leaves c unattached.
template <typename T>
handle2 attach_consumer(shared_ptr<belt_base<T>> self, consumer<T> c) {
    const belt_base<T>* owner = self.get();
    consumer_base<T>* attached = c.get();
    handle2 h = handle2::from_callback([c = std::move(c), owner]() noexcept { c->detach_source(owner); });
    attached->attach_source(std::move(self));
    return h;
}

// Base of the sources without inputs (just, empty, never, interval): one per subscriber,
// holding that consumer weakly; `start` runs right after the consumer is attached.
template <typename T>
class source : public belt_base<T>, public enable_shared_from_this<source<T>> {
public:
    using value_type = T;

    handle2 subscribe(consumer<T> c) override {
        return attach_consumer<T>(shared_ptr<belt_base<T>>(this->shared_from_this()), std::move(c));
    }
    virtual void start() = 0;

protected:
    explicit source(weak_ptr<consumer_base<T>> c) noexcept : consumer_(std::move(c)) {}

    shared_ptr<consumer_base<T>> lock_consumer() const noexcept { return consumer_.lock(); }

private:
    weak_ptr<consumer_base<T>> consumer_;
};

// The source of a new_source belt: makes an S for every subscriber from copies of the
// stored arguments.
template <typename S, typename... Args>
class source_maker final : public belt_base<typename S::value_type> {
public:
    using value_type = typename S::value_type;

    explicit source_maker(Args... args) : args_(std::move(args)...) {}

    handle2 subscribe(consumer<value_type> c) override {
        weak_ptr<consumer_base<value_type>> weak_c(c.shared());
        shared_ptr<S> made =
            std::apply([&weak_c](const Args&... args) { return zel::make_shared<S>(weak_c, args...); }, args_);
        handle2 h = made->subscribe(std::move(c));
        made->start();
        return h;
    }

private:
    std::tuple<Args...> args_;
};

template <typename S, typename... Args>
belt<typename S::value_type> new_source(Args... args) {
    using T = typename S::value_type;
    return belt<T>(shared_ptr<belt_base<T>>(zel::make_shared<source_maker<S, Args...>>(std::move(args)...)));
}

// Base of every operator with inputs, T the output value type and A the adapter itself.
// A supplies the hooks on_next(index, value), on_error(index, error) and
// on_completed(index); they run only for an input that is still open, and the error and
// completion hooks run after that input was closed. fail and complete close every input
// first and then notify the downstream consumer, which sees at most one terminal event.
template <typename T, typename A>
class multi_source_adapter : public belt_base<T>, public enable_shared_from_this<A> {
public:
    using value_type = T;

    handle2 subscribe(consumer<T> c) override {
        shared_ptr<A> self = this->shared_from_this();
        return attach_consumer<T>(shared_ptr<belt_base<T>>(std::move(self)), std::move(c));
    }

    // Appends the inputs (numbered in order after those added before) and subscribes them
    // one after the other, unless the adapter has finished meanwhile.
    template <typename X>
    void add_sources(belt<X> input) {
        const int32_t index = append_inputs(1);
        connect_input(index, input);
    }
    template <typename... Xs>
    void add_sources(std::tuple<belt<Xs>...> inputs) {
        const int32_t base = append_inputs(static_cast<int32_t>(sizeof...(Xs)));
        connect_all(base, inputs, std::index_sequence_for<Xs...>());
    }
    template <typename X>
    void add_sources(array<belt<X>> inputs) {
        const int32_t base = append_inputs(inputs.size());
        for (int32_t k = 0; k < inputs.size(); ++k) {
            if (input_done_[base + k] != 0) break;
            connect_input(base + k, inputs[k]);
        }
    }

    int32_t input_count() const noexcept { return input_handles_.size(); }
    bool input_done(int32_t index) const noexcept { return input_done_[index] != 0; }

protected:
    explicit multi_source_adapter(weak_ptr<consumer_base<T>> downstream) noexcept
        : downstream_(std::move(downstream)) {}

    // Ends one input: it is marked done and its subscription released.
    void close_input(int32_t index) noexcept {
        input_done_[index] = 1;
        handle2 taken(std::move(input_handles_[index]));
    }

    // Ends every input, also those added but not connected yet. Releasing a handle may
    // run code that adds inputs, so the count is read again for every input.
    void close_inputs() noexcept {
        for (int32_t i = 0; i < input_handles_.size(); ++i) close_input(i);
    }

    void fail(exception_ptr error, const location& where) {
        close_inputs();
        if (shared_ptr<consumer_base<T>> c = downstream_.lock()) c->fail(std::move(error), where);
    }

    void complete(const location& where) {
        close_inputs();
        if (shared_ptr<consumer_base<T>> c = downstream_.lock()) c->complete(where);
    }

    void forward_downstream(const T& value, const location& where) {
        if (shared_ptr<consumer_base<T>> c = downstream_.lock()) c->push_next(value, where);
    }

private:
    // The consumer of input `index`: forwards into the adapter's hooks while the adapter
    // lives and the input is open.
    template <typename X>
    class indexed_consumer final : public consumer_base<X> {
    public:
        indexed_consumer(int32_t index, weak_ptr<A> adapter) noexcept : index_(index), adapter_(std::move(adapter)) {}

        bool ended() const noexcept { return ended_; }

    protected:
        void on_next(const X& value) override {
            if (ended_) return;
            shared_ptr<A> a = adapter_.lock();
            if (!a || a->input_done(index_)) return;
            a->on_next(index_, value);
        }
        void on_error(exception_ptr error) override {
            if (ended_) return;
            ended_ = true;
            shared_ptr<A> a = adapter_.lock();
            if (!a || a->input_done(index_)) return;
            a->close_input(index_);
            a->on_error(index_, std::move(error));
        }
        void on_completed() override {
            if (ended_) return;
            ended_ = true;
            shared_ptr<A> a = adapter_.lock();
            if (!a || a->input_done(index_)) return;
            a->close_input(index_);
            a->on_completed(index_);
        }

    private:
        int32_t index_;
        weak_ptr<A> adapter_;
        bool ended_ = false;
    };

    int32_t append_inputs(int32_t n) {
        const int32_t base = input_handles_.size();
        for (int32_t k = 0; k < n; ++k) {
            input_done_.push_back(0);
            input_handles_.emplace_back();
        }
        return base;
    }

    template <typename Tuple, std::size_t... K>
    void connect_all(int32_t base, const Tuple& inputs, std::index_sequence<K...>) {
        (connect_input(base + static_cast<int32_t>(K), std::get<K>(inputs)), ...);
    }

    // Subscribes input `index`. The input may deliver, end, or end the whole adapter
    // inside its subscribe; an input that ended there, or an adapter that finished there,
    // keeps no handle.
    template <typename X>
    void connect_input(int32_t index, const belt<X>& input) {
        if (input_done_[index] != 0) return;
        shared_ptr<indexed_consumer<X>> c;
        {
            shared_ptr<A> self = this->shared_from_this();
            c = zel::make_shared<indexed_consumer<X>>(index, weak_ptr<A>(self));
        }
        handle2 h = input.subscribe(consumer<X>(c));
        if (c->ended() || input_done_[index] != 0) {
            input_done_[index] = 1;
            return;
        }
        handle2 previous(std::move(input_handles_[index]));
        input_handles_[index] = std::move(h);
    }

    weak_ptr<consumer_base<T>> downstream_;
    array<handle2> input_handles_;
    array<char> input_done_;
};

// The source of a new_adapter belt: for every subscriber makes an A from copies of the
// stored arguments, attaches the subscriber, then connects copies of the inputs.
template <typename A, typename Inputs, typename... Args>
class adapter_maker final : public belt_base<typename A::value_type> {
public:
    using value_type = typename A::value_type;

    explicit adapter_maker(Inputs inputs, Args... args) : inputs_(std::move(inputs)), args_(std::move(args)...) {}

    handle2 subscribe(consumer<value_type> c) override {
        weak_ptr<consumer_base<value_type>> weak_c(c.shared());
        shared_ptr<A> adapter =
            std::apply([&weak_c](const Args&... args) { return zel::make_shared<A>(weak_c, args...); }, args_);
        handle2 h = adapter->subscribe(std::move(c));
        adapter->add_sources(Inputs(inputs_));
        return h;
    }

private:
    Inputs inputs_;
    std::tuple<Args...> args_;
};

// A belt over A; inputs is a std::tuple of belts or a zel::array of belts.
template <typename A, typename Inputs, typename... Args>
belt<typename A::value_type> new_adapter(Inputs inputs, Args... args) {
    using T = typename A::value_type;
    return belt<T>(shared_ptr<belt_base<T>>(
        zel::make_shared<adapter_maker<A, Inputs, Args...>>(std::move(inputs), std::move(args)...)));
}

}  // namespace zel::belts::hidden::sources
