// SIP stream bytes from outside, cut at random points: the pieces give the same entries (same messages,
// same ill-formed ends) as the bytes fed in one piece.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zel_net_sip_layer_message_parser.h"

using namespace zel::network::sip::layer::message;

namespace {

struct result {
    std::vector<zel::auto_ptr<parser::entry>> entries;
    bool ok = true;
};

result feed(const char* bytes, const std::vector<int32_t>& cuts, int32_t count) {
    parser p(parser::mode::stream);
    parser::queue q;
    result r;
    int32_t from = 0;
    for (const int32_t cut : cuts) {
        r.ok = p.feed(q, bytes + from, cut - from);
        from = cut;
    }
    r.ok = p.feed(q, bytes + from, count - from);
    while (!q.empty()) r.entries.push_back(q.pop_front());
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The first four bytes seed the cut points; the rest is the stream.
    uint32_t seed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
    const char* bytes = reinterpret_cast<const char*>(data + 4);
    const int32_t count = static_cast<int32_t>(size - 4);
    std::vector<int32_t> cuts;
    for (int32_t at = 0; count > 0;) {
        seed = seed * 1103515245u + 12345u;
        at += 1 + static_cast<int32_t>((seed >> 16) % 64);
        if (at >= count) break;
        cuts.push_back(at);
    }
    const result whole = feed(bytes, {}, count);
    const result pieces = feed(bytes, cuts, count);
    if (whole.ok != pieces.ok || whole.entries.size() != pieces.entries.size()) std::abort();
    for (size_t i = 0; i < whole.entries.size(); ++i) {
        const auto& a = whole.entries[i]->message;
        const auto& b = pieces.entries[i]->message;
        if ((a == nullptr) != (b == nullptr)) std::abort();
        if (a != nullptr && !(*a == *b)) std::abort();
    }
    return 0;
}
