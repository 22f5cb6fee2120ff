#pragma once
// The a= line dispatch of the SDP reader: recognises an attribute by its name and applies its value
// to the session or media level; an unrecognised line is kept in the level's `other` list, a
// recognised value that cannot be used is dropped.

#include "zel_sdp.h"

namespace zel::sdp {

// `line` is the text after "a=".
void apply_session_attribute(session_attributes& attributes, text_view line);
void apply_media_attribute(media& m, text_view line);

}  // namespace zel::sdp
