#include "zel_stream_memory.h"

namespace zel {

deserializer2 deserializer2::from_bytes(array<unsigned char, 0> bytes) {
    using reader = hidden::blob_deserializer<array<unsigned char, 0>>;
    return deserializer2(auto_ptr<deserializer>(new model<reader>(reader(std::move(bytes)))));
}

}  // namespace zel
