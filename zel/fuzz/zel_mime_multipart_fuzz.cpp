// Multipart bodies and content types from outside. The first line is a content type whose boundary
// parameter (or, without one, the line itself) splits the rest; a parsed body formats to the same
// bytes whether written whole or streamed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel_mime_multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const int32_t n = static_cast<int32_t>(size);
    int32_t line = 0;
    while (line < n && text[line] != '\n') ++line;
    const zel::array_const_ref<char> first(text, line);
    const zel::array_const_ref<char> body(text + (line < n ? line + 1 : n), line < n ? n - line - 1 : 0);

    zel::mime::content_type type;
    zel::string boundary(first);
    if (type.parse(first)) {
        (void)type.is_valid();
        if (!type.equals(type)) std::abort();
        if (const zel::stable_array_pair* b = type.parameters.find("boundary")) boundary.assign(b->value);
    }
    zel::mime::multipart m;
    if (!m.parse(body, boundary)) return 0;
    zel::string whole;
    m.write_body(whole, boundary);
    zel::deserializer2 stream = m.format_and_stream(boundary);
    zel::string streamed;
    if (!zel::read_all_append(stream, streamed) || !(streamed == whole)) std::abort();
    zel::mime::multipart again;
    if (!again.parse(whole, boundary)) std::abort();
    return 0;
}
