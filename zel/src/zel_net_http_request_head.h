#pragma once
// The head of an HTTP/1.1 request as it goes on the wire and as it goes to the log. Nothing a caller passes
// can split the request: a CR, LF or NUL in the method, the URL, a header name or a header value refuses the
// head, method and header names must be tokens, and spaces and bytes outside 0x21-0x7E in the path and query
// are percent-encoded. The log form masks credentials, cookie values and secret-looking headers and query values.

#include "zel_array.h"
#include "zel_error.h"
#include "zel_net_http.h"
#include "zel_uri.h"

namespace zel::network::http {

struct request_head {
    string method;
    string target;      // origin form (path and query) or, through a proxy, absolute form
    string target_log;  // the target with passwords and secret query values masked
    string version = "HTTP/1.1";
    header_list headers;
};

// True for a token of RFC 9110: one or more of the letters, digits and !#$%&'*+-.^_`|~.
bool is_token(array_const_ref<char> text) noexcept;

// True when the text holds a CR, LF or NUL, any of which would end a line of the head early.
bool splits_lines(array_const_ref<char> text) noexcept;

// False, with the reason on `errors` (GENERIC 2), when the method or a header name is no token or a header
// value holds a CR, LF or NUL.
bool check_request_fields(array_const_ref<char> method, const header_list& headers, error_stack& errors);

struct request_body;

// What a client's `start` refuses before it takes anything, in this order: a client that is not `ready`
// ("Bad state."), no `done` message ("done.is_null()"), a body source that cannot seek ("Seekable body
// source required.") (all GENERIC 2), a URL that splits a line ("Ill-formed URL.", HTTP 1), then what
// `check_request_fields` refuses. False with the one reason on `errors`.
bool check_request_start(bool ready, bool has_done, const request_body& body, array_const_ref<char> url_text,
                         array_const_ref<char> method, const header_list& headers, error_stack& errors);

// "80" for http, "443" for https (in any case), empty for any other scheme.
array_const_ref<char> default_port(array_const_ref<char> scheme) noexcept;

// Scheme, host and port of two URLs whose empty ports count as their scheme's default.
bool same_origin(const url::parts& a, const url::parts& b) noexcept;

// Removes the headers that carry credentials or cookies (Authorization, Proxy-Authorization, Cookie), which
// a redirect to another origin must not take along.
void drop_credential_headers(header_list& headers);

// Fills the target and its log form from the URL: the path ("/" when empty) and "?query" when there is one,
// or, when `absolute` (a proxy), scheme "://" host [":" port] before them. False, with "Ill-formed URL."
// (HTTP 1) on `errors`, when a part holds a CR, LF or NUL.
bool set_target(request_head& head, const url::parts_ref& url, bool absolute, error_stack& errors);

// Appends the head: request line, header lines, blank line. False, with nothing appended and the reason on
// `errors` (GENERIC 2), when the method or a header name is no token or a header value holds a CR, LF or NUL.
bool write_request_head(string& out, const request_head& head, error_stack& errors);

// Appends the log form: method, target log form and version, then each header, each line ending in LF, and
// one more LF.
string& append_request_head_log(string& out, const request_head& head);

}  // namespace zel::network::http
