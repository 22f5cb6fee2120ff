#include "zel_json_serializer.h"

namespace zel::json {

array_const_ref<char> kind_name(int32_t k) noexcept {
    switch (k) {
        case 0:
            return "null";
        case 1:
            return "string";
        case 2:
            return "array";
        case 3:
            return "dict";
        case 4:
            return "bool";
        case 5:
            return "int";
        case 6:
            return "float";
        default:
            return "unknown";
    }
}

void throw_parse_exception(array_const_ref<char> message, const location& where) {
    throw_exception(parse_exception(message), where);
}

void throw_kind_mismatch(array_const_ref<char> expected, const object& actual, const location& where) {
    throw_parse_exception(string::formatted("Expected one of: [%{}], but was: %{}", expected, kind_name(actual.type())),
                          where);
}

string serializer_detail::read_string(const object& value) { return value.string_value(); }

int32_t serializer_detail::read_int32(const object& value) {
    const int64_t n = value.int_value();
    if (n < INT32_MIN || n > INT32_MAX) {
        throw_parse_exception(
            string::formatted("Value \"%{}\" out of range %{}..%{}", n, int64_t{INT32_MIN}, int64_t{INT32_MAX}));
    }
    return static_cast<int32_t>(n);
}

}  // namespace zel::json
