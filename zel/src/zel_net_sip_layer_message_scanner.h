#pragma once
// Recognisers of the structured SIP texts: name-addr header values, SIP and SIPS URIs, telephone URIs and
// Via header values. Each accepts exactly its grammar, copies nothing, allocates nothing and reports the
// spans (offsets into the caller's text) of the pieces its callers read. A text is checked completely
// before the first span is reported, so a sink never sees a refused text.

#include <cstdint>

#include "zel_array.h"

namespace zel::network::sip::layer::message {

// Byte offsets [begin, end) into the scanned text.
struct span {
    int32_t begin = 0;
    int32_t end = 0;

    int32_t size() const noexcept { return end - begin; }
    array_const_ref<char> in(array_const_ref<char> text) const noexcept {
        return array_const_ref<char>(text.data() + begin, end - begin);
    }
};

// A parameter: its name and, when written with "=", its value.
struct scanned_param {
    span name;
    span value;
    bool has_value = false;
};

// ---- name-addr values -------------------------------------------------------------------------------
// name-addr-value = "*" LWS / element *( "," LWS element );
// element = ( addr-spec / name-addr ) *( ";" LWS generic-param ).

struct scanned_element {
    span whole;              // the element with its parameters
    bool bracketed = false;  // name-addr form ("<" ... ">")
    bool has_display_name = false;
    span display_name;  // as the rule covers it: a quoted string keeps its quotes and trailing white space
    span uri;           // the addr-spec, or the text between "<" and ">"
};

class name_addr_sink {
public:
    virtual ~name_addr_sink() = default;
    // Called for each element, in text order, before its parameters.
    virtual void on_element(const scanned_element& element) = 0;
    // Called for each header parameter of the element last reported.
    virtual void on_param(const scanned_param& param) = 0;
};

enum class name_addr_form { refused, star, elements };

// Recognises a name-addr header value; with a sink, reports the elements of an accepted value.
name_addr_form scan_name_addr(array_const_ref<char> text, name_addr_sink* sink);

// ---- SIP and SIPS URIs --------------------------------------------------------------------------------

struct scanned_sip_uri {
    span scheme;  // "sip:" or "sips:" with the colon, either case
    bool has_userinfo = false;
    span user;
    bool has_password = false;
    span password;
    span host;  // an IPv6 reference keeps its brackets
    bool has_port = false;
    span port;  // the first port
    bool has_second_port = false;
    span second_port;  // accepted, ignored by the URI reader
};

class uri_sink {
public:
    virtual ~uri_sink() = default;
    // Each URI parameter (";" part), in text order.
    virtual void on_param(const scanned_param& param) = 0;
    // Each header of the "?" part, in text order (SIP URIs only); a header always has a value, maybe empty.
    virtual void on_header(const scanned_param& header) = 0;
};

// Recognises a SIP or SIPS URI: the form with a userinfo when the text holds "@", the form without it
// otherwise (only a userinfo admits "@").
bool scan_sip_uri(array_const_ref<char> text, scanned_sip_uri& out, uri_sink* sink);

// ---- telephone URIs -----------------------------------------------------------------------------------

// Recognises a telephone URI ("tel:" in either case, a global or local number, parameters). With
// `with_scheme` false the text is taken as coming after "tel:". `number` is the telephone number.
bool scan_tel_uri(array_const_ref<char> text, span& number, uri_sink* sink, bool with_scheme = true);

// ---- Via values ---------------------------------------------------------------------------------------

struct scanned_via {
    span whole;
    span protocol_name;
    span protocol_version;
    span transport;
    span host;               // a token or an IPv6 reference with its brackets
    int32_t port_count = 0;  // 0, 1 or 2
    span port;               // the first port
    span second_port;
};

class via_sink {
public:
    virtual ~via_sink() = default;
    // Each via-parm in text order, before its parameters.
    virtual void on_via(const scanned_via& via) = 0;
    virtual void on_param(const scanned_param& param) = 0;
};

bool scan_via(array_const_ref<char> text, via_sink* sink);

}  // namespace zel::network::sip::layer::message
