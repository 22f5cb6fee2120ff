#pragma once
// 128-bit UUIDs: random (version 4) generation, the 36-character text form and its reading.

#include <compare>
#include <cstdint>

#include "zel_array.h"

namespace zel {

struct uuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    // A random version-4 UUID with the RFC 4122 variant, its 122 random bits drawn from the secure
    // generator (zel::random::fill_secure). Thread-safe.
    static uuid generate();

    // Appends "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hexadecimal.
    string& append_text(string& out) const;
    wstring& append_text_wide(wstring& out) const;

    // Reads the 36-character form, optionally inside "{...}" or "[...]"; both digit cases are
    // accepted and version and variant are not checked. The out value is written only on success.
    static bool parse(uuid& out, array_const_ref<char> text);

    // Field by field: data1, data2, data3, then data4 byte by byte.
    friend constexpr auto operator<=>(const uuid&, const uuid&) = default;
    friend constexpr bool operator==(const uuid&, const uuid&) = default;
};

}  // namespace zel
