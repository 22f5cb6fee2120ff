// Raw DEFLATE data from outside, decoded by our decoder and by zlib: whatever zlib decodes completely
// we decode to the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zel_inflate.h"
#include "zel_stream_memory.h"

namespace {

constexpr int32_t cap = 1 << 18;

bool zlib_inflate(const uint8_t* data, size_t size, zel::byte_array& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out.resize(cap);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(cap);
    const int rc = inflate(&z, Z_FINISH);
    out.resize(static_cast<int32_t>(z.total_out));
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 16)) return 0;
    zel::byte_array_serializer sink;
    bool ok = false;
    uint32_t crc = 0;
    {
        zel::inflate::output_window window(sink, cap);
        ok = zel::inflate::decode(zel::array_const_ref<unsigned char>(data, static_cast<int32_t>(size)), window);
        crc = window.crc();
    }
    zel::byte_array expected;
    if (zlib_inflate(data, size, expected) && expected.size() < cap) {
        if (!ok || !(sink.bytes() == expected)) std::abort();
        if (crc != static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())))) std::abort();
    }
    return 0;
}
