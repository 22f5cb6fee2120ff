// Chunked bodies from outside, decoded by the push decoder (fed in two pieces at a point chosen by the first
// byte) and by the pull decoder (reading a few bytes at a time): same bytes, same verdict, same output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zel_net_http_decoders.h"

namespace {

using namespace zel::network::http;

struct owner_sink final : decoder_owner {
    void set_state_error(int32_t, const zel::error_domain&, const zel::location&, zel::array_const_ref<char>) override {
    }
};

struct source final : byte_source {
    const uint8_t* data;
    size_t size;
    size_t step;
    size_t pos = 0;
    int32_t read(zel::array_ref<unsigned char> buffer) override {
        const size_t n = std::min({step, size - pos, static_cast<size_t>(buffer.size())});
        std::memcpy(buffer.data(), data + pos, n);
        pos += n;
        return static_cast<int32_t>(n);
    }
    bool at_end() const override { return pos == size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const size_t step = data[0] % 70 + 1;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    const size_t cut = n == 0 ? 0 : data[0] % (n + 1);
    const int64_t limit = 4096;

    owner_sink owner;
    body_record input;
    response r;
    r.status_code = "200";
    decoder_chunked push(owner, input, "GET", r, limit);
    std::string pushed;
    input.bytes.append(body, static_cast<int32_t>(cut));
    push.process();
    pushed.append(reinterpret_cast<const char*>(push.output().bytes.data()), push.output().bytes.size());
    push.output().bytes.clear();
    input.bytes.append(body + cut, static_cast<int32_t>(n - cut));
    input.ended = true;
    push.process();
    pushed.append(reinterpret_cast<const char*>(push.output().bytes.data()), push.output().bytes.size());

    source s;
    s.data = body;
    s.size = n;
    s.step = step;
    transfer_decoder_chunked2 pull(s, false, limit);
    std::string pulled;
    unsigned char buffer[97];
    int32_t got = 0;
    for (int guard = 0; guard < 1000000 && !pull.is_finished(); ++guard) {
        got = pull.read(zel::array_ref<unsigned char>(buffer, 1 + static_cast<int32_t>(step % 97)));
        if (got < 0) break;
        pulled.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    const bool push_ok = push.status() == decoder::finished;
    if (push_ok != pull.is_finished()) abort();
    if (push_ok && pushed != pulled) abort();
    return 0;
}
