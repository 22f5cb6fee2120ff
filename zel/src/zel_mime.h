#pragma once
// Header values of the form value;name=value;name=value (a Content-Disposition, the media type of a
// SIP, HTTP or MSRP body): the value with its parameters, read from header text and written back,
// and the content-type record with its writer.
//
// A token (RFC 2045) is a non-empty run of the bytes 33 to 126 other than the separators
// ( ) < > @ , ; : \ / [ ] ? = and the double quote. Parameters keep the order in which they were read
// or added; a name may occur more than once. The records belong to one thread at a time.

#include "zel_array.h"
#include "zel_xml_attributes.h"

namespace zel::mime {

// True for a byte of a token.
bool is_token_char(char c) noexcept;
// True for a non-empty text made only of token bytes.
bool is_token(array_const_ref<char> text) noexcept;

// Appends name=value. Nothing when the name is not a token; the name alone when the value is empty;
// the value as a quoted string (every double quote and backslash escaped by a backslash) when it is
// not a token, as it is otherwise.
void append_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value);

// Reads name=value pairs separated by ';' (outside double quotes; inside them a backslash escapes
// the next byte) and appends them to `parameters`. The ';', blank and tab bytes before each pair are
// skipped and each pair loses its trailing white space; the name is the text before the first '='
// without trailing white space, the value the text after it without leading white space (empty
// without '='). A value of two or more bytes enclosed in double quotes loses the quotes and its
// backslash escapes. Never fails.
void parse_parameters(xml::owned_pairs& parameters, array_const_ref<char> text);

class parameterized_value {
public:
    parameterized_value() = default;
    parameterized_value(parameterized_value&&) noexcept = default;
    parameterized_value& operator=(parameterized_value&&) noexcept = default;
    ~parameterized_value();

    // Reads value;name=value;... The value is the text before the first ';' without its trailing
    // white space (leading white space is kept, and fails the token test). False, with the record
    // unchanged, when the value is not a token; otherwise value and parameters are replaced.
    bool parse(array_const_ref<char> text);

    // Appends the value when it is a token, then for each parameter ';' and the pair as
    // append_parameter writes it; nothing at all when the value is not a token.
    void append(string& out) const;

    string value;
    xml::owned_pairs parameters;
};

// A media type: type/subtype;name=value;...
class content_type {
public:
    content_type() = default;
    content_type(content_type&&) noexcept = default;
    content_type& operator=(content_type&&) noexcept = default;
    ~content_type();

    // Appends type "/" subtype when both are tokens; otherwise nothing.
    void append_type(string& out) const;
    // append_type, then, when it wrote something, each parameter as ';' and the pair.
    void append(string& out) const;

    string type;
    string subtype;
    xml::owned_pairs parameters;
};

}  // namespace zel::mime
