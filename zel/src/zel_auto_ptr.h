#pragma once
// `zel::auto_ptr<T>`: the sole owner of one heap object. Raw pointers never own; an
// auto_ptr deletes its object (through the virtual destructor of a polymorphic class)
// when it is reset or destroyed. A moved-from auto_ptr is empty.

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace zel {

template <typename T>
class auto_ptr {
public:
    using element_type = T;

    constexpr auto_ptr() noexcept : p_(nullptr) {}
    constexpr auto_ptr(std::nullptr_t) noexcept : p_(nullptr) {}
    // Takes ownership of p.
    explicit auto_ptr(T* p) noexcept : p_(p) {}
    auto_ptr(auto_ptr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    template <typename U>
    requires std::is_convertible_v<U*, T*> auto_ptr(auto_ptr<U>&& other)
    noexcept : p_(other.release()) {}
    auto_ptr(const auto_ptr&) = delete;
    auto_ptr& operator=(const auto_ptr&) = delete;

    ~auto_ptr() {
        delete p_;
        p_ = reinterpret_cast<T*>(~std::uintptr_t{0});  // released holder
    }

    auto_ptr& operator=(auto_ptr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    template <typename U>
    requires std::is_convertible_v<U*, T*> auto_ptr& operator=(auto_ptr<U>&& other) noexcept {
        reset(other.release());
        return *this;
    }
    auto_ptr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Deletes the held object (if any) and holds p instead.
    void reset(T* p = nullptr) noexcept {
        T* old = std::exchange(p_, p);
        delete old;
    }
    // Gives up ownership without deleting.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }

    T* get() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    friend bool operator==(const auto_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_;
};

}  // namespace zel
