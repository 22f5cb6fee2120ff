// ZIP archives from outside: opening, extracting every entry with and without a password, and the
// names that extraction into a folder accepts.
#include <cstdint>
#include <cstdlib>

#include "zel_stream_memory.h"
#include "zel_zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    zel::deserializer2 source =
        zel::deserializer2::from_bytes(zel::byte_array(data, static_cast<int32_t>(size)));
    zel::zip_reader z;
    if (!z.open(*source.get())) return 0;
    for (const char* password : {"", "pw"}) {
        z.set_password(password);
        for (const zel::zip_reader::entry& e : z.entries()) {
            (void)zel::zip_reader::is_safe_name(e.name);
            if (e.uncompressed_size > (1u << 24)) continue;
            zel::byte_array_serializer sink;
            if (z.extract(e, sink) && sink.bytes().size() != static_cast<int32_t>(e.uncompressed_size)) std::abort();
        }
    }
    return 0;
}
