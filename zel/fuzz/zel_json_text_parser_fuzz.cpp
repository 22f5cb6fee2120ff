// The whole-text JSON parser on arbitrary bytes: a parsed value written by the indent-unit writer
// must parse again, and from then on text and value stay the same (the "%f" floats round and code
// points above U+10FFFF are dropped, so the first value may differ from the second); values holding an infinite float
// (written "inf", which no JSON parser reads) are only written. The bytes are also tried as a web token.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_exception.h"
#include "zel_json.h"
#include "zel_json_text_parser.h"
#include "zel_json_writer.h"

namespace {

bool all_finite(const zel::json::object& v) {
    if (v.is_float()) return std::isfinite(v.double_value());
    if (v.is_array())
        for (const auto& item : v.array_value())
            if (!all_finite(item)) return false;
    if (v.is_dict())
        for (const auto& entry : v.dict_value())
            if (!all_finite(entry.value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::array_const_ref<char> text(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    zel::json::object value;
    int32_t consumed = -1;
    const bool ok = zel::json::parse_value_text(value, text, &consumed);
    if (consumed < 0 || consumed > static_cast<int32_t>(size)) abort();
    if (ok) {
        for (const char* unit : {"", "  "}) {
            zel::string written;
            try {
                written = zel::json::write_value_text(value, unit);
            } catch (const zel::general_exception&) {
                continue;  // a float too large for the fixed-point text
            }
            if (!all_finite(value)) continue;
            zel::json::object again;
            if (!zel::json::parse_value_text(again, written.view())) abort();
            const zel::string rewritten = zel::json::write_value_text(again, unit);
            zel::json::object third;
            if (!zel::json::parse_value_text(third, rewritten.view())) abort();
            if (!(zel::json::write_value_text(third, unit) == rewritten)) abort();
        }
    }
    zel::json::dict header;
    zel::string payload;
    (void)zel::json::decode_web_token(text, header, payload);
    return 0;
}
