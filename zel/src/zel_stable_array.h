// Immutable, reference-counted shared texts and the process-wide intern pool that lets equal texts share
// one buffer; the {name, value} pair of such texts and the insertion-ordered map of pairs.
//
// Guarantees:
// - copying a zel::stable_array<char> is one atomic increment and never allocates; values may be copied
//   and released on any thread; the last release wipes the text and frees it;
// - the empty text is the array's shared empty buffer: never counted, never freed;
// - texts may hold any bytes, NUL included; they compare by length and content;
// - the intern pool has 512 buckets of 8 slots, each bucket under its own lock; a full bucket evicts its
//   last slot. Two threads interning the same new text at once may both add it; the values compare equal.
// zel::stable_array_pair and zel::string_map have no locking of their own.
#pragma once

#include <cstdint>
#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>

#include "zel_array.h"
#include "zel_auto_ptr.h"

namespace zel {

template <typename T>
class stable_array;

namespace stable_array_detail {
class intern_pool;
}

template <>
class stable_array<char> {
public:
    // The shared empty text.
    stable_array() noexcept : text_(empty_text()) {}
    stable_array(const stable_array& other) noexcept : text_(other.text_) { add_reference(text_); }
    stable_array(stable_array&& other) noexcept : text_(std::exchange(other.text_, empty_text())) {}
    // The new text is stored first, then the old one released.
    stable_array& operator=(const stable_array& other) noexcept {
        add_reference(other.text_);
        release_text(std::exchange(text_, other.text_));
        return *this;
    }
    stable_array& operator=(stable_array&& other) noexcept {
        if (this != &other) release_text(std::exchange(text_, std::exchange(other.text_, empty_text())));
        return *this;
    }
    ~stable_array() { release_text(text_); }

    // The pooled text equal to `text` with one more reference, or a new shared copy added to the pool.
    // An empty text gives the shared empty text without touching the pool.
    static stable_array intern(array_const_ref<char> text);

    // Turns the string's block into a shared text in place (no copy) and adds it to the pool; the string
    // is left empty. An empty string gives the shared empty text.
    static stable_array adopt(string&& text);

    // A new shared copy of the text, in a block of exactly its size, that bypasses the intern pool: for
    // per-message values (identifiers, parameters, bodies, parsed string values) that would only churn the
    // pool's buckets and locks. Such texts still compare by content with pooled ones. An empty text gives the
    // shared empty text.
    static stable_array unpooled(array_const_ref<char> text);
    // Turns the string's block into a shared text in place (no copy) without adding it to the pool; the
    // string is left empty.
    static stable_array adopt_unpooled(string&& text);

    // The pooled text equal to `text`, with one more reference, stored in `out`; false (out unchanged)
    // when the pool has none. A hit moves the entry halfway to the front of its bucket.
    static bool pool_find(array_const_ref<char> text, stable_array& out);
    // Adds the text to the pool, which takes its own reference. The empty text is never pooled.
    static void pool_add(const stable_array& text);

    // Replaces the value by the shared hexadecimal text of the bytes (lower or upper case),
    // the pooled copy when there is one (see zel_hex.h).
    void assign_hex(array_const_ref<unsigned char> bytes, bool lower);

    // Drops this value's reference; the value becomes the empty text.
    void release() noexcept { release_text(std::exchange(text_, empty_text())); }

    int32_t size() const noexcept { return header(text_)[1]; }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_; }
    array_const_ref<char> view() const noexcept { return array_const_ref<char>(text_, size()); }
    operator array_const_ref<char>() const noexcept { return view(); }
    operator std::string_view() const noexcept { return {text_, static_cast<std::size_t>(size())}; }

    // Number of values and pool slots holding the text; 0 for the shared empty text.
    int32_t reference_count() const noexcept;
    // True when both values hold the very same buffer.
    bool same_buffer(const stable_array& other) const noexcept { return text_ == other.text_; }

    // Byte order over the common length, then the shorter first: -1, 0 or 1.
    static int8_t compare(const stable_array& a, const stable_array& b) noexcept {
        return static_cast<int8_t>(array_const_ref<char>::compare(a.view(), b.view()));
    }
    friend bool operator==(const stable_array& a, const stable_array& b) noexcept {
        return a.text_ == b.text_ || array_const_ref<char>::equals(a.view(), b.view());
    }
    friend bool operator==(const stable_array& a, array_const_ref<char> b) noexcept {
        return array_const_ref<char>::equals(a.view(), b);
    }
    friend bool operator==(const stable_array& a, const char* b) noexcept {
        return array_const_ref<char>::equals(a.view(), array_const_ref<char>(b));
    }

private:
    friend class stable_array_detail::intern_pool;

    // Takes over a reference the caller already holds.
    explicit stable_array(const char* counted_text) noexcept : text_(counted_text) {}
    static const char* empty_text() noexcept { return array_detail::empty_data<char>(); }
    // The 8 bytes before the text: the count and the length.
    static int32_t* header(const char* text) noexcept {
        return reinterpret_cast<int32_t*>(const_cast<char*>(text) - array_detail::header_size);
    }
    static void add_reference(const char* text) noexcept;
    static void release_text(const char* text) noexcept;

    const char* text_;
};

// The pair of shared texts of attribute lists, header parameters and log details. Destroying a pair
// releases the value, then the name.
struct stable_array_pair {
    stable_array<char> name;
    stable_array<char> value;

    // Pairs come from the per-thread lists of released small blocks: a parsed document makes and drops
    // one per attribute.
    static void* operator new(std::size_t bytes) { return array_detail::allocate_object(bytes); }
    static void operator delete(void* object, std::size_t bytes) noexcept {
        array_detail::release_object(object, bytes);
    }

    // The value as a decimal int32; true only when the whole value is such a number (out unchanged else).
    bool value_to_int(int32_t& out) const;

    // Replace the value by the interned decimal text of the number.
    void set_value_uint16(uint16_t number);
    void set_value_int(int32_t number);
    void set_value_uint(uint32_t number);
    void set_value_int64(int64_t number);
    void set_value_uint64(uint64_t number);
    // Fixed notation with six decimals ("1.500000"), whatever the user's locale.
    void set_value_float(float number);
};

// An insertion-ordered map of owned {name, value} nodes with unique, case-sensitive names.
class string_map {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using value_type = stable_array_pair;
        using reference = const stable_array_pair&;
        using pointer = const stable_array_pair*;

        explicit const_iterator(const auto_ptr<stable_array_pair>* at) noexcept : at_(at) {}
        reference operator*() const noexcept { return **at_; }
        pointer operator->() const noexcept { return at_->get(); }
        const_iterator& operator++() noexcept {
            ++at_;
            return *this;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const auto_ptr<stable_array_pair>* at_;
    };

    string_map() noexcept = default;
    // Copies every node; the texts are shared.
    string_map(const string_map& other);
    string_map(string_map&&) noexcept = default;
    string_map& operator=(const string_map& other);
    string_map& operator=(string_map&&) noexcept = default;
    ~string_map() = default;

    // The node whose name has exactly the key's bytes, or a new node {interned key, empty value} appended
    // at the end. Callers then assign the value, so a key keeps its first position and takes the last value.
    stable_array_pair& find_or_insert(array_const_ref<char> key);
    // The node whose name equals the key's text, or a new node sharing the key's text (no pool lookup)
    // appended at the end: for callers that hold their names as prepared shared texts.
    stable_array_pair& find_or_insert(const stable_array<char>& key);
    // A new node {interned key, empty value} appended at the end without looking for the key: only for
    // callers that know the key is not in the map (they keep their own index of the names).
    stable_array_pair& append_new(array_const_ref<char> key);
    // find_or_insert, then the value moved in (the old value released).
    void set_move(array_const_ref<char> key, stable_array<char>&& value);
    // The node of the key, or null.
    const stable_array_pair* find(array_const_ref<char> key) const noexcept;

    int32_t size() const noexcept { return nodes_.size(); }
    bool empty() const noexcept { return nodes_.empty(); }
    const stable_array_pair& operator[](int32_t index) const noexcept { return *nodes_[index]; }
    stable_array_pair& operator[](int32_t index) noexcept { return *nodes_[index]; }
    const_iterator begin() const noexcept { return const_iterator(nodes_.begin()); }
    const_iterator end() const noexcept { return const_iterator(nodes_.end()); }

private:
    array<auto_ptr<stable_array_pair>> nodes_;
};

namespace stable_array_detail {

// The intern pool: 512 buckets of 8 slots, each slot holding one reference on its text. The process uses
// one instance (stable_array::pool_find / pool_add); separate instances exist for tests.
class intern_pool {
public:
    static constexpr int32_t bucket_count = 512;
    static constexpr int32_t slots_per_bucket = 8;

    intern_pool() = default;
    intern_pool(const intern_pool&) = delete;
    intern_pool& operator=(const intern_pool&) = delete;
    // Releases every entry, buckets from the last to the first, slots from the last to the first.
    ~intern_pool();

    static int32_t bucket_of(array_const_ref<char> text) noexcept;

    bool find(array_const_ref<char> text, stable_array<char>& out);
    void add(const stable_array<char>& text);

    // Inspection: the number of occupied slots of a bucket and the text in one of them.
    int32_t count(int32_t bucket) const;
    stable_array<char> slot(int32_t bucket, int32_t index) const;

    // The process-wide pool, created on first use.
    static intern_pool& global();

private:
    struct bucket {
        mutable std::mutex lock;
        int32_t count = 0;
        const char* slots[slots_per_bucket] = {};
    };
    bucket buckets_[bucket_count];
};

}  // namespace stable_array_detail

}  // namespace zel
