#pragma once
// `zel::optional<T>`: a value that may be absent. Reading the value of an empty optional
// throws zel::optional_is_null_exception ("Optional value is null") located here.
// A moved-from optional keeps its state; its value is in the moved-from state.

#include <new>
#include <type_traits>
#include <utility>

#include "zel_exception.h"

namespace zel {

template <typename T>
class optional {
public:
    using value_type = T;

    // Empty.
    optional() noexcept : empty_(true) {}
    optional(const T& value) : empty_(true) { emplace(value); }
    optional(T&& value) : empty_(true) { emplace(std::move(value)); }

    optional(const optional& other) : empty_(true) {
        if (!other.empty_) emplace(other.ref());
    }
    optional(optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>) : empty_(true) {
        if (!other.empty_) emplace(std::move(other.ref()));
    }

    ~optional() { reset(); }

    optional& operator=(const optional& other) {
        if (this == &other) return *this;
        if (other.empty_) {
            reset();
        } else if (empty_) {
            emplace(other.ref());
        } else {
            ref() = other.ref();
        }
        return *this;
    }
    optional& operator=(optional&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>) {
        if (this == &other) return *this;
        if (other.empty_) {
            reset();
        } else if (empty_) {
            emplace(std::move(other.ref()));
        } else {
            ref() = std::move(other.ref());
        }
        return *this;
    }
    optional& operator=(const T& value) {
        if (empty_)
            emplace(value);
        else
            ref() = value;
        return *this;
    }
    optional& operator=(T&& value) {
        if (empty_)
            emplace(std::move(value));
        else
            ref() = std::move(value);
        return *this;
    }

    // Destroys the value, if any; the optional becomes empty.
    void reset() noexcept {
        if (!empty_) {
            ref().~T();
            empty_ = true;
        }
    }

    template <typename... Args>
    T& emplace(Args&&... args) {
        reset();
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
        empty_ = false;
        return ref();
    }

    bool has_value() const noexcept { return !empty_; }
    bool empty() const noexcept { return empty_; }
    explicit operator bool() const noexcept { return !empty_; }

    T& value() & {
        if (empty_) throw_optional_is_null_exception(location::current());
        return ref();
    }
    const T& value() const& {
        if (empty_) throw_optional_is_null_exception(location::current());
        return ref();
    }
    T&& value() && {
        if (empty_) throw_optional_is_null_exception(location::current());
        return std::move(ref());
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return empty_ ? static_cast<T>(std::forward<U>(fallback)) : ref();
    }

    friend bool operator==(const optional& a, const optional& b) {
        if (a.empty_ || b.empty_) return a.empty_ == b.empty_;
        return a.ref() == b.ref();
    }

private:
    T& ref() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    const T& ref() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }

    alignas(T) unsigned char storage_[sizeof(T)];
    bool empty_;
};

}  // namespace zel
