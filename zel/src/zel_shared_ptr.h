#pragma once
// Reference-counted ownership: `zel::shared_ptr`, `zel::weak_ptr` and
// `zel::enable_shared_from_this`, over a polymorphic control block that counts strong
// and weak references atomically.
//
// Guarantees: copies of one shared_ptr may be released on different threads; the object
// is disposed exactly once, by the thread that drops the last strong reference, and the
// control block is freed once, when the last weak reference (the strong owners together
// hold one) is gone. A weak reference locks only while the object is alive.
// The holders themselves are not synchronised: one holder belongs to one thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "zel_exception.h"

namespace zel {

template <typename T>
class shared_ptr;
template <typename T>
class weak_ptr;
template <typename T>
class enable_shared_from_this;

namespace hidden {

// Control block: both counts start at 1.
class basic_shared_info {
public:
    basic_shared_info() noexcept = default;
    basic_shared_info(const basic_shared_info&) = delete;
    basic_shared_info& operator=(const basic_shared_info&) = delete;
    // Frees the block.
    virtual ~basic_shared_info() = default;
    // Destroys the shared object.
    virtual void dispose() noexcept = 0;

    void add_strong() noexcept { strong_.fetch_add(1, std::memory_order_relaxed); }
    void add_weak() noexcept { weak_.fetch_add(1, std::memory_order_relaxed); }

    void release_strong() noexcept {
        if (strong_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        dispose();
        release_weak();
    }
    void release_weak() noexcept {
        if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // Adds a strong reference unless the object is already gone.
    bool try_add_strong() noexcept {
        int32_t count = strong_.load(std::memory_order_relaxed);
        while (count != 0) {
            if (strong_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
        return false;
    }

    int32_t strong_count() const noexcept { return strong_.load(std::memory_order_acquire); }
    int32_t weak_count() const noexcept { return weak_.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> strong_{1};
    std::atomic<int32_t> weak_{1};
};

// Control block for an object allocated separately; dispose deletes it.
template <typename T>
class shared_info final : public basic_shared_info {
public:
    explicit shared_info(T* object) noexcept : object_(object) {}
    void dispose() noexcept override { delete object_; }

private:
    T* object_;
};

// Control block with the object inside (one allocation).
template <typename T>
class in_place_shared_info final : public basic_shared_info {
public:
    template <typename... Args>
    explicit in_place_shared_info(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    T* object() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }
    void dispose() noexcept override { object()->~T(); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

template <typename T>
concept shares_from_this = requires {
    typename T::shared_from_this_type;
};

}  // namespace hidden

template <typename T>
class shared_ptr {
public:
    using element_type = T;

    constexpr shared_ptr() noexcept : object_(nullptr), control_(nullptr) {}
    constexpr shared_ptr(std::nullptr_t) noexcept : shared_ptr() {}

    // Takes ownership of p. When no control block can be made, p is deleted and
    // zel::out_of_memory_exception is thrown.
    template <typename U>
    requires std::is_convertible_v<U*, T*>
    explicit shared_ptr(U* p, const location& where = location::current()) : object_(p), control_(nullptr) {
        if (p == nullptr) return;
        control_ = new (std::nothrow) hidden::shared_info<U>(p);
        if (control_ == nullptr) {
            delete p;
            throw_out_of_memory_exception(where);
        }
        hook_shared_from_this(p);
    }

    // Shares other's control block while pointing at object (a part of other's object).
    template <typename U>
    shared_ptr(const shared_ptr<U>& other, T* object) noexcept : object_(object), control_(other.control_) {
        if (control_ != nullptr) control_->add_strong();
    }

    shared_ptr(const shared_ptr& other) noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) control_->add_strong();
    }
    shared_ptr(shared_ptr&& other) noexcept : object_(other.object_), control_(other.control_) {
        other.object_ = nullptr;
        other.control_ = nullptr;
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> shared_ptr(const shared_ptr<U>& other)
    noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) control_->add_strong();
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> shared_ptr(shared_ptr<U>&& other)
    noexcept : object_(other.object_), control_(other.control_) {
        other.object_ = nullptr;
        other.control_ = nullptr;
    }

    ~shared_ptr() {
        if (control_ != nullptr) control_->release_strong();
    }

    shared_ptr& operator=(const shared_ptr& other) noexcept {
        shared_ptr(other).swap(*this);
        return *this;
    }
    shared_ptr& operator=(shared_ptr&& other) noexcept {
        shared_ptr(std::move(other)).swap(*this);
        return *this;
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> shared_ptr& operator=(shared_ptr<U> other) noexcept {
        shared_ptr(std::move(other)).swap(*this);
        return *this;
    }
    shared_ptr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    void reset() noexcept { shared_ptr().swap(*this); }
    void swap(shared_ptr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(control_, other.control_);
    }

    T* get() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    int32_t use_count() const noexcept { return control_ != nullptr ? control_->strong_count() : 0; }

    template <typename U>
    friend bool operator==(const shared_ptr& a, const shared_ptr<U>& b) noexcept {
        return a.get() == b.get();
    }
    friend bool operator==(const shared_ptr& a, std::nullptr_t) noexcept { return a.object_ == nullptr; }

private:
    template <typename U>
    friend class shared_ptr;
    template <typename U>
    friend class weak_ptr;
    template <typename U, typename... Args>
    friend shared_ptr<U> make_shared(Args&&... args);

    // Adopts a strong reference that the caller already holds.
    shared_ptr(T* object, hidden::basic_shared_info* control) noexcept : object_(object), control_(control) {}

    template <typename U>
    void hook_shared_from_this(U* p) noexcept {
        if constexpr (hidden::shares_from_this<U>) {
            using base = typename U::shared_from_this_type;
            const enable_shared_from_this<base>* self = static_cast<const enable_shared_from_this<base>*>(p);
            if (self->weak_self_.expired()) self->weak_self_ = weak_ptr<base>(shared_ptr<base>(*this, p));
        }
    }

    T* object_;
    hidden::basic_shared_info* control_;
};

// Makes the object and its control block in one allocation. When the block cannot be
// allocated, zel::out_of_memory_exception is thrown (located here) and nothing is made.
template <typename T, typename... Args>
shared_ptr<T> make_shared(Args&&... args) {
    auto* block = new (std::nothrow) hidden::in_place_shared_info<T>(std::forward<Args>(args)...);
    if (block == nullptr) throw_out_of_memory_exception();
    shared_ptr<T> result(block->object(), block);
    result.hook_shared_from_this(block->object());
    return result;
}

template <typename T, typename U>
shared_ptr<T> static_pointer_cast(const shared_ptr<U>& p) noexcept {
    return shared_ptr<T>(p, static_cast<T*>(p.get()));
}

template <typename T, typename U>
shared_ptr<T> dynamic_pointer_cast(const shared_ptr<U>& p) noexcept {
    T* object = dynamic_cast<T*>(p.get());
    return object != nullptr ? shared_ptr<T>(p, object) : shared_ptr<T>();
}

// A weak reference: keeps the control block, not the object.
template <typename T>
class weak_ptr {
public:
    constexpr weak_ptr() noexcept : object_(nullptr), control_(nullptr) {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> weak_ptr(const shared_ptr<U>& p)
    noexcept : object_(p.object_), control_(p.control_) {
        if (control_ != nullptr) control_->add_weak();
    }
    weak_ptr(const weak_ptr& other) noexcept : object_(other.object_), control_(other.control_) {
        if (control_ != nullptr) control_->add_weak();
    }
    weak_ptr(weak_ptr&& other) noexcept : object_(other.object_), control_(other.control_) {
        other.object_ = nullptr;
        other.control_ = nullptr;
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> weak_ptr(const weak_ptr<U>& other)
    noexcept : weak_ptr(other.lock()) {}

    ~weak_ptr() {
        if (control_ != nullptr) control_->release_weak();
    }

    weak_ptr& operator=(const weak_ptr& other) noexcept {
        weak_ptr(other).swap(*this);
        return *this;
    }
    weak_ptr& operator=(weak_ptr&& other) noexcept {
        weak_ptr(std::move(other)).swap(*this);
        return *this;
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> weak_ptr& operator=(const shared_ptr<U>& p) noexcept {
        weak_ptr(p).swap(*this);
        return *this;
    }

    void reset() noexcept { weak_ptr().swap(*this); }
    void swap(weak_ptr& other) noexcept {
        std::swap(object_, other.object_);
        std::swap(control_, other.control_);
    }

    // A strong reference while the object lives; empty afterwards.
    shared_ptr<T> lock() const noexcept {
        if (control_ == nullptr || !control_->try_add_strong()) return shared_ptr<T>();
        return shared_ptr<T>(object_, control_);
    }
    bool expired() const noexcept { return control_ == nullptr || control_->strong_count() == 0; }

private:
    template <typename U>
    friend class weak_ptr;

    T* object_;
    hidden::basic_shared_info* control_;
};

// Base for objects that hand out shared references to themselves. The weak self
// reference is set when the object's first shared_ptr (or make_shared) is made.
template <typename T>
class enable_shared_from_this {
public:
    using shared_from_this_type = T;

    shared_ptr<T> shared_from_this() { return weak_self_.lock(); }
    shared_ptr<const T> shared_from_this() const { return weak_self_.lock(); }
    weak_ptr<T> weak_from_this() const noexcept { return weak_self_; }

protected:
    enable_shared_from_this() noexcept = default;
    enable_shared_from_this(const enable_shared_from_this&) noexcept {}
    enable_shared_from_this& operator=(const enable_shared_from_this&) noexcept { return *this; }
    ~enable_shared_from_this() = default;

private:
    template <typename U>
    friend class shared_ptr;

    mutable weak_ptr<T> weak_self_;
};

}  // namespace zel
