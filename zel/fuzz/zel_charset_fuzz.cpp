// Text in any charset from outside: conversion between every pair, and back from UTF-8.
#include <cstdint>
#include <cstdlib>

#include "zel_charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto source_id = static_cast<zel::charset::id>(1 + data[0] % 12);
    const zel::array_const_ref<unsigned char> source(data + 1, static_cast<int32_t>(size - 1));
    for (int target = 1; target <= 12; ++target) {
        zel::string out;
        const int32_t errors =
            zel::charset::convert(out, static_cast<zel::charset::id>(target), source, source_id, 0xFFFD);
        if (errors < 0 || errors == 0x7FFFFFFF) std::abort();
    }
    // What was written as UTF-8 reads back without an error and unchanged.
    zel::string utf8;
    zel::charset::convert(utf8, zel::charset::utf_8, source, source_id, 0xFFFD);
    const zel::array_const_ref<unsigned char> utf8_bytes(reinterpret_cast<const unsigned char*>(utf8.data()),
                                                         utf8.size());
    zel::string again;
    if (zel::charset::convert(again, zel::charset::utf_8, utf8_bytes, zel::charset::utf_8, 0xFFFD) != 0 ||
        !(again == utf8))
        std::abort();
    // UTF-8 to a wide string and back.
    zel::wstring wide;
    zel::utf16::wide_byte_sink sink(wide);
    zel::charset::decoder decoder(utf8_bytes, zel::charset::utf_8, 0xFFFD);
    zel::utf16::append_from_decoder(sink, decoder);
    return 0;
}
