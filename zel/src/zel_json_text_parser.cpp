#include "zel_json_text_parser.h"

#include <charconv>

#include "zel_base_n.h"
#include "zel_convert_number.h"
#include "zel_json_build.h"
#include "zel_nesting_limit.h"
#include "zel_number.h"
#include "zel_unicode.h"

namespace zel::json {

namespace {

constexpr uint32_t replacement_character = 0xFFFD;

// Decodes the code point at the front of p[0..n) (n > 0) and returns the bytes it takes: invalid
// UTF-8 is U+FFFD of one byte, an encoded surrogate or a value above U+10FFFF is U+FFFD of the
// whole sequence.
int32_t decode_or_replace(uint32_t& c, const unsigned char* p, int32_t n) noexcept {
    const int32_t used = utf8::decode_one(c, p, n);
    if (used == 0) {
        c = replacement_character;
        return 1;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement_character;
    return used;
}

// Structural characters, literals, numbers and escapes are ASCII, and the encoding of no other code
// point (nor any invalid byte, read as U+FFFD) starts with an ASCII byte, so the parser decides on
// the front byte where it compares the front code point with an ASCII character. Each step past a
// character counts one code point.
class text_parser {
public:
    explicit text_parser(array_const_ref<char> text) noexcept
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    int32_t consumed() const noexcept { return consumed_; }

    void skip_white_space() noexcept {
        const unsigned char* q = p_;
        while (q < end_ && (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r')) ++q;
        consumed_ += static_cast<int32_t>(q - p_);
        p_ = q;
    }
    bool at_end() const noexcept { return p_ == end_; }
    bool at(unsigned char wanted) const noexcept { return p_ < end_ && *p_ == wanted; }

    // Any value, white space before it skipped.
    bool value(object& target) {
        skip_white_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '[':
                return array_rule(target.emplace_array());
            case '{':
                return dict_rule(target.emplace_dict());
            case '"':
                return string_rule(target.emplace_string());
            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                if (integer(target)) return true;
                return scalar(target);
            default:
                return scalar(target);
        }
    }

    // At '['.
    bool array_rule(array& items) {
        if (++depth_ > max_nesting_depth) return false;
        step();
        skip_white_space();
        if (at_end()) return false;
        if (at(']')) {
            step();
            --depth_;
            return true;
        }
        const json_build::keep_completed_on_failure<array, object, false> completed(items, item_stack_);
        const int32_t base = completed.base();
        for (;;) {
            object item;
            if (!value(item)) return false;
            item_stack_.push_back(std::move(item));
            skip_white_space();
            if (at_end()) return false;
            const unsigned char c = *p_;
            step();
            if (c == ']') break;
            if (c != ',') return false;
            skip_white_space();
            if (at_end()) return false;
        }
        json_build::move_tail(items, item_stack_, base);
        --depth_;
        return true;
    }

    // At '{'.
    bool dict_rule(dict& entries) {
        if (++depth_ > max_nesting_depth) return false;
        step();
        skip_white_space();
        if (at('}')) {
            step();
            --depth_;
            return true;
        }
        const json_build::keep_completed_on_failure<dict, dict_entry, true> completed(entries, entry_stack_);
        const int32_t base = completed.base();
        for (;;) {
            if (!at('"')) return false;
            string key;
            if (!string_rule(key)) return false;
            skip_white_space();
            if (!at(':')) return false;
            step();
            skip_white_space();
            if (at_end()) return false;
            object item;
            if (!value(item)) return false;
            entry_stack_.emplace_back(std::move(key), std::move(item));
            skip_white_space();
            if (at_end()) return false;
            const unsigned char c = *p_;
            step();
            if (c == '}') break;
            if (c != ',') return false;
            skip_white_space();
        }
        json_build::move_tail_sorted(entries, entry_stack_, base);
        --depth_;
        return true;
    }

private:
    // Past the character at the front (one code point; its bytes when a failure follows do not
    // matter, only the count).
    void step() noexcept {
        ++p_;
        ++consumed_;
    }

    // The code point at the front (invalid UTF-8 reads as U+FFFD of one byte), stepped past; false at
    // the end.
    bool take_code_point(uint32_t& c) noexcept {
        if (p_ == end_) return false;
        if (*p_ < 0x80) {
            c = *p_++;
        } else {
            p_ += decode_or_replace(c, p_, static_cast<int32_t>(end_ - p_));
        }
        ++consumed_;
        return true;
    }

    // 1 when the literal matched (either case per letter), 0 when its first character does not
    // match (nothing consumed), -1 when it matched in part.
    int literal(const char* word) noexcept {
        for (int32_t i = 0; word[i] != 0; ++i) {
            const auto lower = static_cast<unsigned char>(word[i]);
            if (p_ == end_ || (*p_ != lower && *p_ != lower - 32)) return i == 0 ? 0 : -1;
            step();
        }
        return 1;
    }

    // At a '-' or a digit: an integer that ends before anything but a digit, '.', 'e' or 'E' is read
    // at once. False with nothing consumed otherwise (scalar decides then).
    bool integer(object& target) noexcept {
        int64_t n = 0;
        const char* after = nullptr;
        const array_const_ref<char> rest(reinterpret_cast<const char*>(p_), static_cast<int32_t>(end_ - p_));
        if (!json_build::read_int64(rest, n, after)) return false;
        const auto* const q = reinterpret_cast<const unsigned char*>(after);
        if (q < end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E')) return false;
        consumed_ += static_cast<int32_t>(q - p_);
        p_ = q;
        target.set_int64(n);
        return true;
    }

    // true, false, a number or null, tried in this order.
    bool scalar(object& target) {
        int r = literal("true");
        if (r != 0) {
            if (r > 0) target.emplace_bool() = true;
            return r > 0;
        }
        r = literal("false");
        if (r != 0) {
            if (r > 0) target.emplace_bool() = false;
            return r > 0;
        }
        const unsigned char* const start = p_;
        const unsigned char* q = p_;
        bool fractional = false;
        if (q < end_ && *q == '-') ++q;
        for (; q < end_; ++q) {
            const unsigned char b = *q;
            if (b == '.') {
                if (fractional) break;
                fractional = true;
            } else if (b == 'e' || b == 'E') {
                if (!fractional) break;
            } else if (b < '0' || b > '9') {
                break;
            }
        }
        p_ = q;
        const array_const_ref<char> digits(reinterpret_cast<const char*>(start), static_cast<int32_t>(p_ - start));
        consumed_ += digits.size();
        // A second '.', or an exponent mark before any '.', fails there.
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        if (!digits.empty()) {
            if (digits.size() == 1 && digits[0] == '-') return false;
            if (fractional) {
                target.set_double(read_double(digits));
                return true;
            }
            int64_t n = 0;
            const char* after = nullptr;
            if (!json_build::read_int64(digits, n, after) || after != digits.end()) return false;
            target.set_int64(n);
            return true;
        }
        if (literal("null") <= 0) return false;
        target.reset();
        return true;
    }

    // What strtod in the "C" locale reads from the front of the number text: from_chars gives the
    // same correctly rounded value where it succeeds; the rest (nothing readable, out of range)
    // goes to strtod itself.
    static double read_double(array_const_ref<char> digits) {
        double value = 0.0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end != digits.data()) return value;
        const string text(digits);
        convert::parse_result result;
        convert::parse_double(result, text.c_str());
        return result.value;
    }

    // Exactly four code points read as a hexadecimal number 0..FFFF.
    bool hex4(uint32_t& unit) noexcept {
        char text[4];
        for (char& ch : text) {
            if (p_ == end_ || *p_ >= 0x80) return false;
            ch = static_cast<char>(*p_);
            step();
        }
        int64_t value = 0;
        array_const_ref<char> rest;
        if (!parse_hex_integer(value, 0, 0xFFFF, array_const_ref<char>(text, 4), &rest) || !rest.empty()) return false;
        unit = static_cast<uint32_t>(value);
        return true;
    }

    static void append_code_point(string& out, uint32_t c) {
        const utf8::encoded_one e = utf8::encode_one(c);
        out.append(array_const_ref<char>(reinterpret_cast<const char*>(e.bytes), e.count));
    }

    // Copies the run of plain characters at the front: ASCII other than NUL, the quote and the
    // backslash as they are, valid UTF-8 sequences as they are, each sequence decoding to U+FFFD
    // as U+FFFD. Stops at the quote, the backslash, NUL or the end. Text that is copied as it is
    // goes to the string in one piece, starting at `run` (at or before the front: plain text already
    // read and counted, not yet copied).
    void plain_run(string& out, const unsigned char* run) {
        for (;;) {
            const unsigned char* const ascii = p_;
            p_ = reinterpret_cast<const unsigned char*>(json_build::skip_to_special<true>(
                reinterpret_cast<const char*>(p_), reinterpret_cast<const char*>(end_)));
            consumed_ += static_cast<int32_t>(p_ - ascii);
            if (p_ == end_ || *p_ < 0x80) break;
            uint32_t c;
            const int32_t used = decode_or_replace(c, p_, static_cast<int32_t>(end_ - p_));
            ++consumed_;
            if (c == replacement_character) {
                append_bytes(out, run, p_);
                append_code_point(out, c);
                run = p_ + used;
            }
            p_ += used;
        }
        append_bytes(out, run, p_);
    }

    static void append_bytes(string& out, const unsigned char* from, const unsigned char* to) {
        if (from != to)
            out.append(array_const_ref<char>(reinterpret_cast<const char*>(from), static_cast<int32_t>(to - from)));
    }

    // At the opening quote; appends the decoded text. Text without escapes, NUL or bytes above 0x7F is
    // appended at once.
    bool string_rule(string& out) {
        const unsigned char* const body = p_ + 1;
        const auto* const stop = reinterpret_cast<const unsigned char*>(json_build::skip_to_special<true>(
            reinterpret_cast<const char*>(body), reinterpret_cast<const char*>(end_)));
        consumed_ += static_cast<int32_t>(stop - body) + 1;
        if (stop < end_ && *stop == '"') {
            append_bytes(out, body, stop);
            ++consumed_;
            p_ = stop + 1;
            return true;
        }
        p_ = stop;
        return decoded_string(out, body);
    }

    // The rest of string_rule for any text: the plain text from `run` to the front is read, not yet
    // copied.
    bool decoded_string(string& out, const unsigned char* run) {
        for (;; run = p_) {
            plain_run(out, run);
            // At the end, NUL, the quote or a backslash.
            if (at_end() || *p_ == 0) return false;
            const unsigned char quote_or_backslash = *p_;
            step();
            if (quote_or_backslash == '"') return true;
            uint32_t c;
            if (!take_code_point(c)) return false;
            switch (c) {
                case '"':
                case '/':
                case '\\':
                    out.push_back(static_cast<char>(c));
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!hex4(unit)) return false;
                    if (unit >= 0xD800 && unit <= 0xDFFF) {
                        uint32_t low = 0;
                        if (unit > 0xDBFF || !at('\\')) return false;
                        step();
                        if (!at('u')) return false;
                        step();
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_code_point(out, unit);
                    break;
                }
                default:
                    // An unknown escape is dropped with its backslash.
                    break;
            }
        }
    }

    const unsigned char* p_;
    const unsigned char* end_;
    int32_t consumed_ = 0;
    int32_t depth_ = 0;
    // The members of the open containers (zel_json_build.h).
    zel::array<object> item_stack_;
    zel::array<dict_entry> entry_stack_;
};

// Runs the parse, then requires nothing but white space after it; stores the consumed count.
template <typename Parse>
bool parse_whole(text_parser& parser, int32_t* consumed, Parse&& parse) {
    const bool ok = parse() && (parser.skip_white_space(), parser.at_end());
    if (consumed != nullptr) *consumed = parser.consumed();
    return ok;
}

}  // namespace

bool parse_array_text(array& target, array_const_ref<char> text, int32_t* consumed) {
    text_parser parser(text);
    return parse_whole(parser, consumed, [&] {
        parser.skip_white_space();
        return parser.at('[') && parser.array_rule(target);
    });
}

bool parse_dict_text(dict& target, array_const_ref<char> text, int32_t* consumed) {
    text_parser parser(text);
    return parse_whole(parser, consumed, [&] {
        parser.skip_white_space();
        return parser.at('{') && parser.dict_rule(target);
    });
}

bool parse_value_text(object& target, array_const_ref<char> text, int32_t* consumed) {
    text_parser parser(text);
    return parse_whole(parser, consumed, [&] { return parser.value(target); });
}

int32_t decode_web_token(array_const_ref<char> token, dict& header, string& payload) {
    int32_t dots[3];
    int32_t count = 0;
    for (int32_t i = 0; i < token.size(); ++i) {
        if (token[i] != '.') continue;
        if (count == 2) return 2;
        dots[count++] = i;
    }
    if (count == 0) return 2;
    const int32_t payload_end = count == 2 ? dots[1] : token.size();
    const array_const_ref<char> header_text(token.data(), dots[0]);
    const array_const_ref<char> payload_text(token.data() + dots[0] + 1, payload_end - dots[0] - 1);
    const array_const_ref<char> signature =
        count == 2 ? array_const_ref<char>(token.data() + dots[1] + 1, token.size() - dots[1] - 1)
                   : array_const_ref<char>();

    string header_json;
    if (base64::append_decoded_text(header_json, header_text, 1) != header_text.size()) return 2;
    if (!base64::is_valid(payload_text, 1) || !base64::is_valid(signature, 1)) return 2;
    dict parsed;
    if (!parse_dict_text(parsed, header_json.view())) return 2;
    base64::append_decoded_text(payload, payload_text, 1);
    header = std::move(parsed);
    return 0;
}

}  // namespace zel::json
