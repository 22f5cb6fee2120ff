#pragma once
// `zel::variant<A0, ..., An-1>`: a value that holds one of its alternatives, or nothing.
// The tag is the index of the held alternative in the order of the template arguments, or
// n while the variant holds nothing (at construction without a value, after reset and after
// it was moved from). A variant belongs to one thread at a time.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "zel_exception.h"

namespace zel {

namespace variant_detail {

template <typename T, typename... A>
constexpr std::size_t count_of = (std::size_t{0} + ... + (std::is_same_v<T, A> ? 1u : 0u));

template <typename T, typename... A>
constexpr uint8_t index_of() {
    uint8_t i = 0;
    bool found = false;
    ((found = found || std::is_same_v<T, A>, i += found ? 0 : 1), ...);
    return i;
}

template <std::size_t I, typename... A>
using alternative = std::tuple_element_t<I, std::tuple<A...>>;

[[noreturn]] void throw_wrong_alternative(const location& where);

}  // namespace variant_detail

template <typename... A>
class variant {
    static_assert(sizeof...(A) > 0 && sizeof...(A) < 255, "a variant has 1 to 254 alternatives");
    static_assert((std::is_nothrow_move_constructible_v<A> && ...), "alternatives must move without throwing");

public:
    // The tag of a variant that holds nothing.
    static constexpr uint8_t npos = static_cast<uint8_t>(sizeof...(A));

    template <typename T>
    static constexpr bool is_alternative = variant_detail::count_of<T, A...> == 1;
    template <typename T>
    static constexpr uint8_t index_of = variant_detail::index_of<T, A...>();

    // Holds nothing.
    variant() noexcept = default;

    // Holds a copy (or the moved value) of the alternative whose type is U.
    template <typename U>
    requires is_alternative<std::remove_cvref_t<U>> variant(U&& value) {
        emplace<std::remove_cvref_t<U>>(std::forward<U>(value));
    }
    template <typename T, typename... Args>
    explicit variant(std::in_place_type_t<T>, Args&&... args) {
        emplace<T>(std::forward<Args>(args)...);
    }
    template <std::size_t I, typename... Args>
    explicit variant(std::in_place_index_t<I>, Args&&... args) {
        construct<I>(std::forward<Args>(args)...);
    }

    variant(const variant& other) {
        other.visit_index([&]<std::size_t I>() { construct<I>(other.template ref<I>()); });
    }
    // Takes the other's alternative; the other holds nothing afterwards.
    variant(variant&& other) noexcept {
        other.visit_index([&]<std::size_t I>() { construct<I>(std::move(other.template ref<I>())); });
        other.reset();
    }

    ~variant() { reset(); }

    // Assigns when both hold the same alternative; otherwise destroys the held one and
    // copy-constructs the other's.
    variant& operator=(const variant& other) {
        if (this == &other) return *this;
        if (tag_ == other.tag_) {
            visit_index([&]<std::size_t I>() { ref<I>() = other.template ref<I>(); });
        } else {
            reset();
            other.visit_index([&]<std::size_t I>() { construct<I>(other.template ref<I>()); });
        }
        return *this;
    }
    variant& operator=(variant&& other) noexcept {
        if (this == &other) return *this;
        if (tag_ == other.tag_) {
            visit_index([&]<std::size_t I>() { ref<I>() = std::move(other.template ref<I>()); });
        } else {
            reset();
            other.visit_index([&]<std::size_t I>() { construct<I>(std::move(other.template ref<I>())); });
        }
        other.reset();
        return *this;
    }
    template <typename U>
    requires is_alternative<std::remove_cvref_t<U>> variant& operator=(U&& value) {
        using T = std::remove_cvref_t<U>;
        if (tag_ == index_of<T>) {
            ref<index_of<T>>() = std::forward<U>(value);
        } else {
            emplace<T>(std::forward<U>(value));
        }
        return *this;
    }

    // Destroys the held alternative; the variant then holds nothing. Nothing happens when it
    // already holds nothing.
    void reset() noexcept {
        if (tag_ == npos) return;
        visit_index([&]<std::size_t I>() {
            using T = variant_detail::alternative<I, A...>;
            ref<I>().~T();
        });
        tag_ = npos;
    }

    // Replaces the content by a new T built from args. When building throws, the variant
    // holds nothing.
    template <typename T, typename... Args>
    requires is_alternative<T> T& emplace(Args&&... args) {
        reset();
        construct<index_of<T>>(std::forward<Args>(args)...);
        return ref<index_of<T>>();
    }

    // The same by index, for variants that list one type more than once.
    template <std::size_t I, typename... Args>
    requires(I < sizeof...(A)) variant_detail::alternative<I, A...>
    &emplace(Args&&... args) {
        reset();
        construct<I>(std::forward<Args>(args)...);
        return ref<I>();
    }

    // The tag: the index of the held alternative, npos when empty.
    uint8_t index() const noexcept { return tag_; }
    bool empty() const noexcept { return tag_ == npos; }
    template <typename T>
    bool holds() const noexcept {
        return tag_ == index_of<T>;
    }

    // The held T; throws zel::general_exception when the variant holds something else.
    template <typename T>
    T& get(const location& where = location::current()) {
        if (tag_ != index_of<T>) variant_detail::throw_wrong_alternative(where);
        return ref<index_of<T>>();
    }
    template <typename T>
    const T& get(const location& where = location::current()) const {
        if (tag_ != index_of<T>) variant_detail::throw_wrong_alternative(where);
        return ref<index_of<T>>();
    }
    template <typename T>
    T* get_if() noexcept {
        return tag_ == index_of<T> ? &ref<index_of<T>>() : nullptr;
    }
    template <typename T>
    const T* get_if() const noexcept {
        return tag_ == index_of<T> ? &ref<index_of<T>>() : nullptr;
    }

    template <std::size_t I>
    variant_detail::alternative<I, A...>* get_if() noexcept {
        return tag_ == I ? &ref<I>() : nullptr;
    }
    template <std::size_t I>
    const variant_detail::alternative<I, A...>* get_if() const noexcept {
        return tag_ == I ? &ref<I>() : nullptr;
    }

    // Calls f with the held alternative; nothing when the variant is empty.
    template <typename F>
    void visit(F&& f) {
        visit_index([&]<std::size_t I>() { f(ref<I>()); });
    }
    template <typename F>
    void visit(F&& f) const {
        visit_index([&]<std::size_t I>() { f(ref<I>()); });
    }

    friend bool operator==(const variant& a, const variant& b) requires(std::equality_comparable<A>&&...) {
        if (a.tag_ != b.tag_) return false;
        bool equal = true;
        a.visit_index([&]<std::size_t I>() { equal = a.template ref<I>() == b.template ref<I>(); });
        return equal;
    }

private:
    template <std::size_t I>
    variant_detail::alternative<I, A...>& ref() noexcept {
        return *std::launder(reinterpret_cast<variant_detail::alternative<I, A...>*>(storage_));
    }
    template <std::size_t I>
    const variant_detail::alternative<I, A...>& ref() const noexcept {
        return *std::launder(reinterpret_cast<const variant_detail::alternative<I, A...>*>(storage_));
    }
    // Builds alternative I into the storage of an empty variant.
    template <std::size_t I, typename... Args>
    void construct(Args&&... args) {
        ::new (static_cast<void*>(storage_)) variant_detail::alternative<I, A...>(std::forward<Args>(args)...);
        tag_ = static_cast<uint8_t>(I);
    }
    // Calls f.template operator()<tag>() for the held alternative.
    template <typename F>
    void visit_index(F&& f) const {
        visit_index_impl(f, std::index_sequence_for<A...>{});
    }
    template <typename F, std::size_t... I>
    void visit_index_impl(F& f, std::index_sequence<I...>) const {
        ((tag_ == I ? (f.template operator()<I>(), 0) : 0), ...);
    }

    alignas(A...) unsigned char storage_[std::max({sizeof(A)...})];
    uint8_t tag_ = npos;
};

}  // namespace zel
