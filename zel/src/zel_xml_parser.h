#pragma once
// The byte-driven XML tokenizer under every XML reader: a state machine that walks the input one
// byte at a time and reports element starts and ends, attributes and content bytes to an
// observer, keeping no document in memory.
//
// It is lenient: the prolog, comments, processing instructions and declarations are skipped
// unchecked (an instruction ends at its first "?>", also when its data ends in '?'), end-tag
// names are not matched against start tags (the observer decides), and broken entity references
// pass into the text as written. Bytes are not decoded; names, values and content reach the
// observer byte for byte. Character references that name NUL, a surrogate or a value above
// U+10FFFF become U+FFFD. Elements nest at most `parser::max_depth` deep.
#include <cstdint>

#include "zel_array.h"
#include "zel_array_map.h"
#include "zel_stable_array.h"

namespace zel::xml {

// Receives the tokenizer's events. A false result of the first five operations stops the
// tokenizer with an error; from the two resolvers, false leaves the reference to the tokenizer.
class observer {
public:
    virtual ~observer() = default;
    // A start tag's name is complete; its attributes follow.
    virtual bool element_start(array_const_ref<char> name) = 0;
    // The element just opened was empty ("/>").
    virtual bool element_end() = 0;
    // An end tag with that name; the tokenizer does not compare it with the start tag.
    virtual bool element_end_named(array_const_ref<char> name) = 0;
    // One complete attribute of the element whose start was reported last, references decoded.
    virtual bool attribute(array_const_ref<char> name, array_const_ref<char> value) = 0;
    // One byte of character data (also from CDATA sections and decoded references).
    virtual bool character(char byte) = 0;
    // Drops all state so that the observer can take a new document.
    virtual void reset() = 0;
    // May set `out` to the replacement of a named reference such as "&amp;".
    virtual bool resolve_entity(array_const_ref<char> reference, string& out);
    // May set `out` to the replacement of a numeric reference.
    virtual bool resolve_character_reference(uint32_t code_point, string& out);
};

class parser;

// Sets `out` to the replacement of "&amp;", "&apos;", "&quot;", "&lt;", "&gt;", "&euro;" (U+20AC
// in UTF-8) or "&nbsp;" (a plain space); false and `out` unchanged for any other reference.
bool resolve_builtin_entity(parser& p, array_const_ref<char> reference, string& out);

// One document or stream: construct with the observer, feed any number of times however the
// input is split. After an error or the end of the root element it takes no further bytes.
class parser {
public:
    static constexpr int32_t error_state = 0;
    static constexpr int32_t end_state = 40;
    // Deepest element nesting accepted; a deeper start tag stops the tokenizer with an error.
    static constexpr int32_t max_depth = 256;

    explicit parser(observer& receiver);

    // Hands each byte to the current state while the state is neither the error nor the end
    // state; stores in `used` how many bytes were taken. False when the tokenizer is in error.
    bool feed(const char* bytes, int32_t length, int32_t* used = nullptr);

    int32_t state() const { return state_; }

private:
    bool step(unsigned char byte);  // true: hand the same byte to the new state
    void fail() { state_ = error_state; }
    void pop();
    void start_reference(int32_t return_state, string& target);
    void end_reference();
    bool flush_reference();
    void resolve_named();
    void resolve_number(bool hex);
    bool emit(char byte);

    observer* observer_;
    int32_t state_ = 1;
    array<int32_t, 0> stack_;
    string name_;
    string value_;
    string entity_;
    string* target_ = nullptr;
    string resolved_;  // scratch for the replacement of one reference
};

// The namespace prefixes declared by one element, linked to the scope of its parent.
struct namespace_scope {
    const namespace_scope* parent = nullptr;  // not owned
    // Prefix to namespace URI; the empty prefix is the default namespace.
    array_map<string, string> prefixes;

    // From an element's attributes in order: "xmlns" sets the empty prefix, "xmlns:p" the prefix
    // p; a prefix declared twice keeps the later URI. Other attributes are ignored.
    namespace_scope(const string_map& attributes, const namespace_scope* parent_scope);
};

}  // namespace zel::xml
