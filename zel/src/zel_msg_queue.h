#pragma once
// The two queues of a message loop: a FIFO ring of immediate entries and a min-heap of timed entries.
// Both belong to the loop's thread and have no locking. Removal never destroys an entry while the queue is
// inconsistent: removed entries are taken out first and destroyed afterwards, newest first, so an entry's
// destructor may post to or cancel from the same queue.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace zel::hidden {

// Throws the loop's "Message queue too large" failure.
[[noreturn]] void throw_message_queue_too_large();

// Ring of entries with free-running head and tail counters (unsigned 32-bit, wrapping) and a power-of-two
// capacity that starts at 16 and doubles when an entry is added to a full ring. Entry must be
// default-constructible and movable; a free slot holds a default-constructed entry.
template <class Entry>
class ring {
public:
    static constexpr std::uint32_t initial_capacity = 16;
    static constexpr std::uint32_t max_capacity = std::uint32_t{1} << 31;

    ring() : slots_(std::make_unique<Entry[]>(initial_capacity)), capacity_(initial_capacity) {}
    ring(ring&& other) noexcept { swap(other); }
    ring& operator=(ring&& other) noexcept {
        ring tmp(std::move(other));
        swap(tmp);
        return *this;
    }

    void swap(ring& other) noexcept {
        std::swap(slots_, other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(head_, other.head_);
        std::swap(tail_, other.tail_);
    }

    std::uint32_t size() const { return tail_ - head_; }
    bool empty() const { return head_ == tail_; }
    std::uint32_t capacity() const { return capacity_; }

    // Appends at the tail. The entry is moved in only when the ring could take it; on failure it is left
    // with the caller.
    void push_back(Entry&& e) {
        if (size() == capacity_) grow();
        slots_[tail_ & (capacity_ - 1)] = std::move(e);
        ++tail_;
    }

    Entry& front() { return slots_[head_ & (capacity_ - 1)]; }

    // Takes the oldest entry out; its slot is left default-constructed.
    Entry pop_front() {
        Entry e = std::move(front());
        front() = Entry{};
        ++head_;
        return e;
    }

    Entry& at(std::uint32_t k) { return slots_[(head_ + k) & (capacity_ - 1)]; }

    // Removes every entry for which pred holds, keeping the order of the others, and returns the number
    // removed. The removed entries are destroyed after the ring is consistent again, newest first.
    template <class Pred>
    std::uint32_t remove_if(Pred pred) {
        std::vector<Entry> gone;
        std::uint32_t write = head_;
        for (std::uint32_t read = head_; read != tail_; ++read) {
            Entry& r = slots_[read & (capacity_ - 1)];
            if (pred(static_cast<const Entry&>(r))) {
                gone.push_back(std::move(r));
                r = Entry{};
                continue;
            }
            if (write != read) {
                Entry& w = slots_[write & (capacity_ - 1)];
                w = std::move(r);
                r = Entry{};
            }
            ++write;
        }
        const std::uint32_t removed = tail_ - write;
        tail_ = write;
        while (!gone.empty()) gone.pop_back();
        return removed;
    }

private:
    void grow() {
        if (capacity_ >= max_capacity) throw_message_queue_too_large();
        const std::uint32_t bigger = capacity_ * 2;
        auto fresh = std::make_unique<Entry[]>(bigger);
        for (std::uint32_t k = head_; k != tail_; ++k) fresh[k & (bigger - 1)] = std::move(slots_[k & (capacity_ - 1)]);
        slots_ = std::move(fresh);
        capacity_ = bigger;
    }

    std::unique_ptr<Entry[]> slots_;
    std::uint32_t capacity_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t tail_ = 0;
};

// Min-heap of timed entries ordered by due time, then by id (post order). Entry needs the fields
// `due` (int64), `id` (int64) and `generation` (int64). An entry is eligible for expiry only when its
// generation is below the current pass's, so a pass never runs what was armed or re-armed during it.
template <class Entry>
class timer_heap {
public:
    std::size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }

    // The earliest entry, or null.
    const Entry* top() const { return heap_.empty() ? nullptr : &heap_.front(); }

    void push(Entry&& e) {
        heap_.push_back(std::move(e));
        std::push_heap(heap_.begin(), heap_.end(), later);
    }

    // When the earliest entry is due at `now` and was armed before pass `generation`, removes and returns
    // it through `out`.
    bool pop_expired(std::int64_t now, std::int64_t generation, Entry& out) {
        if (heap_.empty()) return false;
        const Entry& t = heap_.front();
        if (t.due > now || t.generation >= generation) return false;
        std::pop_heap(heap_.begin(), heap_.end(), later);
        out = std::move(heap_.back());
        heap_.pop_back();
        return true;
    }

    // Removes every entry for which pred holds and returns the number removed; the removed entries are
    // destroyed after the heap is consistent again, newest id first.
    template <class Pred>
    std::size_t remove_if(Pred pred) {
        auto keep_end = std::stable_partition(heap_.begin(), heap_.end(), [&](const Entry& e) { return !pred(e); });
        if (keep_end == heap_.end()) return 0;
        std::vector<Entry> gone(std::make_move_iterator(keep_end), std::make_move_iterator(heap_.end()));
        heap_.erase(keep_end, heap_.end());
        std::make_heap(heap_.begin(), heap_.end(), later);
        std::sort(gone.begin(), gone.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        const std::size_t removed = gone.size();
        while (!gone.empty()) gone.pop_back();
        return removed;
    }

    // Moves every entry out, leaving the heap empty.
    std::vector<Entry> take_all() {
        std::vector<Entry> all;
        all.swap(heap_);
        return all;
    }

private:
    static bool later(const Entry& a, const Entry& b) {
        if (a.due != b.due) return a.due > b.due;
        return a.id > b.id;
    }

    std::vector<Entry> heap_;
};

}  // namespace zel::hidden
