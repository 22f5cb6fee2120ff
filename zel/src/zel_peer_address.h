#pragma once
// zel::generic_peer_address: the party to call or to message as a user typed it or a contact
// field held it, classified once into a dialable number or an address, able to answer its
// scheme, user part and host and to complete itself into a full URI.
//
// Classification: outer ASCII white space trimmed, bytes that are not valid UTF-8 and the
// direction marks U+200E, U+200F, U+202A-U+202E removed; then a text starting with "sip:",
// "sips:" or "tel:" is a uri; a dialable number (Unicode white space, the dial characters
// "0123456789*#,+;" and the separators "-()/." only, with at least one ASCII digit) is a number
// that keeps only its dial characters; anything else non-empty is a uri kept as it is.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class generic_peer_address {
public:
    enum class kind : int32_t { empty = 0, number = 1, uri = 2 };

    generic_peer_address() noexcept = default;
    explicit generic_peer_address(string text);

    kind type() const noexcept { return kind_; }
    const string& text() const noexcept { return text_; }

    // True when the text is a dialable number by the rule above (no trimming or cleaning).
    static bool is_phone_number(array_const_ref<char> text);

    // For a uri, the leading run of scheme characters (letters, digits, "+-.", any case) when a
    // ':' follows it; otherwise empty.
    array_const_ref<char> scheme() const noexcept;
    // The whole text for a number; for a uri the text after the scheme and its ':' up to the
    // first '@'.
    array_const_ref<char> user() const noexcept;
    // For a uri the text after the first '@'; otherwise empty.
    array_const_ref<char> host() const noexcept;

    // Appends the whole text percent-decoded.
    string& append_decoded(string& out) const;

    // The own scheme (or the default one) and ':', then the text after the scheme when the
    // address has a host, otherwise the user part, '@' and the default domain.
    string to_uri(array_const_ref<char> default_scheme, const string& default_domain) const;

    // Equal with the same kind and text; otherwise different when both have a host, else equal
    // exactly when the user parts are.
    friend bool operator==(const generic_peer_address& a, const generic_peer_address& b) noexcept;

private:
    kind kind_ = kind::empty;
    string text_;
};

namespace text {

// The length of the leading run of bytes of the text that occur in the set, ignoring ASCII case.
int32_t span_ci(array_const_ref<char> text, array_const_ref<char> set) noexcept;

// A copy of the source keeping only the characters "0123456789*#,+;" in order.
void keep_dial_characters(string& out, const string& source);

}  // namespace text

}  // namespace zel
