#pragma once
// Header values of the form value;name=value;name=value (a Content-Disposition, the media type of a
// SIP, HTTP or MSRP body): the value with its parameters, read from header text and written back,
// and the content type with its reader, writer, equality and top-level type tests.
//
// Tokens are those of zel_parameter_list.h (RFC 2045). The records belong to one thread at a time.

#include "zel_array.h"
#include "zel_parameter_list.h"
#include "zel_xml_attributes.h"

namespace zel::mime {

// Appends name=value. Nothing, and false, when the name is not a token or the value holds a control
// byte other than tab; the name alone when the value is empty; the value as a quoted string (every
// double quote and backslash escaped by a backslash) when it is not a token, as it is otherwise.
bool append_parameter(string& out, array_const_ref<char> name, array_const_ref<char> value);

// Appends the name=value pairs of a parameter text to `parameters` in order, repeated names
// included, as zel::parameter_list::read_pairs reads them. Never fails.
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
    xml::owned_pairs parameters;  // in the order read or added; a name may occur more than once
};

// A media type: type/subtype;name=value;...
struct content_type {
    string type;     // as written, such as "application"
    string subtype;  // as written
    parameter_list parameters;

    // Parses "type/subtype; name=value; ...": the part before the first ';' loses its trailing white
    // space and splits at its first '/'; both halves must be non-empty tokens. The rest is read by
    // zel::parameter_list::parse (a repeated name keeps one entry with its last value). On false the
    // value is unchanged.
    bool parse(array_const_ref<char> text);
    // Type and subtype are non-empty tokens.
    bool is_valid() const;
    // The type is "audio" and the subtype equals `name`, both ignoring ASCII case.
    bool is_audio_subtype(array_const_ref<char> name) const noexcept;
    // Type, subtype and parameter names compare ignoring ASCII letter case, parameter values exactly,
    // parameters position by position.
    bool equals(const content_type& other) const noexcept;

    // Appends type "/" subtype when both are tokens; otherwise nothing.
    void append_type(string& out) const;
    // append_type, then, when it wrote something, each parameter as ';' and the pair as
    // append_parameter writes it.
    void append(string& out) const;
};

// The type is the named top-level type, ignoring ASCII case.
bool is_application(const content_type& t);
bool is_audio(const content_type& t);
bool is_image(const content_type& t);
bool is_message(const content_type& t);
bool is_multipart(const content_type& t);
bool is_text(const content_type& t);
bool is_video(const content_type& t);

}  // namespace zel::mime

namespace zel::hidden {

// The content type's subtype equals `text` ignoring ASCII case.
bool text_member_equals_nocase(const mime::content_type& type, array_const_ref<char> text) noexcept;

}  // namespace zel::hidden
