// Reads arbitrary text as an SDP description. What reads must write text that reads again, and writing
// becomes a fixed point from the first write on, except where a file-transfer value is not kept
// literally (a quoted size or type item, a file date holding '%': see zel_sdp.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zel_sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    zel::sdp::session first;
    if (!zel::sdp::session::parse(first, text)) return 0;
    const zel::string w1 = first.write();
    zel::sdp::session second;
    if (!zel::sdp::session::parse(second, w1)) __builtin_trap();
    const zel::string w2 = second.write();
    zel::sdp::session third;
    if (!zel::sdp::session::parse(third, w2)) __builtin_trap();
    const bool file_values = std::string_view(w1).find("a=file-") != std::string_view::npos;
    if (!file_values && (!(w1 == w2) || !second.equals(third))) __builtin_trap();
    // Copies compare equal and write the same text.
    const zel::sdp::session copy(second);
    if (!copy.equals(second) || !(copy.write() == w2)) __builtin_trap();
    copy.media_uses_dtls(0);
    zel::sdp::session consolidated(second);
    consolidated.consolidate_connections();
    return 0;
}
