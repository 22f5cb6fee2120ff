#pragma once
// The queue between the pieces of a connection (client or server, handshake channel, record layer) and their
// owner. The consumer owns the inbox and installs its notification callback; a producer holds a pointer to
// it, pushes items or sets the end-of-data flag and then calls notify(). The end-of-data flag means that no
// further items will come; items already queued stay readable.
//
// Items leave in the order they were pushed. Taking moves an item out; a full inbox grows and keeps the order.
// Moving every item of one inbox into another keeps their order and, into an empty target, exchanges the
// storage instead of moving item by item. Not locked: an inbox belongs to the thread of its consumer's loop.

#include <cstdint>
#include <utility>

#include "zel_array.h"
#include "zel_callback.h"

namespace zel {

template <typename T>
class inbox : public noncopyable {
public:
    inbox() = default;

    // The consumer's callback; notify() calls it. An inbox without one ignores notify().
    void set_callback(callback<void()> on_ready) { on_ready_ = std::move(on_ready); }
    // Called by a producer after it pushed items or changed the end-of-data flag.
    void notify() {
        if (on_ready_) on_ready_();
    }

    int32_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    // The items from the oldest (index 0); the inbox must hold more than `index` items.
    T& operator[](int32_t index) noexcept { return slots_[slot_of(index)]; }
    const T& operator[](int32_t index) const noexcept { return slots_[slot_of(index)]; }
    T& front() noexcept { return slots_[head_]; }
    T& back() noexcept { return slots_[slot_of(count_ - 1)]; }

    void push(T&& item) { *free_slot() = std::move(item); }
    void push(const T& item) { *free_slot() = item; }

    // Moves the oldest item out; the inbox must not be empty.
    T take() {
        T item = std::move(slots_[head_]);
        drop_front();
        return item;
    }
    // Removes the oldest item; the inbox must not be empty.
    void pop() {
        T discarded = std::move(slots_[head_]);
        drop_front();
    }

    bool end_of_data() const noexcept { return end_of_data_; }
    void set_end_of_data(bool value) noexcept { end_of_data_ = value; }

    // Moves every item, in order, behind the items of `target`; this inbox is left empty. The flags and
    // callbacks of both stay as they are.
    void move_all_to(inbox& target) {
        if (&target == this || count_ == 0) return;
        if (target.count_ == 0) {
            std::swap(slots_, target.slots_);
            std::swap(head_, target.head_);
            std::swap(count_, target.count_);
            return;
        }
        while (count_ > 0) target.push(take());
    }

    // Drops every item and clears the end-of-data flag; the storage and the callback are kept.
    void reset() {
        while (count_ > 0) pop();
        head_ = 0;
        end_of_data_ = false;
    }

private:
    int32_t slot_of(int32_t index) const noexcept {
        const int32_t at = head_ + index;
        return at < slots_.size() ? at : at - slots_.size();
    }

    T* free_slot() {
        if (count_ == slots_.size()) grow();
        T* slot = &slots_[slot_of(count_)];
        ++count_;
        return slot;
    }

    void drop_front() noexcept {
        head_ = slot_of(1);
        if (--count_ == 0) head_ = 0;
    }

    // Doubles the ring, moving the items into order from slot 0.
    void grow() {
        array<T> bigger;
        bigger.resize(slots_.size() < 4 ? 8 : slots_.size() * 2);
        for (int32_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[slot_of(i)]);
        slots_ = std::move(bigger);
        head_ = 0;
    }

    array<T> slots_;
    int32_t head_ = 0;
    int32_t count_ = 0;
    bool end_of_data_ = false;
    callback<void()> on_ready_;
};

}  // namespace zel
