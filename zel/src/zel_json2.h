#pragma once
// zel::json2::value, the compact JSON value with shared keys: dictionary keys are interned shared
// texts (zel::stable_array<char>), so documents with the same keys store each key once; string
// values are shared texts too, which a parse shares between equal values near each other but
// does not intern; values move instead of copying. It has its own kind numbering (0 dict,
// 1 array, 2 string, 3 int, 4 float, 5 bool, 6 null).
//
// Guarantees:
// - a new or destroyed value is null; moves leave the source of the same kind with empty
//   content (an empty dictionary or array, the shared empty text); moves and destruction never
//   throw;
// - dictionaries keep their entries sorted by key in byte order with unique keys;
// - arrays hold at most 89478483 values and dictionaries 67108862 entries; growing past that
//   throws zel::general_exception "Requested capacity too large" and changes nothing.
// A value is not synchronised; the shared texts it holds may be released on any thread.

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "zel_array.h"
#include "zel_stable_array.h"

namespace zel::json2 {

enum class kind : uint8_t { dict = 0, array = 1, string = 2, integer = 3, floating = 4, boolean = 5, null = 6 };

struct writer_context;
class array;
class dict;

class value {
public:
    value() noexcept : kind_(kind::null) {}
    value(const value&) = delete;
    value& operator=(const value&) = delete;
    // Takes the source's kind and content; the source keeps its kind with empty content.
    value(value&& source) noexcept;
    // A null source makes this value null; otherwise this value takes the source's kind and
    // content and the source keeps its kind with empty content. The source may be part of this
    // value.
    value& operator=(value&& source) noexcept;
    ~value() {
        if (holds_content()) destroy();
    }

    // The kind; any tag above 5 counts as null.
    kind type() const noexcept { return static_cast<uint8_t>(kind_) > 5 ? kind::null : kind_; }
    bool is_null() const noexcept { return type() == kind::null; }

    // Releases the content (entries, values, the text reference) and leaves the value null.
    void destroy() noexcept;

    // The alternative of that kind: the current one when the value has the kind already,
    // otherwise the content is released and the value takes the kind with empty content.
    bool& emplace_bool() noexcept;
    json2::array& emplace_array() noexcept;
    json2::dict& emplace_dict() noexcept;
    void set_string(stable_array<char> text) noexcept;
    void set_int64(int64_t number) noexcept;
    void set_double(double number) noexcept;

    // The alternative of the current kind; calling one for another kind is a programming error.
    const json2::dict& dict_value() const noexcept { return *payload<json2::dict>(); }
    json2::dict& dict_value() noexcept { return *payload<json2::dict>(); }
    const json2::array& array_value() const noexcept { return *payload<json2::array>(); }
    json2::array& array_value() noexcept { return *payload<json2::array>(); }
    const stable_array<char>& string_value() const noexcept { return *payload<stable_array<char>>(); }
    int64_t int_value() const noexcept { return *payload<int64_t>(); }
    double double_value() const noexcept { return *payload<double>(); }
    bool bool_value() const noexcept { return *payload<bool>(); }

    // String indexing: a null value first becomes an empty dictionary; on a dictionary the value
    // under the key, inserted as null at its sorted place when absent. Any other kind throws
    // zel::general_exception "String indexing used on non-dictionary and non-null json object."
    // and changes nothing.
    value& operator[](array_const_ref<char> key);

    // Reads one value from the front of input (see zel::json::object::parse_trimmed).
    bool parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest = nullptr);
    // Appends the value through the context's formatters; a null goes through the null formatter.
    string& write(string& out, const writer_context& context, int32_t level) const;

private:
    template <typename T>
    T* payload() noexcept {
        return std::launder(reinterpret_cast<T*>(payload_));
    }
    template <typename T>
    const T* payload() const noexcept {
        return std::launder(reinterpret_cast<const T*>(payload_));
    }
    void construct_empty(kind k) noexcept;
    // Constructs this (released) value from the source, which keeps its kind with empty content.
    void construct_from(value& source) noexcept;
    // A dictionary, an array or a text: the kinds whose content is released.
    bool holds_content() const noexcept { return static_cast<uint8_t>(kind_) <= static_cast<uint8_t>(kind::string); }

    alignas(8) unsigned char payload_[16] = {};
    kind kind_;
};

class array : public zel::array<value> {
public:
    using base = zel::array<value>;
    using base::base;

    static constexpr int32_t limit = 89478483;

    // Moves the value in at the index (the end appends); later values move up.
    void insert_at(int32_t index, value&& item) { base::insert(index, std::move(item)); }

    // Reads a JSON array from the front of input into this array, appending to what it holds;
    // the text must start with '[' after the leading white space.
    bool parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest = nullptr);
    string& write(string& out, const writer_context& context, int32_t level) const;
};

struct member {
    stable_array<char> key;
    json2::value value;
};

class dict : public zel::array<member> {
public:
    using base = zel::array<member>;
    using base::base;

    static constexpr int32_t limit = 67108862;

    // Index of the first entry whose key is not less than the key (the size when all are less).
    int32_t lower_bound(array_const_ref<char> key) const noexcept;
    // The value under the key or null; nothing changes.
    value* find(array_const_ref<char> key) noexcept;
    const value* find(array_const_ref<char> key) const noexcept;
    // The value under the key; when absent the key is interned and inserted with a null value.
    value& find_or_insert(array_const_ref<char> key);
    // Moves the value in under the key: an existing entry takes it (the last setting wins),
    // otherwise a new entry {key, value} is inserted at its sorted place. *index_out receives
    // the entry's index.
    void set(const stable_array<char>& key, value&& item, int32_t* index_out = nullptr);
    // Moves the entry in at the index without checking the order (the end appends).
    void insert_at(int32_t index, member&& entry) { base::insert(index, std::move(entry)); }

    string& write(string& out, const writer_context& context, int32_t level) const;
};

// Every alternative (a number, a flag, a shared text as its pointer, an array as pointer, size and
// capacity) moves by copying its bytes; a source with content then takes the empty content of its kind.
inline value::value(value&& source) noexcept : kind_(source.type()) {
    std::memcpy(payload_, source.payload_, sizeof(payload_));
    switch (kind_) {
        case kind::dict:
            ::new (static_cast<void*>(source.payload_)) json2::dict();
            break;
        case kind::array:
            ::new (static_cast<void*>(source.payload_)) json2::array();
            break;
        case kind::string:
            ::new (static_cast<void*>(source.payload_)) stable_array<char>();
            break;
        default:
            break;
    }
}

// The dictionary of a value is also called its object.
using object = dict;

static_assert(zel::array<value>::capacity_limit == array::limit);
static_assert(zel::array<member>::capacity_limit == dict::limit);

// Decodes the body of a JSON string literal, starting just after its opening quote, and
// appends the bytes to out. True when a closing quote ends it; *rest then starts at that
// quote. False when the input ends first (out keeps what was decoded, an unfinished escape is
// not appended, rest is untouched).
//
// Nothing is rejected: bytes other than the quote and the backslash, control bytes and invalid
// UTF-8 included, are copied; the escapes \" \\ \/ \b \f \n \r \t and \uXXXX are decoded (a
// surrogate pair to the UTF-8 of its code point); every broken escape stays in the output as
// written.
bool decode_string_literal(string& out, array_const_ref<char> input, array_const_ref<char>* rest = nullptr);

}  // namespace zel::json2
