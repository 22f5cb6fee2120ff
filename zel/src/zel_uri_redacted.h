#pragma once
// URIs written for logs and error details with their secrets masked: the password of the user
// information, and the values of query and fragment parameters whose names look like secrets.
// The request itself is composed with zel::uri::to_string; only the text kept for logs is redacted.
#include "zel_array.h"
#include "zel_uri.h"

namespace zel::text {

// Whether the needle occurs in the text, ignoring ASCII case.
bool contains_nocase(array_const_ref<char> text, array_const_ref<char> needle) noexcept;

}  // namespace zel::text

namespace zel::uri {

// zel::uri::to_string with the password replaced by ":********" and the query and fragment
// written as redacted parameters (append_redacted_query). User name, host and path are never masked.
string& to_string_redacted(string& out, const url::parts_ref& components);

// Appends the parameters of a query (or fragment) in their order, "name" or "name=value" joined
// by "&", each name and value trimmed of white space, the value of a secret name replaced by
// "********". A text that does not split into pairs appends nothing, so it is never written in
// the clear.
string& append_redacted_query(string& out, array_const_ref<char> query);

// Splits "name=value" pieces at each '&', except inside a quoted value: one that opens with '"' and whose
// next '"' not escaped by a backslash is followed only by white space before the next piece. Any other
// quote is plain text, so an unbalanced one hides nothing after it. A piece without '=' has an empty
// value, names and values are trimmed of white space and keep any quotes. A piece with an empty
// name fails the whole split, leaving `out` unchanged; on success the pairs replace its content.
// Duplicate names stay separate, in their order.
bool split_query_pairs(array<string_pair>& out, array_const_ref<char> query);

// A name is secret when it contains, ignoring ASCII case, one of "password", "passwd", "paswd",
// "pswrd", "pword", "pwd", "token", "secret", "apikey", "auth", "signature", "credential"; the name
// is matched after percent-decoding.
bool is_secret_name(array_const_ref<char> name);

}  // namespace zel::uri
