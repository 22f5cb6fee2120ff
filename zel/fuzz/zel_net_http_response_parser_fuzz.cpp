// Response heads from outside, fed whole and split at a point chosen by the first byte: both feeds give the
// same verdict, the same completion and the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_net_http_response_parser.h"

namespace {

bool same(const zel::network::http::response& a, const zel::network::http::response& b) {
    if (!(a.version == b.version) || !(a.status_code == b.status_code) || !(a.reason == b.reason)) return false;
    if (a.headers.size() != b.headers.size()) return false;
    for (int32_t i = 0; i < a.headers.size(); ++i)
        if (!(a.headers[i].name == b.headers[i].name) || !(a.headers[i].value == b.headers[i].value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const int32_t n = static_cast<int32_t>(size - 1);
    const int32_t cut = n == 0 ? 0 : data[0] % (n + 1);

    zel::network::http::response_parser whole;
    const bool ok = whole.feed(zel::array_const_ref<char>(text, n));

    zel::network::http::response_parser split;
    bool r = split.feed(zel::array_const_ref<char>(text, cut));
    r = split.feed(zel::array_const_ref<char>(text + cut, n - cut)) && r;
    if (r != ok || split.head_complete() != whole.head_complete() || !same(split.current(), whole.current())) abort();
    zel::string log;
    whole.current().to_text(log);
    return 0;
}
