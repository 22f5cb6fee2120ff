// The prefix parser of both JSON value forms: one value from the front of a text, read byte by
// byte, with the rest handed back (zel::json::object::parse_trimmed, zel::json::dict::
// parse_trimmed, zel::json2::value::parse_trimmed, zel::json2::array::parse_trimmed).

#include <cstring>

#include "zel_array_map.h"
#include "zel_convert_number.h"
#include "zel_json.h"
#include "zel_json2.h"
#include "zel_nesting_limit.h"
#include "zel_number.h"

namespace zel {

namespace {

bool is_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Removes leading white space from the view; false when nothing is left.
bool trim_front(array_const_ref<char>& input) {
    const char* p = input.data();
    const char* const end = p + input.size();
    while (p < end && is_white_space(*p)) ++p;
    input = array_const_ref<char>(p, static_cast<int32_t>(end - p));
    return !input.empty();
}

// Sorts the entries a dictionary body appended when the body ends, however it ends.
template <typename Dict>
struct sorted_on_exit {
    Dict& entries;
    int32_t sorted_count;
    ~sorted_on_exit() { sort_appended_keep_last(entries, sorted_count); }
};

// The value form of zel::json::object.
struct object_form {
    using value_type = json::object;
    using array_type = json::array;
    using dict_type = json::dict;
    using key_type = string;

    static array_type& make_array(value_type& v) { return v.emplace_array(); }
    static dict_type& make_dict(value_type& v) { return v.emplace_dict(); }
    static bool& make_bool(value_type& v) { return v.emplace_bool(); }
    static void make_null(value_type& v) { v.reset(); }
    static void set_int(value_type& v, int64_t n) { v.set_int64(n); }
    static void set_float(value_type& v, double d) { v.set_double(d); }
    // Decodes straight into the value's text.
    template <typename Decode>
    static bool read_string(value_type& v, Decode&& decode) {
        string& text = v.emplace_string();
        text.clear();
        return decode(text);
    }
    template <typename Decode>
    static bool read_key(key_type& key, Decode&& decode) {
        key.clear();
        return decode(key);
    }
    static void append(array_type& a, value_type&& v) { a.push_back(std::move(v)); }
    static void append(dict_type& d, key_type& key, value_type& v) { d.push_back({std::move(key), std::move(v)}); }
};

// The value form of zel::json2::value: strings and keys interned.
struct shared_key_form {
    using value_type = json2::value;
    using array_type = json2::array;
    using dict_type = json2::dict;
    using key_type = stable_array<char>;

    static array_type& make_array(value_type& v) { return v.emplace_array(); }
    static dict_type& make_dict(value_type& v) { return v.emplace_dict(); }
    static bool& make_bool(value_type& v) { return v.emplace_bool(); }
    static void make_null(value_type& v) { v.destroy(); }
    static void set_int(value_type& v, int64_t n) { v.set_int64(n); }
    static void set_float(value_type& v, double d) { v.set_double(d); }

    // The pooled text equal to the decoded one, or the decoded buffer itself made shared.
    static stable_array<char> intern(string& decoded) {
        stable_array<char> text;
        if (decoded.empty() || stable_array<char>::pool_find(decoded.view(), text)) return text;
        return stable_array<char>::adopt(std::move(decoded));
    }
    template <typename Decode>
    static bool read_string(value_type& v, Decode&& decode) {
        string decoded;
        if (!decode(decoded)) return false;
        v.set_string(intern(decoded));
        return true;
    }
    template <typename Decode>
    static bool read_key(key_type& key, Decode&& decode) {
        string decoded;
        if (!decode(decoded)) return false;
        key = intern(decoded);
        return true;
    }
    static void append(array_type& a, value_type&& v) { a.push_back(std::move(v)); }
    static void append(dict_type& d, key_type& key, value_type& v) { d.push_back({std::move(key), std::move(v)}); }
};

template <typename Form>
class prefix_parser {
public:
    using value_type = typename Form::value_type;
    using array_type = typename Form::array_type;
    using dict_type = typename Form::dict_type;

    explicit prefix_parser(array_const_ref<char> input) noexcept
        : p_(input.data()), end_(input.data() + input.size()) {}

    array_const_ref<char> rest() const noexcept { return array_const_ref<char>(p_, static_cast<int32_t>(end_ - p_)); }

    bool value(value_type& target) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                return Form::read_string(target, [this](string& out) { return string_body(out); });
            case '[':
                return array_body(Form::make_array(target));
            case '{':
                return dict_body(Form::make_dict(target));
            case 't': {
                bool& flag = Form::make_bool(target);
                if (!literal("true")) return false;
                flag = true;
                return true;
            }
            case 'f': {
                bool& flag = Form::make_bool(target);
                if (!literal("false")) return false;
                flag = false;
                return true;
            }
            case 'n':
                if (!literal("null")) return false;
                Form::make_null(target);
                return true;
            default:
                if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number(target);
                return false;
        }
    }

    // At '['.
    bool array_body(array_type& items) {
        if (++depth_ > max_nesting_depth) return false;
        ++p_;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ == ']') {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            value_type item;
            if (!value(item)) return false;
            Form::append(items, std::move(item));
            skip_white_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_white_space();
                if (p_ == end_) return false;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

    // At '{'.
    bool dict_body(dict_type& entries) {
        if (++depth_ > max_nesting_depth) return false;
        ++p_;
        skip_white_space();
        if (p_ == end_) return false;
        if (*p_ == '}') {
            ++p_;
            --depth_;
            return true;
        }
        // Entries are appended as read and put into key order once at the end, also when the
        // parse fails half-way.
        const sorted_on_exit<dict_type> sorted{entries, entries.size()};
        typename Form::key_type key;
        for (;;) {
            if (*p_ != '"') return false;
            if (!Form::read_key(key, [this](string& out) { return string_body(out); })) return false;
            skip_white_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_white_space();
            if (p_ == end_) return false;
            value_type item;
            if (!value(item)) return false;
            Form::append(entries, key, item);
            skip_white_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                skip_white_space();
                if (p_ == end_) return false;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            --depth_;
            return true;
        }
    }

private:
    void skip_white_space() noexcept {
        while (p_ < end_ && is_white_space(*p_)) ++p_;
    }

    // The literal at the front (its first byte already checked); nothing stops it from running
    // into following letters.
    bool literal(const char* word) noexcept {
        const std::size_t n = std::strlen(word);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_ + 1, word + 1, n - 1) != 0) return false;
        p_ += n;
        return true;
    }

    // At the opening quote; on success after the closing one.
    bool string_body(string& out) {
        array_const_ref<char> after;
        if (!json2::decode_string_literal(out, array_const_ref<char>(p_ + 1, static_cast<int32_t>(end_ - p_ - 1)),
                                          &after))
            return false;
        p_ = after.data() + 1;
        return true;
    }

    bool number(value_type& target) {
        int64_t integer = 0;
        array_const_ref<char> after;
        if (!parse_integer(integer, INT64_MIN, INT64_MAX, rest(), &after)) return false;
        const char* q = after.data();
        if (q == end_ || (*q != '.' && *q != 'e' && *q != 'E')) {
            Form::set_int(target, integer);
            p_ = q;
            return true;
        }
        auto skip_digits = [&] {
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
        };
        if (*q == '.') {
            ++q;
            skip_digits();
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            skip_digits();
        }
        const int32_t span = static_cast<int32_t>(q - p_);
        convert::parse_result converted;
        convert::parse_double_text(converted, p_, span);
        if (converted.count != span) return false;
        Form::set_float(target, converted.value);
        p_ = q;
        return true;
    }

    const char* p_;
    const char* end_;
    int32_t depth_ = 0;
};

}  // namespace

bool json::object::parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest) {
    if (!trim_front(input)) return false;
    prefix_parser<object_form> parser(input);
    if (!parser.value(*this)) return false;
    if (rest != nullptr) *rest = parser.rest();
    return true;
}

bool json::dict::parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest) {
    if (!trim_front(input) || input[0] != '{') return false;
    prefix_parser<object_form> parser(input);
    if (!parser.dict_body(*this)) return false;
    if (rest != nullptr) *rest = parser.rest();
    return true;
}

bool json2::value::parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest) {
    if (!trim_front(input)) return false;
    prefix_parser<shared_key_form> parser(input);
    if (!parser.value(*this)) return false;
    if (rest != nullptr) *rest = parser.rest();
    return true;
}

bool json2::array::parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest) {
    if (!trim_front(input) || input[0] != '[') return false;
    prefix_parser<shared_key_form> parser(input);
    if (!parser.array_body(*this)) return false;
    if (rest != nullptr) *rest = parser.rest();
    return true;
}

}  // namespace zel
