#include "zel_json.h"

#include <cmath>

#include "zel_array_map.h"
#include "zel_convert_number.h"
#include "zel_number.h"

namespace zel::json {

static_assert(sizeof(string) <= 16 && sizeof(array) <= 16 && sizeof(dict) <= 16);

// ---- construction and kind changes ----------------------------------------------------------

object::object(const object& other) : kind_(kind::null) { construct_copy(other); }

object& object::operator=(const object& other) {
    if (this == &other) return *this;
    object copy(other);
    reset();
    construct_move(copy);
    return *this;
}

object& object::operator=(object&& other) noexcept {
    if (this == &other) return *this;
    object taken(std::move(other));
    reset();
    construct_move(taken);
    return *this;
}

void object::release_content() noexcept {
    switch (kind_) {
        case kind::string:
            payload<string>()->~string();
            break;
        case kind::array:
            payload<json::array>()->~array();
            break;
        case kind::dict:
            payload<json::dict>()->~dict();
            break;
        default:
            break;
    }
}

void object::construct_empty(kind k) noexcept {
    switch (k) {
        case kind::string:
            ::new (static_cast<void*>(payload_)) string();
            break;
        case kind::array:
            ::new (static_cast<void*>(payload_)) json::array();
            break;
        case kind::dict:
            ::new (static_cast<void*>(payload_)) json::dict();
            break;
        case kind::boolean:
            ::new (static_cast<void*>(payload_)) bool(false);
            break;
        case kind::integer:
            ::new (static_cast<void*>(payload_)) int64_t(0);
            break;
        case kind::floating:
            ::new (static_cast<void*>(payload_)) double(0.0);
            break;
        default:
            break;
    }
    kind_ = k;
}

void object::construct_copy(const object& other) {
    switch (other.kind_) {
        case kind::string:
            ::new (static_cast<void*>(payload_)) string(other.string_value());
            break;
        case kind::array:
            ::new (static_cast<void*>(payload_)) json::array(other.array_value());
            break;
        case kind::dict:
            ::new (static_cast<void*>(payload_)) json::dict(other.dict_value());
            break;
        case kind::boolean:
            ::new (static_cast<void*>(payload_)) bool(other.bool_value());
            break;
        case kind::integer:
            ::new (static_cast<void*>(payload_)) int64_t(other.int_value());
            break;
        case kind::floating:
            ::new (static_cast<void*>(payload_)) double(other.double_value());
            break;
        default:
            break;
    }
    kind_ = other.kind_;
}

void object::swap(object& other) noexcept {
    if (this == &other) return;
    object held(std::move(*this));
    construct_move(other);
    other.construct_move(held);
}

void object::reset_to_kind(kind k) noexcept {
    if (kind_ == k) return;
    reset();
    construct_empty(k);
}

// ---- typed readers --------------------------------------------------------------------------

int64_t truncate_to_int64(double number) noexcept {
    // The int64 range is [-2^63, 2^63); NaN fails both comparisons.
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(number);
}

namespace {

bool read_whole_int64(const string& text, int64_t& value) {
    array_const_ref<char> rest;
    return parse_integer(value, INT64_MIN, INT64_MAX, text.view(), &rest) && rest.empty();
}

}  // namespace

bool object::as_bool() const {
    switch (kind_) {
        case kind::string: {
            int64_t value = 0;
            return read_whole_int64(string_value(), value) && value != 0;
        }
        case kind::boolean:
            return bool_value();
        case kind::integer:
            return int_value() > 0;
        case kind::floating:
            return double_value() > 0.0;
        default:
            return false;
    }
}

int64_t object::as_int64() const {
    switch (kind_) {
        case kind::string: {
            int64_t value = 0;
            return read_whole_int64(string_value(), value) ? value : 0;
        }
        case kind::boolean:
            return bool_value() ? 1 : 0;
        case kind::integer:
            return int_value();
        case kind::floating:
            return truncate_to_int64(double_value());
        default:
            return 0;
    }
}

double object::as_double() const {
    switch (kind_) {
        case kind::string: {
            convert::parse_result result;
            convert::parse_double(result, string_value().c_str());
            return result.value;
        }
        case kind::boolean:
            return bool_value() ? 1.0 : 0.0;
        case kind::integer:
            return static_cast<double>(int_value());
        case kind::floating:
            return double_value();
        default:
            return 0.0;
    }
}

string object::to_text() const {
    switch (kind_) {
        case kind::string:
            return string_value();
        case kind::boolean:
            return string(bool_value() ? "1" : "0");
        case kind::integer: {
            fixed_string digits;
            digits.append_int64(int_value());
            return string(digits.view());
        }
        case kind::floating: {
            string text;
            convert::append_double_text(text, double_value());
            return text;
        }
        default:
            return string();
    }
}

// ---- comparison and the shared empty values -------------------------------------------------

bool operator==(const object& a, const object& b) noexcept {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case kind::string:
            return a.string_value() == b.string_value();
        case kind::array:
            return static_cast<const zel::array<object>&>(a.array_value()) ==
                   static_cast<const zel::array<object>&>(b.array_value());
        case kind::dict:
            return static_cast<const zel::array<dict_entry>&>(a.dict_value()) ==
                   static_cast<const zel::array<dict_entry>&>(b.dict_value());
        case kind::boolean:
            return a.bool_value() == b.bool_value();
        case kind::integer:
            return a.int_value() == b.int_value();
        case kind::floating:
            return a.double_value() == b.double_value();
        default:
            return true;
    }
}

const object& object::null_instance() noexcept {
    static const object value;
    return value;
}

const string& object::empty_string_instance() noexcept {
    static const string value;
    return value;
}

const array& array::empty_instance() noexcept {
    static const array value;
    return value;
}

const dict& dict::empty_instance() noexcept {
    static const dict value;
    return value;
}

// ---- dictionaries ---------------------------------------------------------------------------

int32_t dict::lower_bound(array_const_ref<char> key) const noexcept {
    return sorted_lower_bound(data(), size(), key);
}

object* dict::find(array_const_ref<char> key) noexcept {
    const int32_t i = lower_bound(key);
    if (i < size() && (*this)[i].key == key) return &(*this)[i].value;
    return nullptr;
}

const object* dict::find(array_const_ref<char> key) const noexcept { return const_cast<dict*>(this)->find(key); }

dict& dict::insert_or_assign(array_const_ref<char> key, object& value, int32_t* index_out) {
    const int32_t i = lower_bound(key);
    if (i < size() && (*this)[i].key == key) {
        (*this)[i].value.swap(value);
    } else {
        dict_entry entry{string(key), object()};
        base::insert(i, std::move(entry));
        (*this)[i].value.swap(value);
    }
    if (index_out != nullptr) *index_out = i;
    return *this;
}

optional<int64_t> dict::get_int64(array_const_ref<char> key) const {
    const object* value = find(key);
    if (value == nullptr) return {};
    if (value->is_int()) return value->int_value();
    if (value->is_float()) return truncate_to_int64(value->double_value());
    return {};
}

}  // namespace zel::json
