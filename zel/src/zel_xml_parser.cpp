#include "zel_xml_parser.h"

#include <cstring>

#include "zel_number.h"

namespace zel::xml {
namespace {

// States of the tokenizer.
enum : int32_t {
    s_error = 0,
    s_prolog = 1,            // before the root element
    s_prolog_lt = 2,         // after '<'
    s_prolog_bang = 3,       // after "<!"
    s_prolog_bang_dash = 4,  // after "<!-"
    s_prolog_pi = 5,         // processing instruction
    s_prolog_decl = 6,       // declaration
    s_prolog_pi_end = 7,     // after '?' of a PI or "--" of a comment
    s_prolog_comment = 8,
    s_prolog_comment_dash = 9,
    s_element_name = 10,
    s_empty_tag = 11,  // after '/' in a start tag
    s_end_tag = 12,    // after "</"
    s_end_tag_name = 13,
    s_end_tag_after = 14,
    s_in_tag = 15,  // between attributes
    s_attribute_name = 16,
    s_attribute_after = 17,
    s_attribute_equals = 18,
    s_value_single = 19,
    s_value_double = 20,
    s_content = 21,
    s_content_entity = 22,  // replacement of a reference waiting in `name`
    s_content_lt = 23,
    s_content_bang = 24,
    s_content_pi = 25,
    s_content_decl = 26,
    s_content_pi_end = 27,
    s_content_bang_dash = 28,
    s_content_comment = 29,
    s_content_comment_dash = 30,
    s_cdata_open_1 = 31,  // "<![" .. "<![CDATA" in 31 to 36
    s_cdata_open_6 = 36,
    s_cdata = 37,
    s_cdata_bracket = 38,
    s_cdata_brackets = 39,
    s_end = 40,
    s_amp = 41,
    s_entity_name = 42,
    s_amp_hash = 43,
    s_decimal = 44,
    s_hex = 45,
};

bool is_white(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_entity_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == ':' ||
           c == '_';
}

array_const_ref<char> view(const string& s) { return array_const_ref<char>(s.data(), s.size()); }

void set_text(string& out, const char* text) {
    out.assign(array_const_ref<char>(text, static_cast<int32_t>(std::strlen(text))));
}

// UTF-8 of a code point; NUL, surrogates and values above U+10FFFF become U+FFFD.
void append_utf8(string& out, uint32_t cp) {
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | ((cp >> 18) & 7)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The digits of a character reference as one unsigned 32-bit number that uses all of them.
bool parse_reference_number(const char* digits, int32_t n, bool hex, uint32_t& value) {
    uint64_t v = 0;
    array_const_ref<char> rest;
    const array_const_ref<char> text(digits, n);
    const bool ok =
        hex ? parse_hex_unsigned(v, 0, 0xFFFFFFFFu, text, &rest) : parse_decimal(v, 0, 0xFFFFFFFFu, text, &rest);
    if (!ok || !rest.empty()) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool observer::resolve_entity(array_const_ref<char>, string&) { return false; }
bool observer::resolve_character_reference(uint32_t, string&) { return false; }

bool resolve_builtin_entity(parser&, array_const_ref<char> reference, string& out) {
    static constexpr struct {
        const char* reference;
        const char* text;
    } table[] = {{"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""},
                 {"&lt;", "<"},  {"&gt;", ">"},   {"&euro;", "\xE2\x82\xAC"},
                 {"&nbsp;", " "}};
    for (const auto& e : table) {
        const size_t n = std::strlen(e.reference);
        if (static_cast<size_t>(reference.size()) == n && std::memcmp(reference.data(), e.reference, n) == 0) {
            set_text(out, e.text);
            return true;
        }
    }
    return false;
}

parser::parser(observer& receiver) : observer_(&receiver) { stack_.push_back(s_end); }

bool parser::feed(const char* bytes, int32_t length, int32_t* used) {
    int32_t i = 0;
    for (; i < length && state_ != s_error && state_ != s_end; ++i) {
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        while (step(byte)) {
        }
    }
    if (used) *used = i;
    return state_ != s_error;
}

void parser::pop() {
    state_ = stack_[stack_.size() - 1];
    stack_.remove_last(1);
}

bool parser::emit(char byte) {
    if (!observer_->character(byte)) {
        fail();
        return false;
    }
    return true;
}

void parser::start_reference(int32_t return_state, string& target) {
    entity_.push_back('&');
    stack_.push_back(return_state);
    target_ = &target;
    state_ = s_amp;
}

void parser::end_reference() {
    entity_.clear();
    target_ = nullptr;
    pop();
}

// The reference read so far goes into the text unchanged; the breaking byte is handed to the
// state the reference returns to.
bool parser::flush_reference() {
    target_->append(view(entity_));
    end_reference();
    return true;
}

void parser::resolve_named() {
    entity_.push_back(';');
    resolved_.clear();
    if (observer_->resolve_entity(view(entity_), resolved_) || resolve_builtin_entity(*this, view(entity_), resolved_))
        target_->append(view(resolved_));
    else
        target_->append(view(entity_));
    end_reference();
}

void parser::resolve_number(bool hex) {
    entity_.push_back(';');
    const int32_t skip = hex ? 3 : 2;  // "&#x" or "&#"
    uint32_t number = 0;
    if (!parse_reference_number(entity_.data() + skip, entity_.size() - skip - 1, hex, number)) {
        flush_reference();
        return;
    }
    resolved_.clear();
    if (observer_->resolve_character_reference(number, resolved_))
        target_->append(view(resolved_));
    else
        append_utf8(*target_, number);
    end_reference();
}

bool parser::step(unsigned char b) {
    const char c = static_cast<char>(b);
    switch (state_) {
        case s_error:
        case s_end:
            return false;

        // Before the root element.
        case s_prolog:
            if (c == '<') state_ = s_prolog_lt;
            return false;
        case s_prolog_lt:
            if (c == '?')
                state_ = s_prolog_pi;
            else if (c == '!')
                state_ = s_prolog_bang;
            else if (is_white(b))
                fail();
            else {
                name_.push_back(c);
                state_ = s_element_name;
            }
            return false;
        case s_prolog_bang:
            state_ = c == '-' ? s_prolog_bang_dash : s_prolog_decl;
            return false;
        case s_prolog_bang_dash:
            state_ = c == '-' ? s_prolog_comment : s_prolog_decl;
            return false;
        case s_prolog_pi:
            if (c == '?') {
                stack_.push_back(s_prolog_pi);
                state_ = s_prolog_pi_end;
            }
            return false;
        case s_prolog_decl:
            if (c == '>') state_ = s_prolog;
            return false;
        case s_prolog_pi_end:
            pop();
            if (c == '>') {
                state_ = s_prolog;
                return false;
            }
            // In an instruction this byte may be the '?' of the "?>" that ends it ("??>").
            return state_ == s_prolog_pi;
        case s_prolog_comment:
            if (c == '-') state_ = s_prolog_comment_dash;
            return false;
        case s_prolog_comment_dash:
            if (c == '-') {
                stack_.push_back(s_prolog_comment_dash);
                state_ = s_prolog_pi_end;
            } else {
                state_ = s_prolog_comment;
            }
            return false;

        // Tags.
        case s_element_name:
            if (is_white(b) || c == '/' || c == '>') {
                if (!observer_->element_start(view(name_))) {
                    fail();
                    return false;
                }
                name_.clear();
                state_ = is_white(b) ? s_in_tag : c == '/' ? s_empty_tag : s_content;
            } else {
                name_.push_back(c);
            }
            return false;
        case s_empty_tag:
            if (c != '>' || stack_.size() == 0) {
                fail();
                return false;
            }
            pop();
            if (!observer_->element_end()) fail();
            return false;
        case s_end_tag:
            if (is_white(b)) {
                fail();
            } else {
                name_.push_back(c);
                state_ = s_end_tag_name;
            }
            return false;
        case s_end_tag_name:
        case s_end_tag_after:
            if (c == '>') {
                if (stack_.size() == 0) {
                    fail();
                    return false;
                }
                pop();
                if (!observer_->element_end_named(view(name_))) {
                    fail();
                    return false;
                }
                name_.clear();
            } else if (is_white(b)) {
                state_ = s_end_tag_after;
            } else if (state_ == s_end_tag_name) {
                name_.push_back(c);
            } else {
                fail();
            }
            return false;
        case s_in_tag:
            if (c == '/')
                state_ = s_empty_tag;
            else if (c == '>')
                state_ = s_content;
            else if (!is_white(b)) {
                name_.push_back(c);
                state_ = s_attribute_name;
            }
            return false;
        case s_attribute_name:
            if (c == '=')
                state_ = s_attribute_equals;
            else if (is_white(b))
                state_ = s_attribute_after;
            else
                name_.push_back(c);
            return false;
        case s_attribute_after:
            if (c == '=')
                state_ = s_attribute_equals;
            else if (!is_white(b))
                fail();
            return false;
        case s_attribute_equals:
            if (c == '\'')
                state_ = s_value_single;
            else if (c == '"')
                state_ = s_value_double;
            else if (!is_white(b))
                fail();
            return false;
        case s_value_single:
        case s_value_double:
            if (c == (state_ == s_value_single ? '\'' : '"')) {
                state_ = s_in_tag;
                if (!observer_->attribute(view(name_), view(value_))) {
                    fail();
                    return false;
                }
                name_.clear();
                value_.clear();
            } else if (c == '&') {
                start_reference(state_, value_);
            } else {
                value_.push_back(c);
            }
            return false;

        // Content.
        case s_content:
            if (c == '<')
                state_ = s_content_lt;
            else if (c == '&')
                start_reference(s_content_entity, name_);
            else
                emit(c);
            return false;
        case s_content_entity:
            for (int32_t i = 0; i < name_.size(); ++i)
                if (!emit(name_[i])) return false;
            name_.clear();
            state_ = s_content;
            return true;
        case s_content_lt:
            if (c == '!')
                state_ = s_content_bang;
            else if (c == '/')
                state_ = s_end_tag;
            else if (c == '?')
                state_ = s_content_pi;
            else if (stack_.size() >= max_depth)
                fail();
            else {
                stack_.push_back(s_content);
                name_.push_back(c);
                state_ = s_element_name;
            }
            return false;
        case s_content_bang:
            state_ = c == '[' ? s_cdata_open_1 : c == '-' ? s_content_bang_dash : s_content_decl;
            return false;
        case s_content_pi:
            if (c == '?') {
                stack_.push_back(s_content_pi);
                state_ = s_content_pi_end;
            }
            return false;
        case s_content_decl:
            if (c == '>') state_ = s_content;
            return false;
        case s_content_pi_end:
            pop();
            if (c == '>') {
                state_ = s_content;
                return false;
            }
            return state_ == s_content_pi;
        case s_content_bang_dash:
            state_ = c == '-' ? s_content_comment : s_content_decl;
            return false;
        case s_content_comment:
            if (c == '-') state_ = s_content_comment_dash;
            return false;
        case s_content_comment_dash:
            if (c == '-') {
                stack_.push_back(s_content_comment_dash);
                state_ = s_content_pi_end;
            } else {
                state_ = s_content_comment;
            }
            return false;
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
        case s_cdata_open_6: {
            static constexpr char expected[] = "CDATA[";
            state_ = c == expected[state_ - s_cdata_open_1] ? state_ + 1 : s_content_decl;
            return false;
        }
        case s_cdata:
            if (c == ']')
                state_ = s_cdata_bracket;
            else
                emit(c);
            return false;
        case s_cdata_bracket:
            if (c == ']')
                state_ = s_cdata_brackets;
            else if (emit(']') && emit(c))
                state_ = s_cdata;
            return false;
        case s_cdata_brackets:
            if (c == '>')
                state_ = s_content;
            else if (c == ']')
                emit(']');
            else if (emit(']') && emit(']') && emit(c))
                state_ = s_cdata;
            return false;

        // References.
        case s_amp:
            if (c == '#') {
                entity_.push_back('#');
                state_ = s_amp_hash;
                return false;
            }
            state_ = s_entity_name;
            return true;
        case s_entity_name:
            if (c == ';') {
                resolve_named();
                return false;
            }
            if (is_entity_name_byte(b)) {
                entity_.push_back(c);
                return false;
            }
            return flush_reference();
        case s_amp_hash:
            if (c == 'x' || is_digit(b)) {
                entity_.push_back(c);
                state_ = c == 'x' ? s_hex : s_decimal;
                return false;
            }
            return flush_reference();
        case s_decimal:
        case s_hex:
            if (c == ';') {
                resolve_number(state_ == s_hex);
                return false;
            }
            if (state_ == s_hex ? is_hex_digit(b) : is_digit(b)) {
                entity_.push_back(c);
                return false;
            }
            return flush_reference();
        default:
            fail();
            return false;
    }
}

namespace_scope::namespace_scope(const string_map& attributes, const namespace_scope* parent_scope)
    : parent(parent_scope) {
    static constexpr char xmlns[] = "xmlns";
    for (const stable_array_pair& a : attributes) {
        const array_const_ref<char> name = a.name.view();
        if (name == array_const_ref<char>(xmlns)) {
            prefixes.set(array_const_ref<char>(), string(a.value.view()));
        } else if (name.size() >= 6 && std::memcmp(name.data(), "xmlns:", 6) == 0) {
            prefixes.set(array_const_ref<char>(name.data() + 6, name.size() - 6), string(a.value.view()));
        }
    }
}

}  // namespace zel::xml
