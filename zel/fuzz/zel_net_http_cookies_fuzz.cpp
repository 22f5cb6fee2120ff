// Set-Cookie values and saved jars from outside: parsing and storing never fail unsafely, a load never throws,
// and a jar that loads saves to bytes that load to the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_net_http_cookies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    using zel::network::http::cookies;
    const zel::time::parts now{2026, 6, 1, 12, 0, 0, 0};

    cookies jar;
    jar.store("www.example.co.uk", "/a",
              zel::array_const_ref<char>(reinterpret_cast<const char*>(data), static_cast<int32_t>(size)), now);
    zel::url::parts_ref url;
    url.scheme = "https";
    jar.select(url, "www.example.co.uk", "/a/b", now);

    cookies loaded;
    if (loaded.deserialize(zel::array_const_ref<unsigned char>(data, static_cast<int32_t>(size)))) {
        zel::byte_array saved;
        loaded.serialize(saved);
        cookies again;
        if (!again.deserialize(saved)) abort();
        zel::byte_array resaved;
        again.serialize(resaved);
        if (!(resaved == saved)) abort();
        loaded.purge_expired(now);
    }
    return 0;
}
