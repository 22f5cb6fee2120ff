#pragma once
// Callbacks: `zel::callback<Sig>` (copyable, called any number of times) and
// `zel::one_shot_callback<Sig>` (move-only, called at most once).
//
// Guarantees: a callable object of up to 32 bytes (a lambda with its captures, an object
// pointer with a member function) lives inside the callback's 40-byte storage, so making,
// copying, moving and destroying such a callback never allocates; larger callables are
// kept on the heap. A moved-from callback is empty. Invoking an empty callback throws
// zel::general_exception "Empty callback invoked" instead of crashing; holders test for
// emptiness first. A callback has no locking and belongs to the thread holding it; a
// member-function callback does not keep its object alive.

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "zel_location.h"
#include "zel_shared_ptr.h"

namespace zel {

// Base of classes whose objects are never copied.
class noncopyable {
protected:
    noncopyable() noexcept = default;
    ~noncopyable() = default;

public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};

template <typename Sig>
class callback;
template <typename Sig>
class one_shot_callback;

namespace callback_detail {

inline constexpr std::size_t storage_size = 40;
inline constexpr std::size_t storage_align = 8;

[[noreturn]] void throw_empty_callback(const location& where);

template <typename F>
inline constexpr bool fits_inline(std::size_t object_size) {
    return object_size <= storage_size && alignof(F) <= storage_align && std::is_nothrow_move_constructible_v<F>;
}

template <typename T>
struct is_callback : std::false_type {};
template <typename Sig>
struct is_callback<callback<Sig>> : std::true_type {};
template <typename Sig>
struct is_callback<one_shot_callback<Sig>> : std::true_type {};

// Calls f with the arguments, converting the result to R (discarding it for void).
template <typename R, typename F, typename... Args>
R invoke_r(F& f, Args&&... args) {
    if constexpr (std::is_void_v<R>) {
        std::invoke(f, std::forward<Args>(args)...);
    } else {
        return std::invoke(f, std::forward<Args>(args)...);
    }
}

}  // namespace callback_detail

template <typename R, typename... A>
class one_shot_callback<R(A...)> {
public:
    // Interface of a stored callable that is invoked at most once.
    class basic_fun : public noncopyable {
    public:
        virtual R invoke_once(A... args) = 0;
        // Moves the callable into `storage` (when it lives in `own_storage`) and returns
        // the new address; a heap callable returns itself.
        virtual basic_fun* move_to(void* storage, void* own_storage) noexcept = 0;
        // Destroys the callable: in place when it lives in `own_storage`, else deletes it.
        virtual void release(void* own_storage) noexcept = 0;
        virtual ~basic_fun() = default;
    };

    one_shot_callback() noexcept = default;
    one_shot_callback(std::nullptr_t) noexcept {}

    // From any callable object (moved in), including move-only ones.
    template <typename F>
    requires(!callback_detail::is_callback<std::remove_cvref_t<F>>::value &&
             std::is_invocable_r_v<R, std::remove_cvref_t<F>&, A...>) one_shot_callback(F&& f) {
        emplace<one_shot_fun<std::remove_cvref_t<F>>>(std::forward<F>(f));
    }
    // From an object and one of its member functions; the object is not owned.
    template <typename C>
    one_shot_callback(C* object, R (C::*method)(A...)) {
        emplace<one_shot_fun<member_call<C, R (C::*)(A...)>>>(member_call<C, R (C::*)(A...)>{object, method});
    }
    template <typename C>
    one_shot_callback(const C* object, R (C::*method)(A...) const) {
        emplace<one_shot_fun<member_call<const C, R (C::*)(A...) const>>>(
            member_call<const C, R (C::*)(A...) const>{object, method});
    }
    // From a copyable callback, kept in a shared block.
    one_shot_callback(callback<R(A...)> c) {
        if (c) emplace<one_shot_fun<from_callback>>(from_callback{make_shared<callback<R(A...)>>(std::move(c))});
    }

    one_shot_callback(one_shot_callback&& other) noexcept { take(other); }
    one_shot_callback& operator=(one_shot_callback&& other) noexcept {
        if (fun_ != other.fun_) {
            reset();
            take(other);
        }
        return *this;
    }
    one_shot_callback& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~one_shot_callback() { reset(); }

    void reset() noexcept {
        if (fun_ != nullptr) std::exchange(fun_, nullptr)->release(storage_);
    }

    explicit operator bool() const noexcept { return fun_ != nullptr; }
    bool empty() const noexcept { return fun_ == nullptr; }

    // Calls the callable; the holder calls it at most once.
    R operator()(A... args) {
        if (fun_ == nullptr) callback_detail::throw_empty_callback(location::current());
        return fun_->invoke_once(std::forward<A>(args)...);
    }

private:
    template <typename C, typename M>
    struct member_call {
        C* object;
        M method;
        R operator()(A... args) const { return (object->*method)(std::forward<A>(args)...); }
    };

    struct from_callback {
        shared_ptr<callback<R(A...)>> invoker;
        R operator()(A... args) const { return (*invoker)(std::forward<A>(args)...); }
    };

    template <typename F>
    class one_shot_fun final : public basic_fun {
    public:
        template <typename G>
        explicit one_shot_fun(G&& f) : f_(std::forward<G>(f)) {}
        R invoke_once(A... args) override { return callback_detail::invoke_r<R>(f_, std::forward<A>(args)...); }
        basic_fun* move_to(void* storage, void* own_storage) noexcept override {
            if constexpr (!callback_detail::fits_inline<one_shot_fun>(sizeof(one_shot_fun))) {
                return this;  // heap callables only change hands
            } else {
                if (this != own_storage) return this;
                auto* moved = ::new (storage) one_shot_fun(std::move(f_));
                this->~one_shot_fun();
                return moved;
            }
        }
        void release(void* own_storage) noexcept override {
            if (this == own_storage)
                this->~one_shot_fun();
            else
                delete this;
        }

    private:
        F f_;
    };

    template <typename Fun, typename G>
    void emplace(G&& f) {
        if constexpr (callback_detail::fits_inline<Fun>(sizeof(Fun))) {
            std::memset(storage_, 0, sizeof storage_);
            fun_ = ::new (static_cast<void*>(storage_)) Fun(std::forward<G>(f));
        } else {
            fun_ = new Fun(std::forward<G>(f));
        }
    }

    void take(one_shot_callback& other) noexcept {
        if (other.fun_ != nullptr) fun_ = std::exchange(other.fun_, nullptr)->move_to(storage_, other.storage_);
    }

    alignas(callback_detail::storage_align) unsigned char storage_[callback_detail::storage_size];
    basic_fun* fun_ = nullptr;
};

template <typename R, typename... A>
class callback<R(A...)> {
public:
    // Interface of a stored callable that can be copied and invoked repeatedly.
    class basic_fun : public one_shot_callback<R(A...)>::basic_fun {
    public:
        virtual R invoke(A... args) = 0;
        // Copies the callable into `storage` (when it lives in `own_storage`) or onto the
        // heap and returns the copy.
        virtual basic_fun* clone_to(void* storage, void* own_storage) const = 0;
        basic_fun* move_to(void* storage, void* own_storage) noexcept override = 0;
    };

    callback() noexcept = default;
    callback(std::nullptr_t) noexcept {}

    template <typename F>
    requires(!callback_detail::is_callback<std::remove_cvref_t<F>>::value &&
             std::is_copy_constructible_v<std::remove_cvref_t<F>> &&
             std::is_invocable_r_v<R, std::remove_cvref_t<F>&, A...>) callback(F&& f) {
        emplace<other_fun<std::remove_cvref_t<F>>>(std::forward<F>(f));
    }
    template <typename C>
    callback(C* object, R (C::*method)(A...)) {
        emplace<member_fun<C, R (C::*)(A...)>>(object, method);
    }
    template <typename C>
    callback(const C* object, R (C::*method)(A...) const) {
        emplace<member_fun<const C, R (C::*)(A...) const>>(object, method);
    }

    callback(const callback& other) {
        if (other.fun_ != nullptr) fun_ = other.fun_->clone_to(storage_, const_cast<unsigned char*>(other.storage_));
    }
    callback(callback&& other) noexcept { take(other); }
    callback& operator=(const callback& other) {
        if (this != &other) {
            reset();
            if (other.fun_ != nullptr)
                fun_ = other.fun_->clone_to(storage_, const_cast<unsigned char*>(other.storage_));
        }
        return *this;
    }
    callback& operator=(callback&& other) noexcept {
        if (fun_ != other.fun_) {
            reset();
            take(other);
        }
        return *this;
    }
    callback& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~callback() { reset(); }

    void reset() noexcept {
        if (fun_ != nullptr) std::exchange(fun_, nullptr)->release(storage_);
    }

    explicit operator bool() const noexcept { return fun_ != nullptr; }
    bool empty() const noexcept { return fun_ == nullptr; }

    R operator()(A... args) const {
        if (fun_ == nullptr) callback_detail::throw_empty_callback(location::current());
        return fun_->invoke(std::forward<A>(args)...);
    }

private:
    template <typename Fun, typename... Args>
    void emplace(Args&&... args) {
        if constexpr (callback_detail::fits_inline<Fun>(sizeof(Fun))) {
            std::memset(storage_, 0, sizeof storage_);
            fun_ = ::new (static_cast<void*>(storage_)) Fun(std::forward<Args>(args)...);
        } else {
            fun_ = new Fun(std::forward<Args>(args)...);
        }
    }

    // Shared copy and move steps of the stored callables.
    template <typename Self>
    class fun_base : public basic_fun {
    public:
        R invoke_once(A... args) override { return this->invoke(std::forward<A>(args)...); }
        basic_fun* clone_to(void* storage, void* own_storage) const override {
            const Self& self = static_cast<const Self&>(*this);
            if constexpr (!callback_detail::fits_inline<Self>(sizeof(Self))) {
                return new Self(self);
            } else {
                if (this != own_storage) return new Self(self);
                return ::new (storage) Self(self);
            }
        }
        basic_fun* move_to(void* storage, void* own_storage) noexcept override {
            if constexpr (!callback_detail::fits_inline<Self>(sizeof(Self))) {
                return this;  // heap callables only change hands
            } else {
                if (this != own_storage) return this;
                Self& self = static_cast<Self&>(*this);
                auto* moved = ::new (storage) Self(std::move(self));
                self.~Self();
                return moved;
            }
        }
        void release(void* own_storage) noexcept override {
            if (this == own_storage)
                static_cast<Self*>(this)->~Self();
            else
                delete static_cast<Self*>(this);
        }
    };

    // An object pointer and a member function of its class; the object is not owned.
    template <typename C, typename M>
    class member_fun final : public fun_base<member_fun<C, M>> {
    public:
        member_fun(C* object, M method) noexcept : object_(object), method_(method) {}
        member_fun(const member_fun& other) noexcept : object_(other.object_), method_(other.method_) {}
        R invoke(A... args) override { return (object_->*method_)(std::forward<A>(args)...); }

    private:
        C* object_;
        M method_;
    };

    // Any function object (a lambda with its captures).
    template <typename F>
    class other_fun final : public fun_base<other_fun<F>> {
    public:
        template <typename G>
        explicit other_fun(G&& f) : f_(std::forward<G>(f)) {}
        other_fun(const other_fun& other) : f_(other.f_) {}
        other_fun(other_fun&& other) noexcept : f_(std::move(other.f_)) {}
        R invoke(A... args) override { return callback_detail::invoke_r<R>(f_, std::forward<A>(args)...); }

    private:
        F f_;
    };

    void take(callback& other) noexcept {
        if (other.fun_ != nullptr) {
            fun_ = static_cast<basic_fun*>(std::exchange(other.fun_, nullptr)->move_to(storage_, other.storage_));
        }
    }

    alignas(callback_detail::storage_align) unsigned char storage_[callback_detail::storage_size];
    basic_fun* fun_ = nullptr;
};

}  // namespace zel
