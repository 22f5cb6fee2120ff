#pragma once
// `zel::handle2`: the handle of a subscription or registration. Releasing its last
// reference runs the handle's callable exactly once, which ends what the handle stands
// for; `zel::enable_handle2_disposer` keeps the handles an object owns and releases them
// when the object goes.
//
// Guarantees: the callable runs on the thread that drops the last reference, never while
// another reference remains, and the objects it captured are destroyed right after it.
// Copies share one counted block; a moved-from handle is empty and releases nothing.
// The counts are atomic; a handle object itself belongs to one thread.

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "zel_array.h"
#include "zel_shared_ptr.h"

namespace zel {

class handle2 {
public:
    // The object inside a handle's block: runs the callable when the block disposes it.
    template <typename F>
    class invoker {
    public:
        template <typename G>
        explicit invoker(G&& f) : f_(std::forward<G>(f)) {}
        invoker(const invoker&) = delete;
        invoker& operator=(const invoker&) = delete;
        ~invoker() { f_(); }

    private:
        F f_;
    };

    handle2() noexcept = default;
    handle2(std::nullptr_t) noexcept {}
    handle2(const handle2& other) noexcept : block_(other.block_) {
        if (block_ != nullptr) block_->add_strong();
    }
    handle2(handle2&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    handle2& operator=(const handle2& other) noexcept {
        handle2(other).swap(*this);
        return *this;
    }
    // The handle held before is released after the new one is in place.
    handle2& operator=(handle2&& other) noexcept {
        handle2(std::move(other)).swap(*this);
        return *this;
    }
    handle2& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~handle2() { reset(); }

    // Releases this reference; the handle is empty before the callable can run.
    void reset() noexcept {
        if (block_ != nullptr) std::exchange(block_, nullptr)->release_strong();
    }
    void swap(handle2& other) noexcept { std::swap(block_, other.block_); }

    explicit operator bool() const noexcept { return block_ != nullptr; }
    bool empty() const noexcept { return block_ == nullptr; }

    // A handle whose release calls f() once (f is moved in; it must not throw). When the
    // handle's block cannot be allocated, zel::out_of_memory_exception is thrown at `where`.
    template <typename F>
    static handle2 from_callback(F&& f, const location& where = location::current()) {
        using fn = std::remove_cvref_t<F>;
        auto* block = new (std::nothrow) hidden::in_place_shared_info<invoker<fn>>(std::forward<F>(f));
        if (block == nullptr) throw_out_of_memory_exception(where);
        return handle2(block);
    }

private:
    explicit handle2(hidden::basic_shared_info* block) noexcept : block_(block) {}

    hidden::basic_shared_info* block_ = nullptr;
};

// A list of handles owned by an object. `dispose_handles` (and the destructor) release
// them from the last added to the first; handles added while disposing are released too.
class enable_handle2_disposer {
public:
    // Keeps h until the handles are disposed.
    void add_handle(handle2 h) { handles_.push_back(std::move(h)); }

    void dispose_handles() noexcept {
        while (!handles_.empty()) {
            array<handle2> taken(std::move(handles_));
            while (!taken.empty()) {
                handle2 last(std::move(taken.back()));
                taken.pop_back();
                last.reset();
            }
        }
    }

    int32_t handle_count() const noexcept { return handles_.size(); }

protected:
    enable_handle2_disposer() noexcept = default;
    enable_handle2_disposer(const enable_handle2_disposer&) = delete;
    enable_handle2_disposer& operator=(const enable_handle2_disposer&) = delete;
    ~enable_handle2_disposer() { dispose_handles(); }

private:
    array<handle2> handles_;
};

// The same list as an object of its own.
class handle2_disposer final : public enable_handle2_disposer {
public:
    handle2_disposer() noexcept = default;
    ~handle2_disposer() = default;
};

}  // namespace zel
