#pragma once
// URI and URL text: splitting into eight component texts and composing them again,
// percent-encoding and decoding, query parameters, and resolution of a relative reference
// against a base. The reading is lenient: every text splits, nothing is rejected, components
// keep their text as written (nothing decoded or case-folded) and an absent component is the
// same as an empty one.

#include "zel_array.h"

namespace zel::url {

// The eight components as views into someone else's text; lives no longer than that text.
struct parts_ref {
    array_const_ref<char> scheme;
    array_const_ref<char> user;
    array_const_ref<char> password;
    array_const_ref<char> host;  // a bracketed IPv6 literal keeps its brackets
    array_const_ref<char> port;  // digits not checked
    array_const_ref<char> path;
    array_const_ref<char> query;     // without the '?'
    array_const_ref<char> fragment;  // without the '#'
};

// The eight components of a URI, each holding encoded text.
struct parts {
    string scheme;
    string user;
    string password;
    string host;
    string port;
    string path;
    string query;
    string fragment;

    // Views of the eight strings.
    parts_ref ref() const noexcept;
    // Copies eight views into the strings, reusing their buffers.
    void assign_views(const parts_ref& views);
    // Resolves this record, taken as a reference, against a base, in place: a reference with a
    // scheme keeps everything; otherwise it takes the base's scheme, then (without a host of its
    // own) the base's authority, then (with an empty path) the base's path and possibly query, or
    // puts the base path's directory before a relative path. The fragment stays the reference's;
    // dot segments are kept.
    void resolve(const parts_ref& base);

    friend bool operator==(const parts&, const parts&) = default;
};

// Which characters percent-encoding leaves as they are, besides ASCII letters and digits.
struct encode_options {
    // extra = "-_.!~*'():@", space_as_plus = false.
    encode_options() noexcept;
    encode_options(array_const_ref<char> extra_characters, bool space_as_plus_) noexcept
        : extra(extra_characters), space_as_plus(space_as_plus_) {}

    array_const_ref<char> extra;  // static text or text that outlives the options
    bool space_as_plus;
};

// Appends text with every byte other than an ASCII letter, a digit or a character of
// options.extra written as "%XX" (upper-case hexadecimal); a space becomes "+" when
// options.space_as_plus is set.
string& append_encoded(string& out, array_const_ref<char> text, const encode_options& options = {});

// Appends text with "%XX" escapes decoded (either digit case) and, when options.space_as_plus is
// set, "+" read as a space. Broken escapes are written unchanged; decoded bytes are not checked
// (a "%00" writes a NUL byte).
string& append_decoded(string& out, array_const_ref<char> text, const encode_options& options = {});

}  // namespace zel::url

namespace zel::uri {

// Splits text into the eight component views (pointing into text). Always true.
bool split(url::parts_ref& out, array_const_ref<char> text) noexcept;
// Splits text into a record. Always true.
bool parse(url::parts& out, array_const_ref<char> text);
// Appends the composed text: "scheme:", "//user:password@host:port" when the host is not empty,
// the path, "?query" and "#fragment" when not empty. Nothing is encoded on the way.
string& to_string(string& out, const url::parts_ref& components);
// Resolves the reference text against the base text and replaces the reference by the composed
// result (also when the reference has a scheme of its own). Always true.
bool resolve(string& reference, array_const_ref<char> base);

// One query parameter: a name and the values given for it, in the order they were added. A name
// given without "=" has no values.
struct query_parameter {
    string name;
    array<string> values;
};

// The parameters of a query, one entry per distinct name, sorted by name in byte order.
class query_parameters {
public:
    // Reads a query ("a=1&b=2"); names and values are percent-decoded ("+" stays "+"). On success
    // the content is replaced; an empty name ("&&", a leading '&' or '=') fails the whole parse
    // and leaves the content unchanged.
    bool parse(array_const_ref<char> query);

    // Appends "name=value" items joined by "&" in name order (a name without values alone),
    // with only ASCII letters and digits left unencoded. Every item is preceded by "&" when out
    // is not empty at that moment. Entries with an empty name are skipped.
    string& to_string(string& out) const;

    // Appends a copy of the value to the values of the name, creating the entry when absent.
    query_parameters& add(array_const_ref<char> name, array_const_ref<char> value);

    // The values of the name; an entry without values is created when absent.
    array<string>& values_for(const string& name) { return values_for_ref(name.view()); }
    array<string>& values_for_ref(array_const_ref<char> name);

    // The values of the name, or null when absent.
    array<string>* find(array_const_ref<char> name) noexcept;
    const array<string>* find(array_const_ref<char> name) const noexcept;

    const array<query_parameter>& entries() const noexcept { return entries_; }
    int32_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    const query_parameter& operator[](int32_t i) const noexcept { return entries_[i]; }
    void clear() noexcept { entries_.clear(); }
    // Releases the last count entries (count <= size), wiping their strings.
    void pop_back_n(int32_t count) { entries_.pop_back(count); }

private:
    // Index of the first entry whose name is not less than name.
    int32_t lower_bound(array_const_ref<char> name) const noexcept;

    array<query_parameter> entries_;
};

}  // namespace zel::uri
