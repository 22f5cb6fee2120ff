#pragma once
// The a= line dispatch of the SDP reader: recognises an attribute by its name and applies its value
// to the session or media level; an unrecognised line is kept in the level's `other` list, a
// recognised value that cannot be used is dropped. Also the small text helpers of the SDP readers.

#include <cstring>

#include "zel_sdp.h"

namespace zel::sdp {

namespace detail {

// White space: SP, HT, LF, VT, FF, CR.
inline bool blank(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool starts_with(text_view text, text_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), static_cast<size_t>(prefix.size())) == 0;
}

// The characters from `from` to `to`, and from `from` to the end.
inline text_view sub(text_view text, int32_t from, int32_t to) noexcept {
    return text_view(text.data() + from, to - from);
}
inline text_view tail(text_view text, int32_t from) noexcept { return sub(text, from, text.size()); }

// Index of the first c at or after `from`, or -1.
inline int32_t find_char(text_view text, char c, int32_t from = 0) noexcept {
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return -1;
}

// Index of the first byte at or after i that is not white space.
inline int32_t skip_blanks(text_view text, int32_t i) noexcept {
    while (i < text.size() && blank(text[i])) ++i;
    return i;
}

inline text_view trim_left(text_view text) noexcept { return tail(text, skip_blanks(text, 0)); }

inline text_view trim(text_view text) noexcept {
    text = trim_left(text);
    int32_t n = text.size();
    while (n > 0 && blank(text[n - 1])) --n;
    return text_view(text.data(), n);
}

}  // namespace detail

// `line` is the text after "a=".
void apply_session_attribute(session_attributes& attributes, text_view line);
void apply_media_attribute(media& m, text_view line);

// The parts of a value cut at every byte of `separators`, each trimmed of white space; empty parts are
// kept, so an empty value gives one empty part (zel::text::split_views, without allocating for the
// usual handful of parts). Views into the value.
class value_parts {
public:
    value_parts(text_view value, text_view separators);
    value_parts(const value_parts&) = delete;
    value_parts& operator=(const value_parts&) = delete;

    int32_t size() const noexcept { return size_; }
    text_view operator[](int32_t i) const noexcept { return more_.empty() ? first_[i] : more_[i]; }

private:
    static constexpr int32_t inline_count = 24;
    text_view first_[inline_count];
    array<text_view> more_;  // all parts, when there are more than fit inline
    int32_t size_ = 0;
};

}  // namespace zel::sdp
