#pragma once
// A family of URL paths: literal segments, named parameters ("{name}") and a trailing greedy
// wildcard ("**"). Route tables parse patterns once, routers match URL paths against them in
// registration order and read back what the parameters and the wildcard caught, page routes bind
// parameters to values and render the concrete path, and sorted maps order patterns by `compare`.
//
// Guarantees of a parsed pattern: the wildcard, if any, is the last segment and occurs once;
// parameter names are unique; literals and names hold only ASCII letters, digits, "-" and "_" (a
// literal may be empty). The empty pattern stands for "/". Parse and match report failure by their
// result only and leave their output unchanged; nothing here throws for bad input or logs.

#include <cstdint>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_uri.h"

namespace zel::url {

class path_pattern {
public:
    // One segment: a kind and its text (a literal's bytes, a parameter's name, nothing for the
    // wildcard). The kind numbers also order kinds in comparisons.
    struct segment {
        enum class kind : unsigned char { literal = 0, parameter = 1, greedy_wildcard = 2 };

        kind type = kind::literal;
        string text;

        // -1, 0 or 1 for two segments of one kind: texts by byte order, wildcards equal.
        static int compare(const segment& a, const segment& b) noexcept;
    };

    // Name to value, sorted by name; the wildcard's value is under "**".
    using captures = array_map<string, string>;

    // Reads a pattern text such as "/a/{id}/**". On success the previous content is replaced.
    bool parse(array_const_ref<char> text);
    // Matches the path of url; on success out holds exactly the new captures.
    bool match(const parts& url, captures& out) const;
    // "/" followed by the segments' text forms joined by "/"; the empty pattern gives "/".
    string to_string() const;
    // Replaces every parameter segment of that name by a literal holding value (not validated: it may
    // hold "/", rendered verbatim). True when at least one segment was replaced.
    bool bind_parameter(array_const_ref<char> name, array_const_ref<char> value);
    // Appends a segment (moved in); a second wildcard is refused and discarded. Nothing else is
    // checked, so a route builder may put segments after the wildcard.
    bool append_segment(segment&& s);
    // -1, 0 or 1: segment by segment (kind first, then text), then fewer segments first, then
    // without wildcard first, then without parameters first.
    static int compare(const path_pattern& a, const path_pattern& b) noexcept;

    const array<segment>& segments() const noexcept { return segments_; }
    bool has_wildcard() const noexcept { return has_wildcard_; }
    bool has_parameters() const noexcept { return has_parameters_; }

private:
    array<segment> segments_;
    bool has_wildcard_ = false;
    bool has_parameters_ = false;
};

}  // namespace zel::url
