// Feeds arbitrary bytes to a TLS record layer in chunks whose sizes the input chooses, the way a socket hands
// over a byte stream. However the bytes are cut, the layer must deliver the same records; with the null
// protection of the first epoch every delivered record is the input's own header and fragment, in order, and
// the layer never delivers more bytes than arrived.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zel_protocol_tls_record2.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;

struct run {
    tls::record2 layer{rp::role::client, rp::transport_kind::tls};
    zel::inbox<tls::record2::record> records;
    zel::inbox<zel::byte_array> output;
    zel::byte_array delivered;  // header and fragment of every record, as received

    run() {
        layer.record_inbox = &records;
        layer.record_output = &output;
        layer.start({3, 1}, {3, 3});
    }

    void feed(const uint8_t* data, size_t size, const uint8_t* cuts, size_t cut_count, bool end) {
        size_t at = 0;
        for (size_t i = 0; at < size; ++i) {
            const size_t n = cut_count == 0 ? size : 1 + cuts[i % cut_count] % 64;
            const size_t piece = n < size - at ? n : size - at;
            layer.incoming.push(
                zel::byte_array(zel::array_const_ref<unsigned char>(data + at, static_cast<int32_t>(piece))));
            layer.incoming.notify();
            at += piece;
            collect();
        }
        layer.incoming.set_end_of_data(end);
        layer.incoming.notify();
        collect();
    }

    void collect() {
        while (!records.empty()) {
            tls::record2::record r = records.take();
            const unsigned char header[5] = {r.content_type, 0, 0, static_cast<unsigned char>(r.fragment.size() >> 8),
                                             static_cast<unsigned char>(r.fragment.size())};
            delivered.append({header, 5});
            delivered.append(r.fragment);
        }
    }
};

bool same_records(const zel::byte_array& delivered, const uint8_t* data, size_t size) {
    if (static_cast<size_t>(delivered.size()) > size) return false;
    // Records keep no version: type, length and fragment are compared.
    int32_t at = 0;
    while (at < delivered.size()) {
        const int32_t length = delivered[at + 3] << 8 | delivered[at + 4];
        if (delivered[at] != data[at] || delivered[at + 3] != data[at + 3] || delivered[at + 4] != data[at + 4])
            return false;
        if (std::memcmp(delivered.data() + at + 5, data + at + 5, static_cast<size_t>(length)) != 0) return false;
        at += 5 + length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t cut_count = data[0] % 8;
    if (size < 1 + cut_count) return 0;
    const uint8_t* cuts = data + 1;
    const uint8_t* stream = data + 1 + cut_count;
    const size_t stream_size = size - 1 - cut_count;
    const bool end = (data[0] & 0x80) != 0;

    run chunked;
    chunked.feed(stream, stream_size, cuts, cut_count, end);
    run whole;
    whole.feed(stream, stream_size, nullptr, 0, end);
    if (!(chunked.delivered == whole.delivered)) __builtin_trap();
    if (chunked.layer.state() != whole.layer.state()) __builtin_trap();
    if (!same_records(whole.delivered, stream, stream_size)) __builtin_trap();
    return 0;
}
