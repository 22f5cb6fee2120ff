#include "zel_string_enum.h"

namespace zel::string_enum {

name_table::name_table(std::initializer_list<const char*> names, const location& declared) : declared_(declared) {
    entries_.reserve(static_cast<int32_t>(names.size()));
    int32_t value = 0;
    for (const char* name : names) {
        if (value > 0) joined_.append(", ");
        joined_.append(name);
        entries_.push_back(entry{value++, string(name)});
    }
}

array_const_ref<char> name_table::text_of(int32_t value) const {
    for (const entry& e : entries_)
        if (e.value == value) return e.text.view();
    throw_exception(invalid_string_enum_value_exception("Could not find string value for EnumName"), declared_);
}

int32_t name_table::value_of(array_const_ref<char> text) const noexcept {
    for (const entry& e : entries_)
        if (e.text == text) return e.value;
    return -1;
}

int string_enum_common::compare(const string_enum_common& a, const string_enum_common& b) {
    if (const int by_type = array_const_ref<char>::compare(a.type_name(), b.type_name()); by_type != 0) return by_type;
    if (a.orders_by_text() && b.orders_by_text()) return array_const_ref<char>::compare(a.text(), b.text());
    return a.value_ < b.value_ ? -1 : (a.value_ > b.value_ ? 1 : 0);
}

string& append_formatted(string& out, const string_enum_common& value, array_const_ref<char> /*spec*/) {
    out.append(value.text());
    return out;
}

}  // namespace zel::string_enum
