// The prefix parser of both JSON value forms: one value from the front of a text, read byte by
// byte, with the rest handed back (zel::json::object::parse_trimmed, zel::json::dict::
// parse_trimmed, zel::json2::value::parse_trimmed, zel::json2::array::parse_trimmed).

#include <charconv>
#include <cstring>

#include "zel_convert_number.h"
#include "zel_json.h"
#include "zel_json2.h"
#include "zel_json_build.h"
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

// The value form of zel::json::object.
struct object_form {
    using value_type = json::object;
    using array_type = json::array;
    using dict_type = json::dict;
    using key_type = string;
    struct texts {};

    static array_type& make_array(value_type& v) { return v.emplace_array(); }
    static dict_type& make_dict(value_type& v) { return v.emplace_dict(); }
    static bool& make_bool(value_type& v) { return v.emplace_bool(); }
    static void make_null(value_type& v) { v.reset(); }
    static void set_int(value_type& v, int64_t n) { v.set_int64(n); }
    static void set_float(value_type& v, double d) { v.set_double(d); }
    static void set_string(value_type& v, array_const_ref<char> text, texts&) {
        string& held = v.emplace_string();
        held.clear();
        held.append(text);
    }
    static void set_key(key_type& key, array_const_ref<char> text, texts&) { key.assign(text); }
    // A string that the input ends in leaves what was decoded of it in the value.
    static void keep_unfinished_string(value_type& v, array_const_ref<char> decoded) {
        texts none;
        set_string(v, decoded, none);
    }
};

// The value form of zel::json2::value: keys interned, string values shared texts.
struct shared_key_form {
    using value_type = json2::value;
    using array_type = json2::array;
    using dict_type = json2::dict;
    using key_type = stable_array<char>;

    // The shared texts of the parse by small tables of recent ones: a key that repeats in the document
    // is looked up in the intern pool once, a string value that repeats is copied once. String values,
    // mostly unique to their document, stay out of the pool.
    class texts {
    public:
        const stable_array<char>& key(array_const_ref<char> text) {
            stable_array<char>& slot = keys_[slot_of(text)];
            if (!(slot == text)) slot = intern(text);
            return slot;
        }
        const stable_array<char>& value(array_const_ref<char> text) {
            stable_array<char>& slot = values_[slot_of(text)];
            if (!(slot == text)) slot = stable_array<char>::unpooled(text);
            return slot;
        }

    private:
        static uint32_t slot_of(array_const_ref<char> text) noexcept {
            const auto n = static_cast<uint32_t>(text.size());
            if (n == 0) return 0;
            const auto* b = reinterpret_cast<const unsigned char*>(text.data());
            return (n * 31u + b[0] * 7u + b[n / 2] * 3u + b[n - 1]) & 63u;
        }
        // The pooled text equal to the given one, or a new shared copy of it.
        static stable_array<char> intern(array_const_ref<char> text) {
            stable_array<char> shared;
            if (text.empty() || stable_array<char>::pool_find(text, shared)) return shared;
            return stable_array<char>::adopt(string(text));
        }

        stable_array<char> keys_[64];
        stable_array<char> values_[64];
    };

    static array_type& make_array(value_type& v) { return v.emplace_array(); }
    static dict_type& make_dict(value_type& v) { return v.emplace_dict(); }
    static bool& make_bool(value_type& v) { return v.emplace_bool(); }
    static void make_null(value_type& v) { v.destroy(); }
    static void set_int(value_type& v, int64_t n) { v.set_int64(n); }
    static void set_float(value_type& v, double d) { v.set_double(d); }
    static void set_string(value_type& v, array_const_ref<char> text, texts& shared) {
        v.set_string(shared.value(text));
    }
    static void set_key(key_type& key, array_const_ref<char> text, texts& shared) { key = shared.key(text); }
    // A string that the input ends in leaves the value as it was.
    static void keep_unfinished_string(value_type&, array_const_ref<char>) {}
};

template <typename Form>
class prefix_parser {
public:
    using value_type = typename Form::value_type;
    using array_type = typename Form::array_type;
    using dict_type = typename Form::dict_type;
    using dict_member = typename dict_type::value_type;

    explicit prefix_parser(array_const_ref<char> input) noexcept
        : p_(input.data()), end_(input.data() + input.size()) {}

    array_const_ref<char> rest() const noexcept { return array_const_ref<char>(p_, static_cast<int32_t>(end_ - p_)); }

    bool value(value_type& target) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"': {
                array_const_ref<char> text;
                if (!string_literal(text)) {
                    Form::keep_unfinished_string(target, decoded_.view());
                    return false;
                }
                Form::set_string(target, text, texts_);
                return true;
            }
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
        const json_build::keep_completed_on_failure<array_type, value_type, false> completed(items, item_stack_);
        const int32_t base = completed.base();
        for (;;) {
            value_type item;
            if (!value(item)) return false;
            item_stack_.push_back(std::move(item));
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
            json_build::move_tail(items, item_stack_, base);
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
        const json_build::keep_completed_on_failure<dict_type, dict_member, true> completed(entries, entry_stack_);
        const int32_t base = completed.base();
        typename Form::key_type key;
        for (;;) {
            if (*p_ != '"') return false;
            array_const_ref<char> text;
            if (!string_literal(text)) return false;
            Form::set_key(key, text, texts_);
            skip_white_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_white_space();
            if (p_ == end_) return false;
            value_type item;
            if (!value(item)) return false;
            entry_stack_.emplace_back(std::move(key), std::move(item));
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
            json_build::move_tail_sorted(entries, entry_stack_, base);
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

    // At the opening quote: the decoded text, on success with the parser after the closing quote.
    // A literal without escapes is its own text; others are decoded into a scratch buffer.
    bool string_literal(array_const_ref<char>& text) {
        const char* const body = p_ + 1;
        const auto size = static_cast<std::size_t>(end_ - body);
        const char* const quote = json_build::skip_to_special<false>(body, end_);
        if (quote < end_ && *quote == '"') {
            text = array_const_ref<char>(body, static_cast<int32_t>(quote - body));
            p_ = quote + 1;
            return true;
        }
        decoded_.clear();
        array_const_ref<char> after;
        if (!json2::decode_string_literal(decoded_, array_const_ref<char>(body, static_cast<int32_t>(size)), &after))
            return false;
        p_ = after.data() + 1;
        text = decoded_.view();
        return true;
    }

    bool number(value_type& target) {
        int64_t integer = 0;
        const char* q = nullptr;
        if (!json_build::read_int64(rest(), integer, q)) return false;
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
        // from_chars reads what strtod reads, to the same correctly rounded value, where it reads the
        // whole span; anything else (out of range, a shorter read) goes to strtod itself.
        double number = 0.0;
        const auto [read_end, error] = std::from_chars(p_, q, number);
        if (error != std::errc() || read_end != q) {
            const int32_t span = static_cast<int32_t>(q - p_);
            convert::parse_result converted;
            convert::parse_double_text(converted, p_, span);
            if (converted.count != span) return false;
            number = converted.value;
        }
        Form::set_float(target, number);
        p_ = q;
        return true;
    }

    const char* p_;
    const char* end_;
    int32_t depth_ = 0;
    string decoded_;
    typename Form::texts texts_;
    // The members of the open containers (zel_json_build.h).
    zel::array<value_type> item_stack_;
    zel::array<dict_member> entry_stack_;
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
