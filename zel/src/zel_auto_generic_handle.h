#pragma once
// `zel::auto_generic_handle<W>`: the sole owner of one system handle (a file descriptor, for
// example). W names the handle type, its invalid value and how to close it:
//   struct W { using value_type = ...; static value_type invalid() noexcept; static void close(value_type) noexcept; };
// Destroying or resetting the holder closes a valid handle; releasing twice is harmless. A moved-from
// holder is invalid.

#include <utility>

namespace zel {

template <typename W>
class auto_generic_handle {
public:
    using value_type = typename W::value_type;

    auto_generic_handle() noexcept : handle_(W::invalid()) {}
    // Takes ownership of the handle.
    explicit auto_generic_handle(value_type handle) noexcept : handle_(handle) {}
    auto_generic_handle(auto_generic_handle&& other) noexcept : handle_(other.release()) {}
    auto_generic_handle& operator=(auto_generic_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    auto_generic_handle(const auto_generic_handle&) = delete;
    auto_generic_handle& operator=(const auto_generic_handle&) = delete;
    ~auto_generic_handle() { reset(); }

    value_type get() const noexcept { return handle_; }
    bool valid() const noexcept { return handle_ != W::invalid(); }
    explicit operator bool() const noexcept { return valid(); }

    // Closes the held handle (when valid) and holds the given one instead.
    void reset(value_type handle = W::invalid()) noexcept {
        const value_type old = std::exchange(handle_, handle);
        if (old != W::invalid()) W::close(old);
    }
    // Gives the handle up without closing it; the holder becomes invalid.
    [[nodiscard]] value_type release() noexcept { return std::exchange(handle_, W::invalid()); }

private:
    value_type handle_;
};

}  // namespace zel
