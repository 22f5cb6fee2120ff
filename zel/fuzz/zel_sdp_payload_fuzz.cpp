// Builds a media description with rtpmap and fmtp entries from arbitrary bytes and asks for the content
// type of every format: redundancy formats that list each other return at once, and a content type whose
// media type and encoding name are tokens reads again with zel::mime::content_type::parse.
#include <cstddef>
#include <cstdint>

#include "zel_parameter_list.h"
#include "zel_sdp.h"

namespace {

// Formats the generated maps draw from: static and dynamic numbers and a non-number.
const char* const formats[] = {"0", "8", "9", "13", "96", "100", "101", "127", "x", "08"};
const char* const encodings[] = {"red/8000",  "RED/8000",  "telephone-event/8000", "opus/48000/2",
                                 "PCMU/8000", "VP8/90000", "a b/1/2/3/4"};

// Takes a text of up to 15 bytes from the input, or one of the fixed encodings.
zel::string take_text(const uint8_t*& p, const uint8_t* end) {
    if (p == end) return zel::string();
    const uint8_t head = *p++;
    if (head < 128) return zel::string(encodings[head % 7]);
    int32_t n = head & 15;
    zel::string out;
    while (n-- > 0 && p != end) out.push_back(static_cast<char>(*p++));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    zel::sdp::media m;
    m.type = (*p & 1) ? "audio" : "video";
    m.protocol = (*p & 2) ? "RTP/AVP" : "UDP/TLS/RTP/SAVPF";
    if (*p & 4) m.attributes.ptime = "20";
    ++p;
    while (p != end) {
        const uint8_t op = *p++;
        const char* format = formats[op % 10];
        m.formats.push_back(format);
        if (op & 0x10) {
            m.attributes.rtpmap.insert_or_assign(format, take_text(p, end));
        } else {
            // fmtp values of redundancy formats: lists of formats separated by '/'.
            zel::string value;
            const int32_t parts = 1 + (op >> 5);
            for (int32_t i = 0; i < parts && p != end; ++i) {
                if (i > 0) value.push_back('/');
                value.append(formats[*p++ % 10]);
            }
            if (op & 0x80 && p != end) value.append(take_text(p, end));
            m.attributes.fmtp.insert_or_assign(format, std::move(value));
        }
    }
    for (const char* format : formats) {
        const zel::string type = zel::sdp::media::payload_content_type(format, m);
        if (type.empty()) continue;
        const zel::string encoding = zel::sdp::media::rtp_encoding(format, m);
        int32_t slash = 0;
        while (slash < encoding.size() && encoding[slash] != '/') ++slash;
        zel::string name(zel::array_const_ref<char>(encoding.data(), slash));
        bool token = true;
        for (char c : name)
            if (c == ' ' || c == '\t') token = false;
        zel::mime::content_type parsed;
        if (token && zel::is_token(name) && !parsed.parse(type)) __builtin_trap();
        zel::mime::content_type first;
        zel::sdp::parse_payload_content_type(first, type);
    }
    return 0;
}
