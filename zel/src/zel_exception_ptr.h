#pragma once
// `zel::exception_ptr`: a copyable handle to a captured exception, the error value that
// belts carry from a failing source to its consumers.
//
// Copies refer to the same exception object; each copy releases its own reference. A
// default-constructed handle refers to nothing. Reference counting follows the standard
// library's exception pointer, so handles may be copied and dropped on any thread.

#include <cstddef>
#include <exception>
#include <utility>

namespace zel {

class exception_ptr {
public:
    exception_ptr() noexcept = default;
    exception_ptr(std::nullptr_t) noexcept {}
    exception_ptr(std::exception_ptr captured) noexcept : ptr_(std::move(captured)) {}

    // The exception being handled; call it inside a catch block.
    static exception_ptr current() noexcept { return exception_ptr(std::current_exception()); }

    // A handle to a copy of e, as if e had been thrown and caught.
    template <typename E>
    static exception_ptr make(E e) noexcept {
        return exception_ptr(std::make_exception_ptr(std::move(e)));
    }

    explicit operator bool() const noexcept { return static_cast<bool>(ptr_); }
    bool empty() const noexcept { return !ptr_; }

    // Throws the referenced exception; an empty handle throws std::bad_exception.
    [[noreturn]] void rethrow() const {
        if (!ptr_) throw std::bad_exception();
        std::rethrow_exception(ptr_);
    }

    const std::exception_ptr& std_ptr() const noexcept { return ptr_; }
    operator std::exception_ptr() const noexcept { return ptr_; }

    void reset() noexcept { ptr_ = nullptr; }

    friend bool operator==(const exception_ptr& a, const exception_ptr& b) noexcept { return a.ptr_ == b.ptr_; }

private:
    std::exception_ptr ptr_;
};

}  // namespace zel
