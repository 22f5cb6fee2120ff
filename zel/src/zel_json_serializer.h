#pragma once
// Typed reading of JSON values: texts, numbers, flags, arrays, optional values and records out of
// a zel::json::object, with exact errors. Every failure is one thrown zel::json::parse_exception
// whose message names what was wrong; each reader layer it passes appends a context note
// (zel::exception::add_context) and rethrows the same object, so the final text shows the path
// to the bad value, innermost note first.
//
// Readers accept exactly one kind and never convert between kinds (an int is never read from a
// text, a float never as an int); another kind fails with
// "Expected one of: [<kind>], but was: <kind>". Notes:
//   "predefined from_json"                the built-in conversions
//   "intrusive from_json" / "ADL from_json"  a record's own reading operation / free function
//   "default adl_serializer::from_json"   around every conversion whose kind was accepted
//   "loading key: \"<key>\""              dict::at_required and dict::at_optional
//   "loading index: <i>"                  array elements
//   "loading optional"                    optional values read from a value that may be null
//
// A type takes part in one of four ways:
//   struct R { static R from_json(const zel::json::dict& d); };        // record, intrusive
//   struct R { static R from_json(const zel::json::object& v); };      // whole value, intrusive
//   void from_json(const zel::json::dict& d, R& out);                  // record, found by ADL
//   void from_json(const zel::json::object& v, R& out);                // whole value, found by ADL
// Whole-value readers accept every kind and make their own checks. Readers of records read their
// keys in order with at_required / at_optional; the first failure ends the reading. Keys that are
// not read are ignored.

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "zel_array.h"
#include "zel_exception.h"
#include "zel_format.h"
#include "zel_json.h"
#include "zel_optional.h"

namespace zel::json {

// "null", "string", "array", "dict", "bool", "int", "float"; "unknown" for any other value.
array_const_ref<char> kind_name(int32_t k) noexcept;
inline array_const_ref<char> kind_name(kind k) noexcept { return kind_name(static_cast<int32_t>(k)); }

// The common base of JSON errors.
class json_exception : public runtime_exception {
public:
    using runtime_exception::runtime_exception;
};

// Every failure of typed reading.
class parse_exception : public json_exception {
public:
    using json_exception::json_exception;
};

// The error of writing typed values into a value that holds another kind.
class format_exception : public json_exception {
public:
    using json_exception::json_exception;
};

// Throws zel::json::parse_exception with the message and the location.
[[noreturn]] void throw_parse_exception(array_const_ref<char> message, const location& where = location::current());
// "Expected one of: [<expected>], but was: <actual kind>".
[[noreturn]] void throw_kind_mismatch(array_const_ref<char> expected, const object& actual,
                                      const location& where = location::current());

template <typename T>
struct adl_serializer;

namespace serializer_detail {

template <typename T>
concept intrusive_dict_reader = requires(const dict& d) {
    { T::from_json(d) } -> std::same_as<T>;
};
template <typename T>
concept intrusive_value_reader = !intrusive_dict_reader<T> && requires(const object& v) {
    { T::from_json(v) } -> std::same_as<T>;
};
template <typename T>
concept adl_dict_reader = !intrusive_dict_reader<T> && !intrusive_value_reader<T> && requires(const dict& d, T& out) {
    from_json(d, out);
};
template <typename T>
concept adl_value_reader = !intrusive_dict_reader<T> && !intrusive_value_reader<T> && !adl_dict_reader<T> &&
                           requires(const object& v, T& out) {
    from_json(v, out);
};

// Runs the conversion; a zel::exception escaping it gets the note and travels on.
template <typename F>
decltype(auto) noted(array_const_ref<char> note, const location& where, F&& convert) {
    try {
        return convert();
    } catch (exception& e) {
        e.add_context(where, note);
        throw;
    }
}

// Calls the type's free reading function (found by argument-dependent lookup).
template <typename Source, typename T>
void read_by_adl(const Source& source, T& out) {
    from_json(source, out);
}

// The kind check of readers of one kind; no note at this level.
inline void expect_kind(const object& value, kind expected, const location& where = location::current()) {
    if (value.type() != expected) throw_kind_mismatch(kind_name(expected), value, where);
}

// The built-in conversions of the accepted kind.
string read_string(const object& value);
int32_t read_int32(const object& value);

}  // namespace serializer_detail

// The default serializer: checks the kind and runs the conversion under the note
// "default adl_serializer::from_json".
template <typename T>
struct adl_serializer {
    static T from_json(const object& value) {
        namespace d = serializer_detail;
        const location here = location::current();
        if constexpr (d::intrusive_dict_reader<T> || d::adl_dict_reader<T>) d::expect_kind(value, kind::dict);
        return d::noted("default adl_serializer::from_json", here, [&]() -> T {
            if constexpr (d::intrusive_dict_reader<T>) {
                return d::noted("intrusive from_json", here, [&]() -> T { return T::from_json(value.dict_value()); });
            } else if constexpr (d::intrusive_value_reader<T>) {
                return d::noted("intrusive from_json", here, [&]() -> T { return T::from_json(value); });
            } else if constexpr (d::adl_dict_reader<T>) {
                return d::noted("ADL from_json", here, [&]() -> T {
                    T out{};
                    d::read_by_adl(value.dict_value(), out);
                    return out;
                });
            } else if constexpr (d::adl_value_reader<T>) {
                return d::noted("ADL from_json", here, [&]() -> T {
                    T out{};
                    d::read_by_adl(value, out);
                    return out;
                });
            } else {
                static_assert(sizeof(T) == 0, "the type has no JSON reader");
            }
        });
    }
};

// Built-in readers of one kind each: the conversion runs under "predefined from_json".
template <typename T, kind K, typename Convert>
struct predefined_serializer {
    static T from_json(const object& value) {
        const location here = location::current();
        serializer_detail::expect_kind(value, K);
        return serializer_detail::noted("default adl_serializer::from_json", here, [&]() -> T {
            return serializer_detail::noted("predefined from_json", here, [&]() -> T { return Convert()(value); });
        });
    }
};

namespace serializer_detail {
struct string_conversion {
    string operator()(const object& v) const { return read_string(v); }
};
struct int32_conversion {
    int32_t operator()(const object& v) const { return read_int32(v); }
};
struct int64_conversion {
    int64_t operator()(const object& v) const { return v.int_value(); }
};
struct bool_conversion {
    bool operator()(const object& v) const { return v.bool_value(); }
};
struct double_conversion {
    double operator()(const object& v) const { return v.double_value(); }
};
}  // namespace serializer_detail

template <>
struct adl_serializer<string> : predefined_serializer<string, kind::string, serializer_detail::string_conversion> {};
// int32 from an int within -2147483648..2147483647; otherwise
// "Value \"<value>\" out of range -2147483648..2147483647".
template <>
struct adl_serializer<int32_t> : predefined_serializer<int32_t, kind::integer, serializer_detail::int32_conversion> {};
template <>
struct adl_serializer<int64_t> : predefined_serializer<int64_t, kind::integer, serializer_detail::int64_conversion> {};
template <>
struct adl_serializer<bool> : predefined_serializer<bool, kind::boolean, serializer_detail::bool_conversion> {};
template <>
struct adl_serializer<double> : predefined_serializer<double, kind::floating, serializer_detail::double_conversion> {};

// A zel array from kind "array", element by element; a failing element gets
// "loading index: <i>".
template <typename T>
struct adl_serializer<zel::array<T>> {
    static zel::array<T> from_json(const object& value) {
        const location here = location::current();
        serializer_detail::expect_kind(value, kind::array);
        return serializer_detail::noted("default adl_serializer::from_json", here, [&]() -> zel::array<T> {
            return serializer_detail::noted("predefined from_json", here, [&]() -> zel::array<T> {
                const json::array& items = value.array_value();
                zel::array<T> out;
                out.reserve(items.size());
                for (int32_t i = 0; i < items.size(); ++i) {
                    try {
                        out.push_back(adl_serializer<T>::from_json(items[i]));
                    } catch (exception& e) {
                        e.add_context(here, string::formatted("loading index: %{}", i));
                        throw;
                    }
                }
                return out;
            });
        });
    }
};

// An optional value: null gives an empty optional, anything else the value read as T (a failure
// gets "loading optional").
template <typename T>
struct adl_serializer<optional<T>> {
    static optional<T> from_json(const object& value) {
        if (value.is_null()) return {};
        return serializer_detail::noted("loading optional", location::current(),
                                        [&]() -> optional<T> { return adl_serializer<T>::from_json(value); });
    }
};

// The value under the key read as T. An absent key fails with "Key not found: \"<key>\"". Every
// failure gets the note "loading key: \"<key>\"".
template <typename T>
T dict::at_required(array_const_ref<char> key) const {
    const location here = location::current();
    try {
        const object* value = find(key);
        if (value == nullptr) throw_parse_exception(string::formatted("Key not found: \"%{}\"", key), here);
        return adl_serializer<T>::from_json(*value);
    } catch (exception& e) {
        e.add_context(here, string::formatted("loading key: \"%{}\"", key));
        throw;
    }
}

// The value under the key read as T, or an empty optional when the key is absent (a null value is
// read like any other). Failures get the note "loading key: \"<key>\"".
template <typename T>
optional<T> dict::at_optional(array_const_ref<char> key) const {
    const object* value = find(key);
    if (value == nullptr) return {};
    const location here = location::current();
    try {
        return adl_serializer<T>::from_json(*value);
    } catch (exception& e) {
        e.add_context(here, string::formatted("loading key: \"%{}\"", key));
        throw;
    }
}

// The value read as T by its default serializer.
template <typename T>
T from_value(const object& value) {
    return adl_serializer<T>::from_json(value);
}

}  // namespace zel::json
