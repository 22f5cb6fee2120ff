#pragma once
// The two JSON writers. Both append to a zel string and write dictionary entries in key order;
// they differ in number forms and escaping:
// - the indent-unit writer (write_value_text, write_dict_text) renders zel::json::object values,
//   floats as "%f" in the "C" locale (0.5 gives 0.500000) where that keeps the value, else in
//   the shortest text that reads back as the same double (1e-7 gives 0.0000001, 1e30 gives
//   1.0e30; zel::convert::append_double_text), and escapes by code point: control characters,
//   the quote and the backslash escaped, characters above U+FFFF as \u surrogate pairs, invalid
//   UTF-8 as U+FFFD per byte, an encoded surrogate or a sequence above U+10FFFF as one U+FFFD;
// - the formatter writer (the write operations of both value forms) leaves each scalar to a set
//   of five callbacks; the default set writes floats in shortest exact scientific form (0.5
//   gives 5.0e-1) and escapes strings byte by byte, passing UTF-8 and invalid bytes through.
// Pretty layouts: the indent-unit writer puts each member on its own line indented by the unit
// repeated per level, writes " : " between key and value and ends with a line feed; the
// formatter writer indents by a number of spaces per level, writes ": " and ends a top-level
// array or dictionary with a line feed. Without an indent both write one line without spaces.

#include <cstddef>
#include <cstdint>

#include "zel_array.h"
#include "zel_callback.h"
#include "zel_json.h"
#include "zel_json2.h"

namespace zel::json {

// The text of the value (of the dictionary) by the indent-unit writer; an empty indent unit
// gives the compact form.
string write_value_text(const object& value, array_const_ref<char> indent_unit = {});
string write_dict_text(const dict& entries, array_const_ref<char> indent_unit = {});

// Appends the text escaped by the code-point escaper, without quotes.
string& escape_text(string& out, array_const_ref<char> text);
// A new string holding the code-point-escaped text.
string escaped_copy(array_const_ref<char> text);

}  // namespace zel::json

namespace zel::json2 {

// How the formatter writer turns each scalar into text: each callback appends to the output and
// returns it.
struct concrete_type_formatters {
    callback<string&(string&, std::nullptr_t)> null_formatter;
    callback<string&(string&, bool)> bool_formatter;
    callback<string&(string&, double)> double_formatter;
    callback<string&(string&, int64_t)> int64_formatter;
    callback<string&(string&, array_const_ref<char>)> string_formatter;

    // null, true/false, the shortest exact scientific form of a double ("nan", "inf" for values
    // that are not finite), decimal integers, and strings quoted and byte-escaped.
    static const concrete_type_formatters& default_instance();
};

struct writer_context {
    int32_t indent_width = 0;  // spaces per level; 0 writes the compact form
    concrete_type_formatters formatters = concrete_type_formatters::default_instance();
};

// Appends the text escaped by the byte escaper, without quotes: \b \t \n \f \r \" \\, other
// bytes below 0x20 as \u00XX (upper-case hex), every other byte unchanged.
string& append_escaped_bytes(string& out, array_const_ref<char> text);

}  // namespace zel::json2
