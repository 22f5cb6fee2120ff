// BSON reading on arbitrary bytes: a document that reads must write and read back to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_json_bson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zel::json::object value;
    if (!zel::json::from_bson(zel::array_const_ref<unsigned char>(data, static_cast<int32_t>(size)), value)) return 0;
    zel::byte_array first;
    if (!zel::json::to_bson(first, value)) abort();
    zel::json::object again;
    if (!zel::json::from_bson(first.view(), again)) abort();
    zel::byte_array second;
    if (!zel::json::to_bson(second, again) || !(first == second)) abort();
    return 0;
}
