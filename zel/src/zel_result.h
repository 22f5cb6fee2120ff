#pragma once
// `zel::result<T, E>`: the outcome of an operation, either a value T (also `void`: success
// without a value) or an error E. Reading the value of a result that holds an error throws
// `zel::no_value_in_result_exception<E>` with the caller's message and location; the
// exception keeps a copy of the error and, when the error renders as text, a context note
// "Err: TEXT". A moved-from result holds neither; reading it throws zel::result_exception.

#include <concepts>
#include <type_traits>
#include <utility>

#include "zel_exception.h"
#include "zel_format.h"
#include "zel_variant.h"

namespace zel {

// Selects the error alternative when constructing a result: `result<int, string>(error_tag, "x")`.
struct error_tag_t {
    explicit constexpr error_tag_t() = default;
};
inline constexpr error_tag_t error_tag{};
// Selects the value alternative.
struct value_tag_t {
    explicit constexpr value_tag_t() = default;
};
inline constexpr value_tag_t value_tag{};

namespace result_detail {

// The value alternative of result<void, E>.
struct no_value {
    friend bool operator==(no_value, no_value) noexcept { return true; }
};

template <typename T>
using stored = std::conditional_t<std::is_void_v<T>, no_value, T>;

// Errors that render as text: texts and values with `to_string(zel::string&)`.
template <typename E>
concept renders_as_text = std::convertible_to<const E&, array_const_ref<char>> || requires(const E& e, string& out) {
    e.to_string(out);
};

template <typename E>
void append_text(string& out, const E& e) {
    if constexpr (std::convertible_to<const E&, array_const_ref<char>>) {
        out.append(array_const_ref<char>(e));
    } else {
        e.to_string(out);
    }
}

[[noreturn]] void throw_empty_result(array_const_ref<char> message, const location& where);

}  // namespace result_detail

// Thrown when the value of a result is read while it holds an error; keeps that error.
template <typename E>
class no_value_in_result_exception : public result_exception {
public:
    no_value_in_result_exception(array_const_ref<char> message, const E& error)
        : result_exception(message), error_(error) {}

    const E& error() const noexcept { return error_; }

private:
    E error_;
};

template <typename T, typename E>
class result {
    using value_type = result_detail::stored<T>;
    using storage = variant<E, value_type>;

public:
    using error_type = E;

    // A default-constructed value (success for result<void, E>).
    result() requires std::default_initializable<value_type> : held_(std::in_place_index<1>) {}

    template <typename U = value_type>
    requires(!std::is_same_v<std::remove_cvref_t<U>, result> && !std::is_same_v<value_type, E> &&
             std::constructible_from<value_type, U&&> && !std::constructible_from<E, U&&>) result(U&& value)
        : held_(std::in_place_index<1>, std::forward<U>(value)) {}

    template <typename U = E>
    requires(!std::is_same_v<std::remove_cvref_t<U>, result> && !std::is_same_v<value_type, E> &&
             std::constructible_from<E, U&&> && !std::constructible_from<value_type, U&&>) result(U&& error)
        : held_(std::in_place_index<0>, std::forward<U>(error)) {}

    template <typename... Args>
    explicit result(value_tag_t, Args&&... args) : held_(std::in_place_index<1>, std::forward<Args>(args)...) {}
    template <typename... Args>
    explicit result(error_tag_t, Args&&... args) : held_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    // True while a value is held.
    bool has_value() const noexcept { return held_.index() == 1; }
    explicit operator bool() const noexcept { return has_value(); }
    bool has_error() const noexcept { return held_.index() == 0; }

    // The value. Holding an error: throws no_value_in_result_exception<E> with message and
    // where (the caller's place), a copy of the error and the note "Err: TEXT" when the error
    // renders as text.
    value_type& value(array_const_ref<char> message, const location& where = location::current()) {
        if (!has_value()) throw_no_value(message, where);
        return *held_.template get_if<1>();
    }
    const value_type& value(array_const_ref<char> message, const location& where = location::current()) const {
        if (!has_value()) throw_no_value(message, where);
        return *held_.template get_if<1>();
    }
    // Throws like value() when the result holds an error.
    void check(array_const_ref<char> message, const location& where = location::current()) const {
        if (!has_value()) throw_no_value(message, where);
    }

    // The held error; throws zel::result_exception when there is none.
    E& error(const location& where = location::current()) {
        if (!has_error()) result_detail::throw_empty_result("Result holds no error", where);
        return *held_.template get_if<0>();
    }
    const E& error(const location& where = location::current()) const {
        if (!has_error()) result_detail::throw_empty_result("Result holds no error", where);
        return *held_.template get_if<0>();
    }

    friend bool operator==(const result& a, const result& b) requires std::equality_comparable<storage> {
        return a.held_ == b.held_;
    }

private:
    [[noreturn]] void throw_no_value(array_const_ref<char> message, const location& where) const {
        const E* error = held_.template get_if<0>();
        if (error == nullptr) result_detail::throw_empty_result(message, where);
        no_value_in_result_exception<E> e(message, *error);
        if constexpr (result_detail::renders_as_text<E>) {
            e.add_context(where, string::formatted("Err: %{}", *error));
        }
        throw_exception(std::move(e), where);
    }

    storage held_;
};

}  // namespace zel
