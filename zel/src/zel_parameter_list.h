#pragma once
// Parameter lists of header values in the MIME manner: an ordered list of {name, value} shared texts
// with ASCII case-insensitive names, the parser of the semicolon-separated parameter part and the
// writer that quotes a value when it has to. Plain values; no locking.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_stable_array.h"

namespace zel {

// A byte that may appear in a token: 33..126 and none of the RFC 2045 tspecials
// ( ) < > @ , ; : \ " / [ ] ? =
bool is_token_char(char c) noexcept;
bool is_tspecial(char c) noexcept;

class parameter_list {
public:
    parameter_list() = default;
    parameter_list(const parameter_list& other);
    parameter_list& operator=(const parameter_list& other);
    parameter_list(parameter_list&&) noexcept = default;
    parameter_list& operator=(parameter_list&&) noexcept = default;

    // The entry whose name equals `name` ignoring ASCII case; a new entry {name, empty value} is
    // appended when there is none.
    stable_array_pair& value_ref(array_const_ref<char> name);
    // The entry of the name, or null.
    const stable_array_pair* find(array_const_ref<char> name) const noexcept;

    // Adds every parameter of a text such as "a=1; b=\"x;y\"": pairs end at a ';' outside double
    // quotes; trailing white space of a pair is dropped; ';', space and tab between pairs are skipped.
    // Never fails.
    void parse(array_const_ref<char> text);
    // Adds one pair: the name before the first separator (trailing white space dropped), the value
    // after it (leading white space dropped; a quoted value unquoted and unescaped). A name given twice
    // keeps its first position and its last value.
    void parse_pair(array_const_ref<char> text, char separator = '=');
    // Appends name '=' value, the value quoted when it holds a tspecial; nothing for a name that is
    // not a token, the name alone for an empty value.
    static void append_pair(string& out, array_const_ref<char> name, array_const_ref<char> value);

    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const stable_array_pair& operator[](int32_t i) const noexcept { return *entries_[i]; }
    stable_array_pair& operator[](int32_t i) noexcept { return *entries_[i]; }
    void clear() noexcept { entries_.clear(); }

private:
    array<auto_ptr<stable_array_pair>, 0> entries_;
};

}  // namespace zel
