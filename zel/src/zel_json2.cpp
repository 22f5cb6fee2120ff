#include "zel_json2.h"

#include "zel_array_map.h"
#include "zel_exception.h"
#include "zel_unicode.h"

namespace zel::json2 {

static_assert(sizeof(stable_array<char>) <= 16 && sizeof(array) <= 16 && sizeof(dict) <= 16);

// ---- value ----------------------------------------------------------------------------------

value& value::operator=(value&& source) noexcept {
    if (this == &source) return *this;
    // Take the content out first: the source may live inside this value.
    value taken(std::move(source));
    destroy();
    construct_from(taken);
    return *this;
}

void value::construct_empty(kind k) noexcept {
    switch (k) {
        case kind::dict:
            ::new (static_cast<void*>(payload_)) json2::dict();
            break;
        case kind::array:
            ::new (static_cast<void*>(payload_)) json2::array();
            break;
        case kind::string:
            ::new (static_cast<void*>(payload_)) stable_array<char>();
            break;
        case kind::integer:
            ::new (static_cast<void*>(payload_)) int64_t(0);
            break;
        case kind::floating:
            ::new (static_cast<void*>(payload_)) double(0.0);
            break;
        case kind::boolean:
            ::new (static_cast<void*>(payload_)) bool(false);
            break;
        default:
            k = kind::null;
            break;
    }
    kind_ = k;
}

void value::construct_from(value& source) noexcept {
    const kind k = source.type();
    switch (k) {
        case kind::dict:
            ::new (static_cast<void*>(payload_)) json2::dict(std::move(source.dict_value()));
            break;
        case kind::array:
            ::new (static_cast<void*>(payload_)) json2::array(std::move(source.array_value()));
            break;
        case kind::string:
            ::new (static_cast<void*>(payload_)) stable_array<char>(std::move(*source.payload<stable_array<char>>()));
            break;
        case kind::integer:
            ::new (static_cast<void*>(payload_)) int64_t(source.int_value());
            break;
        case kind::floating:
            ::new (static_cast<void*>(payload_)) double(source.double_value());
            break;
        case kind::boolean:
            ::new (static_cast<void*>(payload_)) bool(source.bool_value());
            break;
        default:
            break;
    }
    kind_ = k;
}

void value::destroy() noexcept {
    switch (type()) {
        case kind::dict:
            payload<json2::dict>()->~dict();
            break;
        case kind::array:
            payload<json2::array>()->~array();
            break;
        case kind::string:
            payload<stable_array<char>>()->~stable_array();
            break;
        default:
            break;
    }
    kind_ = kind::null;
}

bool& value::emplace_bool() noexcept {
    if (type() != kind::boolean) {
        destroy();
        construct_empty(kind::boolean);
    }
    return *payload<bool>();
}

array& value::emplace_array() noexcept {
    if (type() != kind::array) {
        destroy();
        construct_empty(kind::array);
    }
    return array_value();
}

dict& value::emplace_dict() noexcept {
    if (type() != kind::dict) {
        destroy();
        construct_empty(kind::dict);
    }
    return dict_value();
}

void value::set_string(stable_array<char> text) noexcept {
    if (type() != kind::string) {
        destroy();
        construct_empty(kind::string);
    }
    *payload<stable_array<char>>() = std::move(text);
}

void value::set_int64(int64_t number) noexcept {
    destroy();
    construct_empty(kind::integer);
    *payload<int64_t>() = number;
}

void value::set_double(double number) noexcept {
    destroy();
    construct_empty(kind::floating);
    *payload<double>() = number;
}

value& value::operator[](array_const_ref<char> key) {
    const kind k = type();
    throw_general_exception_if(k != kind::dict && k != kind::null,
                               "String indexing used on non-dictionary and non-null json object.");
    return emplace_dict().find_or_insert(key);
}

// ---- dictionaries ---------------------------------------------------------------------------

int32_t dict::lower_bound(array_const_ref<char> key) const noexcept { return sorted_lower_bound(data(), size(), key); }

value* dict::find(array_const_ref<char> key) noexcept {
    const int32_t i = lower_bound(key);
    if (i < size() && (*this)[i].key == key) return &(*this)[i].value;
    return nullptr;
}

const value* dict::find(array_const_ref<char> key) const noexcept { return const_cast<dict*>(this)->find(key); }

value& dict::find_or_insert(array_const_ref<char> key) {
    const int32_t i = lower_bound(key);
    if (i < size() && (*this)[i].key == key) return (*this)[i].value;
    base::insert(i, member{stable_array<char>::intern(key), value()});
    return (*this)[i].value;
}

void dict::set(const stable_array<char>& key, value&& item, int32_t* index_out) {
    const int32_t i = lower_bound(key.view());
    if (i < size() && (*this)[i].key == key) {
        (*this)[i].value = std::move(item);
    } else {
        base::insert(i, member{key, std::move(item)});
    }
    if (index_out != nullptr) *index_out = i;
}

// ---- string literals ------------------------------------------------------------------------

namespace {

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The character a simple escape stands for, or 0 when the byte after the backslash is none.
char simple_escape(char c) noexcept {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

void append_utf8(string& out, uint32_t c) {
    const utf8::encoded_one e = utf8::encode_one(c);
    out.append(array_const_ref<char>(reinterpret_cast<const char*>(e.bytes), e.count));
}

bool is_surrogate(uint32_t u) noexcept { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

bool decode_string_literal(string& out, array_const_ref<char> input, array_const_ref<char>* rest) {
    const char* p = input.data();
    const char* const end = p + input.size();
    // A surrogate escape waiting for its second half: where its six characters start.
    const char* pending = nullptr;
    uint32_t pending_unit = 0;

    auto flush_pending = [&] {
        if (pending != nullptr) {
            out.append(array_const_ref<char>(pending, 6));
            pending = nullptr;
        }
    };
    auto finish = [&](const char* quote) {
        if (rest != nullptr) *rest = array_const_ref<char>(quote, static_cast<int32_t>(end - quote));
        return true;
    };

    while (p < end) {
        const char c = *p;
        if (c != '\\') {
            flush_pending();
            if (c == '"') return finish(p);
            // The run up to the next quote or backslash is copied as it is.
            const char* run_end = p + 1;
            while (run_end < end && *run_end != '"' && *run_end != '\\') ++run_end;
            out.append(array_const_ref<char>(p, static_cast<int32_t>(run_end - p)));
            p = run_end;
            continue;
        }
        if (end - p < 2) return false;
        const char e = p[1];
        if (const char simple = simple_escape(e); simple != 0) {
            flush_pending();
            out.push_back(simple);
            p += 2;
            continue;
        }
        if (e != 'u') {
            flush_pending();
            out.append(array_const_ref<char>(p, 2));
            p += 2;
            continue;
        }
        // A unicode escape: exactly four hexadecimal digits.
        const char* q = p + 2;
        uint32_t unit = 0;
        int digits = 0;
        for (; digits < 4; ++digits, ++q) {
            if (q == end) return false;
            const int h = hex_digit(*q);
            if (h < 0) break;
            unit = unit * 16 + static_cast<uint32_t>(h);
        }
        if (digits < 4) {
            // Kept as written, and the character that stopped it begins no escape.
            flush_pending();
            out.append(array_const_ref<char>(p, static_cast<int32_t>(q - p)));
            if (*q == '"') return finish(q);
            out.push_back(*q);
            p = q + 1;
            continue;
        }
        if (pending != nullptr) {
            if (pending_unit <= 0xDBFF && unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((pending_unit - 0xD800) << 10) + (unit - 0xDC00));
                pending = nullptr;
                p = q;
                continue;
            }
            flush_pending();
        }
        if (is_surrogate(unit)) {
            pending = p;
            pending_unit = unit;
        } else {
            append_utf8(out, unit);
        }
        p = q;
    }
    return false;
}

}  // namespace zel::json2
