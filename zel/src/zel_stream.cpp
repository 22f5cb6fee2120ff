#include "zel_stream.h"

#include <algorithm>
#include <limits>

namespace zel {
namespace {

constexpr int64_t max_string = std::numeric_limits<int32_t>::max();

array_ref<unsigned char> bytes_of(string& s, int32_t from, int32_t count) {
    return array_ref<unsigned char>(reinterpret_cast<unsigned char*>(s.data() + from), count);
}

}  // namespace

deserializer2 deserializer2::from_shared(const shared_ptr<deserializer>& stream) {
    if (!stream) return deserializer2();
    return deserializer2(auto_ptr<deserializer>(new model<shared_ptr<deserializer>>(stream)));
}

bool read_all_chunked(deserializer& stream, string& out) {
    for (;;) {
        const int32_t length = out.size();
        if (length == max_string) {
            unsigned char scratch = 0;
            return stream.read(array_ref<unsigned char>(&scratch, 1)) == 0;
        }
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(4096, max_string - length));
        out.resize(length + chunk);
        const int32_t got = stream.read(bytes_of(out, length, chunk));
        out.resize(length + got);
        if (got == 0) return true;
    }
}

bool read_all_chunked(deserializer2& stream, string& out) {
    return stream ? read_all_chunked(*stream.get(), out) : false;
}

bool read_all_append(deserializer& stream, string& out) {
    const optional<int64_t> remaining = stream.remaining();
    if (!remaining) return read_all_chunked(stream, out);
    const int64_t n = *remaining;
    const int32_t length = out.size();
    if (n > max_string - length) return false;
    out.resize(length + static_cast<int32_t>(n));
    return stream.read(bytes_of(out, length, static_cast<int32_t>(n))) == n;
}

bool read_all_append(deserializer2& stream, string& out) {
    return stream ? read_all_append(*stream.get(), out) : false;
}

optional<string> read_all_to_string(deserializer2& stream) {
    string text;
    // On failure the partial text is released, which zero-fills its storage.
    if (!read_all_append(stream, text)) return optional<string>();
    return optional<string>(std::move(text));
}

}  // namespace zel
