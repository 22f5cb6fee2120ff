#pragma once
// The a= line dispatch of the SDP reader: recognises an attribute by its name and applies its value
// to the session or media level; an unrecognised line is kept in the level's `other` list, a
// recognised value that cannot be used is dropped.

#include "zel_sdp.h"

namespace zel::sdp {

// `line` is the text after "a=".
void apply_session_attribute(session_attributes& attributes, text_view line);
void apply_media_attribute(media& m, text_view line);

// The parts of a value cut at every separator byte (one or two of them), each trimmed of white space;
// empty parts are kept, so an empty value gives one empty part. Views into the value; the first parts
// live in the object itself.
class value_parts {
public:
    value_parts(text_view value, char separator, char other_separator = 0);
    value_parts(const value_parts&) = delete;
    value_parts& operator=(const value_parts&) = delete;

    int32_t size() const noexcept { return size_; }
    text_view operator[](int32_t i) const noexcept {
        return i < inline_count ? text_view(first_[i].data, first_[i].size) : more_[i - inline_count];
    }

private:
    struct span {
        const char* data;
        int32_t size;
    };
    static constexpr int32_t inline_count = 24;
    span first_[inline_count];  // only the first size_ are set
    array<text_view> more_;
    int32_t size_ = 0;
};

}  // namespace zel::sdp
