// Route pattern texts: what parses renders to a text that parses back to an equal pattern, and a
// pattern matches the path it renders to when it has neither parameters nor a wildcard. Empty
// literals are left out of both checks: a leading one renders as "//" (an authority) and a lone one
// as "/" (the empty pattern).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_url_path_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 12) return 0;
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));

    zel::url::path_pattern pattern;
    if (!pattern.parse(text)) return 0;
    for (const auto& segment : pattern.segments()) {
        if (segment.type == zel::url::path_pattern::segment::kind::literal && segment.text.empty()) return 0;
    }
    const zel::string rendered = pattern.to_string();
    zel::url::path_pattern again;
    if (!again.parse(rendered) || zel::url::path_pattern::compare(pattern, again) != 0) abort();
    if (!(again.to_string() == rendered)) abort();

    zel::url::parts url;
    zel::uri::parse(url, rendered);
    zel::url::path_pattern::captures captures;
    const bool matched = pattern.match(url, captures);
    if (!pattern.has_parameters() && !pattern.has_wildcard() && (!matched || !captures.empty())) abort();
    return 0;
}
