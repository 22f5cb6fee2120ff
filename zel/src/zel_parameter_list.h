#pragma once
// Parameter lists of header values in the MIME manner: an ordered list of {name, value} shared texts
// with ASCII case-insensitive names, the one reader of the semicolon-separated parameter part and the
// one writer of a name=value pair that quotes a value when it has to. Plain values; no locking.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_stable_array.h"
#include "zel_xml_attributes.h"

namespace zel {

// A byte that may appear in a token: 33..126 and none of the RFC 2045 tspecials
// ( ) < > @ , ; : \ " / [ ] ? =
bool is_token_char(char c) noexcept;
bool is_tspecial(char c) noexcept;
// A non-empty text made only of token bytes.
bool is_token(array_const_ref<char> text) noexcept;

class parameter_list {
public:
    // Which values append_pair writes as quoted strings: those holding a tspecial, or every value that
    // is not a token (white space, control and non-ASCII bytes included).
    enum class quoting { tspecials, non_tokens };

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

    // Adds every parameter of a text such as "a=1; b=\"x;y\"" (read as read_pairs reads it). A name
    // given twice keeps its first position and its last value. Never fails.
    void parse(array_const_ref<char> text);
    // Adds one pair as read_pair reads it, merged by name as parse does.
    void parse_pair(array_const_ref<char> text, char separator = '=');

    // Appends every pair of a parameter text to `out` in order, repeated names included: pairs end at
    // a ';' outside double quotes (inside them a backslash escapes the next byte, so an escaped quote
    // does not end the quoted part and an escaped backslash does not escape the quote after it);
    // trailing white space of a pair is dropped; ';', space and tab between pairs are skipped, white
    // space in front of the first pair stays part of its name; empty pairs vanish. Never fails.
    static void read_pairs(xml::owned_pairs& out, array_const_ref<char> text);
    // One pair: the name before the first separator (trailing white space dropped), the value after it
    // (leading white space dropped, empty without a separator). A value of two or more bytes enclosed
    // in double quotes loses the quotes, and each backslash gives the byte after it (a final lone
    // backslash is dropped).
    static stable_array_pair read_pair(array_const_ref<char> text, char separator = '=');
    // Appends name '=' value, the value as a quoted string (double quote and backslash escaped by a
    // backslash) as `q` asks; the name alone for an empty value. Appends nothing and returns false for
    // a name that is not a token or a value holding a control byte (below 0x20 other than tab, or
    // 0x7F), which would otherwise break the line the pair is written into.
    static bool append_pair(string& out, array_const_ref<char> name, array_const_ref<char> value,
                            quoting q = quoting::tspecials);

    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const stable_array_pair& operator[](int32_t i) const noexcept { return *entries_[i]; }
    stable_array_pair& operator[](int32_t i) noexcept { return *entries_[i]; }
    void clear() noexcept { xml::attributes::clear(entries_); }

private:
    xml::owned_pairs entries_;
};

}  // namespace zel
