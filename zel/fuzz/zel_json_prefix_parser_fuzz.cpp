// The JSON prefix parser on arbitrary bytes, into both value forms: both must agree on success
// and on the rest; a value written by the formatter writer's default set must read back as the
// same value unless it holds a number that is not finite (written "inf").
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_json.h"
#include "zel_json2.h"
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
    zel::array_const_ref<char> input_1 = text;
    zel::array_const_ref<char> rest_1;
    zel::json::object value;
    const bool ok_1 = value.parse_trimmed(input_1, &rest_1);

    zel::array_const_ref<char> input_2 = text;
    zel::array_const_ref<char> rest_2;
    zel::json2::value shared;
    const bool ok_2 = shared.parse_trimmed(input_2, &rest_2);
    if (ok_1 != ok_2 || input_1.data() != input_2.data()) abort();
    if (!ok_1) return 0;
    if (rest_1.data() != rest_2.data() || rest_1.size() != rest_2.size()) abort();

    zel::string written_1;
    zel::string written_2;
    for (int32_t width : {0, 3}) {
        written_1.clear();
        written_2.clear();
        zel::json2::writer_context context;
        context.indent_width = width;
        value.write(written_1, context, 0);
        shared.write(written_2, context, 0);
        if (!(written_1 == written_2)) abort();
        if (!all_finite(value)) continue;
        zel::json::object again;
        zel::array_const_ref<char> input = written_1.view();
        if (!again.parse_trimmed(input) || !(again == value)) abort();
    }
    return 0;
}
