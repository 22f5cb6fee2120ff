#pragma once
// Enumerations with fixed text names: the names go into JSON documents, log lines and settings.
// Each enumeration is declared by the module that owns it as a small class over
// zel::string_enum::string_enum<Derived>, holding the 32-bit value and answering its name and
// type name from a static name table:
//
//     class Fit : public zel::string_enum::string_enum<Fit> {
//     public:
//         enum : int32_t { contain, cover, fill };
//         using string_enum::string_enum;
//         static array_const_ref<char> enum_type_name() { return "Fit"; }
//         static const zel::string_enum::name_table& names() {
//             static const zel::string_enum::name_table table{"contain", "cover", "fill"};
//             return table;
//         }
//     };
//
// Values are 0, 1, 2, ... in table order. Asking the name of a value outside the table throws
// zel::string_enum::invalid_string_enum_value_exception "Could not find string value for
// EnumName" with the location where the table was declared. Reading from JSON needs kind
// "string" ("Expected string, but was <kind>") and a name equal byte for byte
// ("Invalid enum value. Expected one of: [<names>], but was: \"<text>\""), both
// zel::json::parse_exception; the reader adds no note of its own.

#include <concepts>
#include <cstdint>
#include <initializer_list>

#include "zel_array.h"
#include "zel_exception.h"
#include "zel_json_serializer.h"
#include "zel_location.h"

namespace zel::string_enum {

class invalid_string_enum_value_exception : public general_exception {
public:
    using general_exception::general_exception;
};

// The names of one enumeration, values 0, 1, 2, ... in order. Built once (function-local
// static) and kept until the process ends.
class name_table {
public:
    struct entry {
        int32_t value;
        string text;
    };

    name_table(std::initializer_list<const char*> names, const location& declared = location::current());

    // The name of the value; throws the invalid-value exception when there is none.
    array_const_ref<char> text_of(int32_t value) const;
    // The value whose name equals the text exactly, or -1.
    int32_t value_of(array_const_ref<char> text) const noexcept;
    // All names joined by ", " in table order.
    const string& joined_names() const noexcept { return joined_; }
    int32_t size() const noexcept { return entries_.size(); }
    const entry& operator[](int32_t index) const noexcept { return entries_[index]; }

private:
    array<entry> entries_;
    string joined_;
    location declared_;
};

// The base of every enumeration with text names; objects are values.
class string_enum_common {
public:
    virtual ~string_enum_common() = default;

    // The name of the current value (valid for the life of the process).
    virtual array_const_ref<char> text() const = 0;
    int32_t value() const noexcept { return value_; }
    // The unqualified class name, such as "Fit".
    virtual array_const_ref<char> type_name() const = 0;
    // Whether comparisons consult the texts; every enumeration of the system answers false.
    virtual bool orders_by_text() const noexcept { return false; }

    // Type name first, then the texts when both order by text, else the values: -1, 0 or 1.
    static int compare(const string_enum_common& a, const string_enum_common& b);
    friend bool operator==(const string_enum_common& a, const string_enum_common& b) { return compare(a, b) == 0; }
    friend bool operator<(const string_enum_common& a, const string_enum_common& b) { return compare(a, b) < 0; }

protected:
    explicit string_enum_common(int32_t value) noexcept : value_(value) {}
    string_enum_common(const string_enum_common&) noexcept = default;
    string_enum_common& operator=(const string_enum_common&) noexcept = default;

    int32_t value_;
};

// The common part of the enumeration classes: Derived supplies
// `static array_const_ref<char> enum_type_name()` and `static const name_table& names()`.
template <typename Derived>
class string_enum : public string_enum_common {
public:
    explicit string_enum(int32_t value = 0) noexcept : string_enum_common(value) {}

    array_const_ref<char> text() const override { return Derived::names().text_of(value_); }
    array_const_ref<char> type_name() const override { return Derived::enum_type_name(); }

    friend bool operator==(const Derived& a, int32_t value) noexcept { return a.value() == value; }
};

// Reads an enumeration from a JSON value (see the header comment).
template <typename E>
E read(const json::object& value, const location& where = location::current()) {
    if (!value.is_string()) {
        json::throw_parse_exception(string::formatted("Expected string, but was %{}", json::kind_name(value.type())),
                                    where);
    }
    const name_table& table = E::names();
    const int32_t found = table.value_of(value.string_value().view());
    if (found < 0) {
        json::throw_parse_exception(string::formatted("Invalid enum value. Expected one of: [%{}], but was: \"%{}\"",
                                                      table.joined_names(), value.string_value()),
                                    where);
    }
    return E(found);
}

// The name as an argument of the "%{}" text formatter.
string& append_formatted(string& out, const string_enum_common& value, array_const_ref<char> spec);

}  // namespace zel::string_enum

namespace zel::json {

template <typename E>
requires std::derived_from<E, string_enum::string_enum_common>
struct adl_serializer<E> {
    static E from_json(const object& value) { return string_enum::read<E>(value); }
};

}  // namespace zel::json
