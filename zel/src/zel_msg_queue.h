#pragma once
// The two queues of a message loop: a FIFO ring of immediate entries and a min-heap of timed entries.
// Both belong to the loop's thread and have no locking. Removal never destroys an entry while the queue is
// inconsistent: removed entries are taken out first and destroyed afterwards, newest first, so an entry's
// destructor may post to or cancel from the same queue.

#include <algorithm>
#include <bit>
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

// Open-addressing map from 64-bit keys (ids, addresses) to 32-bit slot numbers: linear probing at most half
// full, removal by backward shift, so lookups, inserts and removals take constant time on average.
class slot_index {
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    std::uint32_t find(std::uint64_t key) const {
        if (size_ == 0) return none;
        for (std::size_t k = home(key);; k = (k + 1) & mask_) {
            if (cells_[k].slot == none) return none;
            if (cells_[k].key == key) return cells_[k].slot;
        }
    }

    // Maps the key to the slot, replacing what it mapped to.
    void set(std::uint64_t key, std::uint32_t slot) {
        if ((size_ + 1) * 2 > cells_.size()) grow();
        std::size_t k = home(key);
        while (cells_[k].slot != none && cells_[k].key != key) k = (k + 1) & mask_;
        if (cells_[k].slot == none) ++size_;
        cells_[k] = {key, slot};
    }

    void erase(std::uint64_t key) {
        if (size_ == 0) return;
        std::size_t hole = home(key);
        for (;; hole = (hole + 1) & mask_) {
            if (cells_[hole].slot == none) return;
            if (cells_[hole].key == key) break;
        }
        --size_;
        // Move back every later cell of the run that may not stay behind the hole.
        for (std::size_t k = (hole + 1) & mask_; cells_[k].slot != none; k = (k + 1) & mask_) {
            const std::size_t h = home(cells_[k].key);
            if (((k - h) & mask_) >= ((k - hole) & mask_)) {
                cells_[hole] = cells_[k];
                hole = k;
            }
        }
        cells_[hole].slot = none;
    }

private:
    struct cell {
        std::uint64_t key = 0;
        std::uint32_t slot = none;
    };

    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> shift_);
    }

    void grow() {
        std::vector<cell> old = std::exchange(cells_, std::vector<cell>(cells_.empty() ? 16 : cells_.size() * 2));
        mask_ = cells_.size() - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(cells_.size()));
        size_ = 0;
        for (const cell& c : old)
            if (c.slot != none) set(c.key, c.slot);
    }

    std::vector<cell> cells_;
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

// Min-heap of timed entries ordered by due time, then by id (post order), with an index from id to entry and
// one chain of entries per target and per cookie, so an entry is found and removed by id, target, cookie or
// both in logarithmic time however many entries share a target. Entry needs the fields `due` (int64), `id`
// (int64, unique among the queued entries), `generation` (int64), `target` and `cookie` (const void*; null
// ones are not indexed). An entry is eligible for expiry only when its generation is below the current
// pass's, so a pass never runs what was armed or re-armed during it.
template <class Entry>
class timer_heap {
public:
    std::size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }

    // The earliest entry, or null.
    const Entry* top() const { return heap_.empty() ? nullptr : &slots_[heap_.front().slot].entry; }

    void push(Entry&& e) {
        if (heap_.size() >= max_entries) throw_message_queue_too_large();
        const std::uint32_t s = allocate(std::move(e));
        slot& n = slots_[s];
        ids_.set(key(n.entry.id), s);
        link(targets_, n.entry.target, s, &slot::target_chain);
        link(cookies_, n.entry.cookie, s, &slot::cookie_chain);
        n.heap_pos = static_cast<std::uint32_t>(heap_.size());
        heap_.push_back({n.entry.due, n.entry.id, s});
        sift_up(n.heap_pos);
    }

    // When the earliest entry is due at `now` and was armed before pass `generation`, removes and returns
    // it through `out`.
    bool pop_expired(std::int64_t now, std::int64_t generation, Entry& out) {
        if (heap_.empty()) return false;
        const Entry& t = slots_[heap_.front().slot].entry;
        if (t.due > now || t.generation >= generation) return false;
        out = extract(heap_.front().slot);
        return true;
    }

    // Removes the entry with that id; returns the number removed (0 or 1). The entry is destroyed after the
    // heap is consistent again.
    std::size_t remove(std::int64_t id) {
        const std::uint32_t s = ids_.find(key(id));
        if (s == slot_index::none) return 0;
        extract(s);
        return 1;
    }

    // Remove every entry with that target, that cookie, or both; null removes nothing. Return the number
    // removed; the removed entries are destroyed after the heap is consistent again, newest id first.
    std::size_t remove_target(const void* target) {
        return remove_chain(targets_, target, &slot::target_chain, [](const Entry&) { return true; });
    }
    std::size_t remove_cookie(const void* cookie) {
        return remove_chain(cookies_, cookie, &slot::cookie_chain, [](const Entry&) { return true; });
    }
    std::size_t remove_target_cookie(const void* target, const void* cookie) {
        if (!cookie) return 0;
        return remove_chain(targets_, target, &slot::target_chain,
                            [cookie](const Entry& e) { return e.cookie == cookie; });
    }

    // Moves every entry out, leaving the heap empty.
    std::vector<Entry> take_all() {
        std::vector<Entry> all;
        all.reserve(heap_.size());
        for (const node& n : heap_) all.push_back(std::move(slots_[n.slot].entry));
        *this = timer_heap();
        return all;
    }

private:
    static constexpr std::size_t max_entries = std::size_t{1} << 31;
    static constexpr std::uint32_t none = slot_index::none;

    struct chain {
        std::uint32_t prev = none;
        std::uint32_t next = none;
    };

    // An entry's home while it is queued; a free slot holds a default-constructed entry and links the free
    // list through `target_chain.next`.
    struct slot {
        Entry entry;
        std::uint32_t heap_pos = none;
        chain target_chain;
        chain cookie_chain;
    };

    // The heap keeps the ordering keys beside the slot number, so sifting never leaves the heap array.
    struct node {
        std::int64_t due;
        std::int64_t id;
        std::uint32_t slot;
    };

    static std::uint64_t key(std::int64_t id) { return static_cast<std::uint64_t>(id); }
    static std::uint64_t key(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

    static bool earlier(const node& a, const node& b) {
        if (a.due != b.due) return a.due < b.due;
        return a.id < b.id;
    }

    std::uint32_t allocate(Entry&& e) {
        std::uint32_t s;
        if (free_ != none) {
            s = free_;
            free_ = slots_[s].target_chain.next;
            slots_[s].target_chain = chain{};
            slots_[s].entry = std::move(e);
        } else {
            s = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back(slot{std::move(e), none, chain{}, chain{}});
        }
        return s;
    }

    // Puts the slot at the head of the chain of `owner` (nothing for a null owner).
    void link(slot_index& heads, const void* owner, std::uint32_t s, chain slot::*which) {
        if (!owner) return;
        const std::uint32_t head = heads.find(key(owner));
        (slots_[s].*which) = chain{none, head};
        if (head != none) (slots_[head].*which).prev = s;
        heads.set(key(owner), s);
    }

    void unlink(slot_index& heads, const void* owner, std::uint32_t s, chain slot::*which) {
        if (!owner) return;
        const chain c = slots_[s].*which;
        if (c.next != none) (slots_[c.next].*which).prev = c.prev;
        if (c.prev != none)
            (slots_[c.prev].*which).next = c.next;
        else if (c.next != none)
            heads.set(key(owner), c.next);
        else
            heads.erase(key(owner));
    }

    // Takes the entry out of the heap, the indexes and its slot, and returns it.
    Entry extract(std::uint32_t s) {
        slot& n = slots_[s];
        ids_.erase(key(n.entry.id));
        unlink(targets_, n.entry.target, s, &slot::target_chain);
        unlink(cookies_, n.entry.cookie, s, &slot::cookie_chain);
        const std::uint32_t pos = n.heap_pos;
        const std::uint32_t last = static_cast<std::uint32_t>(heap_.size() - 1);
        if (pos != last) {
            place(pos, heap_[last]);
            heap_.pop_back();
            if (pos > 0 && earlier(heap_[pos], heap_[(pos - 1) / 2]))
                sift_up(pos);
            else
                sift_down(pos);
        } else {
            heap_.pop_back();
        }
        Entry e = std::move(n.entry);
        n.entry = Entry{};
        n.heap_pos = none;
        n.cookie_chain = chain{};
        n.target_chain = chain{none, free_};
        free_ = s;
        return e;
    }

    template <class Pred>
    std::size_t remove_chain(slot_index& heads, const void* owner, chain slot::*which, Pred pred) {
        if (!owner) return 0;
        const std::uint32_t head = heads.find(key(owner));
        if (head == none) return 0;
        if ((slots_[head].*which).next == none) {  // the common case: one entry for its owner
            if (!pred(static_cast<const Entry&>(slots_[head].entry))) return 0;
            extract(head);
            return 1;
        }
        std::vector<std::uint32_t> matching;
        for (std::uint32_t s = head; s != none; s = (slots_[s].*which).next)
            if (pred(static_cast<const Entry&>(slots_[s].entry))) matching.push_back(s);
        if (matching.empty()) return 0;
        std::vector<Entry> gone;
        gone.reserve(matching.size());
        for (std::uint32_t s : matching) gone.push_back(extract(s));
        std::sort(gone.begin(), gone.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        const std::size_t removed = gone.size();
        while (!gone.empty()) gone.pop_back();
        return removed;
    }

    void place(std::uint32_t pos, const node& n) {
        heap_[pos] = n;
        slots_[n.slot].heap_pos = pos;
    }

    void sift_up(std::uint32_t pos) {
        const node moving = heap_[pos];
        while (pos > 0) {
            const std::uint32_t parent = (pos - 1) / 2;
            if (!earlier(moving, heap_[parent])) break;
            place(pos, heap_[parent]);
            pos = parent;
        }
        place(pos, moving);
    }

    void sift_down(std::uint32_t pos) {
        const node moving = heap_[pos];
        const std::size_t count = heap_.size();
        for (;;) {
            std::size_t child = std::size_t{pos} * 2 + 1;
            if (child >= count) break;
            if (child + 1 < count && earlier(heap_[child + 1], heap_[child])) ++child;
            if (!earlier(heap_[child], moving)) break;
            place(pos, heap_[child]);
            pos = static_cast<std::uint32_t>(child);
        }
        place(pos, moving);
    }

    std::vector<slot> slots_;
    std::uint32_t free_ = none;
    std::vector<node> heap_;
    slot_index ids_;
    slot_index targets_;
    slot_index cookies_;
};

}  // namespace zel::hidden
