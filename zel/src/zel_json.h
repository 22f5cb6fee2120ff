#pragma once
// zel::json::object, the JSON value of the system: a tagged value of one of seven kinds that
// owns its text, array or dictionary and copies them deeply. Arrays keep document order;
// dictionaries keep their entries sorted by key in byte order (memcmp over the common length,
// then the shorter key first) with unique keys, so lookups are binary searches without
// allocation and writers emit keys in that order.
//
// Guarantees:
// - a new value is null; reset, moves and swaps never throw; a moved-from value is null;
// - arrays hold at most 89478483 values and dictionaries 53687089 entries; growing past that
//   throws zel::general_exception "Requested capacity too large" and leaves the container as
//   it was;
// - the typed readers (as_bool, as_int64, as_double, to_text) read any kind, answer a
//   neutral value for kinds that do not fit and never throw for a value; to_text writes a
//   float as the indent-unit writer does (zel::convert::append_double_text).
// A value belongs to one thread at a time; it has no locking.

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "zel_array.h"
#include "zel_optional.h"

namespace zel::json2 {
struct writer_context;
}

namespace zel::json {

// Kind numbers of zel::json::object.
enum class kind : int32_t { null = 0, string = 1, array = 2, dict = 3, boolean = 4, integer = 5, floating = 6 };

class array;
class dict;

class object {
public:
    object() noexcept : kind_(kind::null) {}
    object(const object& other);
    // Takes the other value's content; the other value becomes null.
    object(object&& other) noexcept : kind_(kind::null) { construct_move(other); }
    // Deep copy; assigning a value to itself changes nothing. The source may be part of the
    // target (it is copied before the target's content is released).
    object& operator=(const object& other);
    object& operator=(object&& other) noexcept;
    ~object() { reset(); }

    kind type() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == kind::null; }
    bool is_string() const noexcept { return kind_ == kind::string; }
    bool is_array() const noexcept { return kind_ == kind::array; }
    bool is_dict() const noexcept { return kind_ == kind::dict; }
    bool is_bool() const noexcept { return kind_ == kind::boolean; }
    bool is_int() const noexcept { return kind_ == kind::integer; }
    bool is_float() const noexcept { return kind_ == kind::floating; }

    // Releases the content and leaves the value null.
    void reset() noexcept {
        if (kind_ == kind::string || kind_ == kind::array || kind_ == kind::dict) release_content();
        kind_ = kind::null;
    }
    // Exchanges kinds and content.
    void swap(object& other) noexcept;
    // Nothing when the kind is unchanged; otherwise the content is released and the value takes
    // the new kind with empty content (empty text, array or dictionary, false, 0, 0.0).
    void reset_to_kind(kind k) noexcept;

    // The alternative of that kind: the current one, untouched, when the value already has the
    // kind; otherwise the content is released and the value takes the kind with empty content.
    string& emplace_string() noexcept { return emplace<string, kind::string>(); }
    json::array& emplace_array() noexcept;
    json::dict& emplace_dict() noexcept;
    bool& emplace_bool() noexcept { return emplace<bool, kind::boolean>(); }
    // The value becomes an int (a float) holding the number.
    void set_int64(int64_t number) noexcept {
        reset();
        ::new (static_cast<void*>(payload_)) int64_t(number);
        kind_ = kind::integer;
    }
    void set_double(double number) noexcept {
        reset();
        ::new (static_cast<void*>(payload_)) double(number);
        kind_ = kind::floating;
    }

    // The alternative of the current kind; calling one for another kind is a programming error.
    const string& string_value() const noexcept { return *payload<string>(); }
    string& string_value() noexcept { return *payload<string>(); }
    const json::array& array_value() const noexcept { return *payload<json::array>(); }
    json::array& array_value() noexcept { return *payload<json::array>(); }
    const json::dict& dict_value() const noexcept { return *payload<json::dict>(); }
    json::dict& dict_value() noexcept { return *payload<json::dict>(); }
    bool bool_value() const noexcept { return *payload<bool>(); }
    int64_t int_value() const noexcept { return *payload<int64_t>(); }
    double double_value() const noexcept { return *payload<double>(); }

    // Lenient typed readers:
    // - as_bool: a text read whole as a signed decimal int64 that is not 0; the flag; an int
    //   or float above 0; false otherwise;
    // - as_int64: a text read whole as a signed decimal int64 (0 when it is not one); 0 or 1;
    //   the int; a float truncated toward zero (outside the int64 range, or NaN,
    //   -9223372036854775808); 0 otherwise;
    // - as_double: what strtod reads from the text in the "C" locale (3.5abc gives 3.5, no
    //   number 0.0); 0.0 or 1.0; the number; 0.0 otherwise;
    // - to_text: a copy of the text; "1" or "0"; the int in decimal; the float as "%f" in the
    //   "C" locale (0.5 gives 0.500000) where that keeps the value, else the shortest text
    //   that reads back as it (zel::convert::append_double_text); empty otherwise.
    bool as_bool() const;
    int64_t as_int64() const;
    double as_double() const;
    string to_text() const;

    // Reads one JSON value from the front of a text, byte by byte, and stores the text after it
    // in *rest. Leading white space (space, tab, LF, CR) is first removed from the caller's
    // view, also when the parse then fails. Literals are lower case; numbers are a signed int64
    // optionally followed by a fraction and an exponent (then a float); string bytes are copied
    // without validation and broken escapes are kept as written (json2::decode_string_literal);
    // a later duplicate key replaces the earlier value. Nothing after the value is examined.
    // On failure false, the value may be partly built and rest is untouched.
    bool parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest = nullptr);
    // Appends the value through the context's formatters (see zel_json_writer.h).
    string& write(string& out, const json2::writer_context& context, int32_t level) const;

    // A null value that lives for the whole process.
    static const object& null_instance() noexcept;
    // An empty text that lives for the whole process.
    static const string& empty_string_instance() noexcept;

    // Deep comparison: same kind and equal content (floats compare as doubles).
    friend bool operator==(const object& a, const object& b) noexcept;

private:
    template <typename T>
    T* payload() noexcept {
        return std::launder(reinterpret_cast<T*>(payload_));
    }
    template <typename T>
    const T* payload() const noexcept {
        return std::launder(reinterpret_cast<const T*>(payload_));
    }
    // The alternative T of kind K: the current content when the value has the kind, else new empty
    // content (false for a flag) after the old one is released.
    template <typename T, kind K>
    T& emplace() noexcept {
        if (kind_ != K) {
            reset();
            ::new (static_cast<void*>(payload_)) T();
            kind_ = K;
        }
        return *payload<T>();
    }
    // Constructs empty content of kind k into the (released) payload.
    void construct_empty(kind k) noexcept;
    void construct_copy(const object& other);
    // Destroys the text, array or dictionary held; the kind is left for the caller to set.
    void release_content() noexcept;
    // Takes the other value's content into this (released) value and leaves the other null. Every
    // alternative (a number, a flag, or a text or array as pointer, size and capacity) moves by copying
    // its bytes, and the other value, now null, no longer owns them.
    void construct_move(object& other) noexcept {
        std::memcpy(payload_, other.payload_, sizeof(payload_));
        kind_ = other.kind_;
        other.kind_ = kind::null;
    }

    kind kind_;
    alignas(8) unsigned char payload_[16] = {};
};

// A JSON array: the values in document order.
class array : public zel::array<object> {
public:
    using base = zel::array<object>;
    using base::base;

    static constexpr int32_t limit = 89478483;

    // Inserts the value at the index (the end appends); later values move up. The caller's
    // value becomes null.
    void insert_at(int32_t index, object&& value) { base::insert(index, std::move(value)); }
    // Destroys the last n values, the last first.
    void pop_back_n(int32_t n) noexcept { base::pop_back(n); }
    // Destroys every value and releases the storage.
    void destroy() noexcept { base::operator=(base()); }

    string& write(string& out, const json2::writer_context& context, int32_t level) const;

    // An empty array that lives for the whole process.
    static const array& empty_instance() noexcept;
};

struct dict_entry {
    string key;
    object value;

    friend bool operator==(const dict_entry&, const dict_entry&) = default;
};

// A JSON object: entries sorted by key in byte order, keys unique.
class dict : public zel::array<dict_entry> {
public:
    using base = zel::array<dict_entry>;
    using base::base;

    static constexpr int32_t limit = 53687089;

    // Index of the first entry whose key is not less than the key (the size when all are less).
    int32_t lower_bound(array_const_ref<char> key) const noexcept;
    int32_t lower_bound_by_string(const string& key) const noexcept { return lower_bound(key.view()); }
    // The value under the key, or null when there is none; nothing changes.
    object* find(array_const_ref<char> key) noexcept;
    const object* find(array_const_ref<char> key) const noexcept;

    // Stores value under key: an existing entry's value is swapped with it (the caller's value
    // receives the old one); otherwise a new entry {copy of key, value} is inserted at its
    // sorted place and the caller's value becomes null. *index_out receives the entry's index.
    dict& insert_or_assign(array_const_ref<char> key, object& value, int32_t* index_out = nullptr);
    dict& insert_or_assign(array_const_ref<char> key, object&& value, int32_t* index_out = nullptr) {
        return insert_or_assign(key, value, index_out);
    }
    // Inserts the entry at the index without checking the order (the end appends).
    void insert_at(int32_t index, dict_entry&& entry) { base::insert(index, std::move(entry)); }
    void pop_back_n(int32_t n) noexcept { base::pop_back(n); }
    void destroy() noexcept { base::operator=(base()); }

    // The int under the key, or the float under it truncated toward zero; none when the key is
    // absent or holds another kind.
    optional<int64_t> get_int64(array_const_ref<char> key) const;

    // Typed reading of one key (zel_json_serializer.h).
    template <typename T>
    T at_required(array_const_ref<char> key) const;
    template <typename T>
    optional<T> at_optional(array_const_ref<char> key) const;

    // As object::parse_trimmed for a text that must start with '{' after the white space; new
    // keys are added to the entries the dictionary already holds.
    bool parse_trimmed(array_const_ref<char>& input, array_const_ref<char>* rest = nullptr);
    string& write(string& out, const json2::writer_context& context, int32_t level) const;

    // An empty dictionary that lives for the whole process.
    static const dict& empty_instance() noexcept;
};

inline array& object::emplace_array() noexcept { return emplace<array, kind::array>(); }

inline dict& object::emplace_dict() noexcept { return emplace<dict, kind::dict>(); }

static_assert(zel::array<object>::capacity_limit == array::limit);
static_assert(zel::array<dict_entry>::capacity_limit == dict::limit);

// Truncates toward zero; outside the int64 range, or NaN, gives -9223372036854775808.
int64_t truncate_to_int64(double number) noexcept;

}  // namespace zel::json
