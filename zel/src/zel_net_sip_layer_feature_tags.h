#pragma once
// SIP feature tags: the callee capabilities a user agent announces in the parameters of a header
// (normally Contact), each tag with its list of values. A feature_set reads them from and writes
// them to the "Params" child of a SIP message tree node. Plain values: no lock, one owner at a time.

#include <cstdint>

#include "zel_array.h"
#include "zel_xml_tree.h"

namespace zel::network::sip {

// One value of a feature tag.
struct feature_value {
    enum kind_type : int32_t { token = 1, boolean_kind = 2, string_kind = 3, numeric = 4 };
    enum relation_type : int32_t { at_most = 1, at_least = 2, equal = 3, range = 4 };

    // False when the value was written with "!".
    bool positive = true;
    int32_t kind = token;
    // The token, or the string's content without its angle brackets and escapes.
    string text;
    bool boolean = false;
    // For numeric values.
    int32_t relation = equal;
    // The number, or the lower end of a range.
    double number = 0.0;
    // The upper end of a range; 0 otherwise.
    double upper = 0.0;

    // Appends the value as it is written in a parameter; false (nothing appended) for an unknown
    // kind. A string's backslash, '<', '>', '"', DEL and control bytes other than tab are escaped
    // with a backslash so that the content reads back unchanged; CR and LF, which cannot be
    // escaped, are written as spaces. Numbers use "%f" of the C locale; a number whose text would
    // exceed 31 characters raises zel::general_exception "Buffer overflow".
    bool write(string& out) const;
};

// The tags of a user agent, sorted by tag compared ignoring ASCII case; each tag is unique under
// that order and keeps the spelling it was first inserted with.
class feature_set {
public:
    struct entry {
        string tag;
        array<feature_value> values;
    };

    // Parses the value text (without its surrounding quotes) and makes its values the tag's list,
    // replacing an earlier list of the tag. A text that does not parse, or a range whose lower end
    // is above its upper end, leaves the set unchanged and gives false.
    bool add(array_const_ref<char> tag, array_const_ref<char> value_text);

    // Replaces the whole set by the feature tags among the tree's attributes; attributes that are
    // not feature parameters and values that do not parse are ignored.
    void from_params(const xml::tree& params);
    // from_params on the tree's "Params" child; a tree without one gives the empty set.
    void read_params(const xml::tree& node);
    // Writes every tag as an attribute of the tree, its value between double quotes when `quote`
    // is set; other attributes are left as they are. A tag holding only a value admitting true is
    // written as a parameter without a value.
    void write_params(xml::tree& params, bool quote) const;
    // write_params with quotes on the tree's "Params" child, created when missing.
    void write_to(xml::tree& node) const;

    // The tag's values (tag compared ignoring ASCII case), or null.
    const array<feature_value>* find(array_const_ref<char> tag) const noexcept;
    // Looking at the tag's values from the last one back, the first token or string value that
    // either equals the text (case-sensitive) and is positive, or differs and is negated, admits
    // it; false when none does or the tag is absent.
    bool admits_token(array_const_ref<char> tag, array_const_ref<char> text) const noexcept;
    // True when a boolean value of the tag admits b: "TRUE" and "!FALSE" admit true, "FALSE" and
    // "!TRUE" admit false.
    bool admits_boolean(array_const_ref<char> tag, bool b) const noexcept;

    const array<entry>& entries() const noexcept { return entries_; }
    bool empty() const noexcept { return entries_.empty(); }

private:
    // Index of the tag, or of where it would be inserted (*found false).
    int32_t locate(array_const_ref<char> tag, bool* found) const noexcept;

    array<entry> entries_;
};

// The parameter name of a tag: a base tag of the "sip." tree without its "sip." prefix (spelled as
// the tag is), any other tag with a leading "+".
string feature_tag_to_parameter_name(array_const_ref<char> tag);
// The tag of a parameter name: "+x" gives x (false for "+" alone), a base name gives "sip." and the
// name as written; any other name is not a feature parameter (false, tag unchanged).
bool parameter_name_to_feature_tag(array_const_ref<char> name, string& tag);
// ASCII letters, digits and - . % * _ + ` ' ~ (not '!').
bool is_token_nobang_char(char c) noexcept;

}  // namespace zel::network::sip
