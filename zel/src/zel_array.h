#pragma once
// The growable array `zel::array<T,0>`, the one container for contiguous data and, with
// char elements, the string type; the non-owning views over such data.
//
// Guarantees:
// - sizes, capacities and indexes are int32; indexes and counts are not checked;
// - the slot behind the last element is always zero bytes, so a string is a C string;
// - an empty array points at a shared static empty block and owns nothing;
// - growth adds max(request, min(size / 2, room)) elements, at least up to 4; assign,
//   reserve and resize allocate exactly; exceeding the per-element-size capacity limit
//   throws zel::general_exception "Requested capacity too large" before anything changes;
// - every released block is wiped (explicit_bzero) over all its slots before it is freed or,
//   for small blocks, kept wiped on a list of the releasing thread for its next allocations of
//   that size (at most 64 MiB per thread; emptied when the thread ends);
// - a moved-from array is empty and usable.
// An array belongs to one thread at a time; it has no locking.

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zel_location.h"

namespace zel {

template <typename T, int N = 0>
class array;

using string = array<char, 0>;
using wstring = array<char16_t, 0>;  // UTF-16 code units
using byte_array = array<unsigned char, 0>;

// Throws zel::general_exception "Requested capacity too large" with the given location.
[[noreturn]] void throw_capacity_too_large(const location& where);

// Element types that form text and convert to std::basic_string_view.
template <typename T>
concept text_unit = std::same_as<T, char> || std::same_as<T, char16_t>;

namespace array_detail {

inline constexpr std::size_t header_size = 8;

// The largest capacity c whose block 8 + (c + 1) * element_size fits in an int32.
constexpr int32_t capacity_limit_for(std::size_t element_size) noexcept {
    return static_cast<int32_t>((static_cast<std::size_t>(INT32_MAX) - header_size) / element_size - 1);
}

// Shared empty block for element types up to this size; larger types get their own.
inline constexpr std::size_t shared_empty_slot_size = 64;
extern unsigned char shared_empty_block[];

template <std::size_t Size>
struct large_empty_block {
    alignas(16) static inline unsigned char block[header_size + Size] = {};
};

template <typename T>
inline T* empty_data() noexcept {
    if constexpr (sizeof(T) <= shared_empty_slot_size) {
        return reinterpret_cast<T*>(shared_empty_block + header_size);
    } else {
        return reinterpret_cast<T*>(large_empty_block<sizeof(T)>::block + header_size);
    }
}

// Read-only empty text that a view built from a null pointer refers to.
alignas(16) inline constexpr unsigned char empty_view_text[16] = {};

template <typename T>
inline const T* empty_view_data() noexcept {
    if constexpr (std::same_as<T, char>) {
        return "";
    } else if constexpr (sizeof(T) <= sizeof(empty_view_text) && alignof(T) <= 16) {
        return reinterpret_cast<const T*>(empty_view_text);
    } else {
        return empty_data<T>();
    }
}

// New capacity when n more elements must fit into an array of `size` elements.
int32_t grow_capacity(int32_t size, int32_t n, int32_t limit);
// A block with room for n + 1 elements (n <= limit checked); returns the first slot.
void* allocate_block(int32_t n, std::size_t element_size, int32_t limit);
// Wipes `slot_bytes` from the first slot on and frees the block, or keeps it for reuse.
void release_block(void* first_slot, std::size_t slot_bytes) noexcept;
// A small heap object of `bytes` from the same per-thread reuse lists as array blocks (8-aligned), for
// classes that are made and dropped by the dozen per parsed document; release_object wipes it and
// keeps it for reuse like release_block.
inline void* allocate_object(std::size_t bytes) { return allocate_block(0, bytes, 0); }
inline void release_object(void* object, std::size_t bytes) noexcept { release_block(object, bytes); }
// Whether released small blocks are kept for reuse (on by default; never under AddressSanitizer).
// Code that watches the heap (allocation counting, fault injection) turns it off to see every block
// go to operator new and delete.
void set_block_reuse(bool enabled) noexcept;
bool block_reuse() noexcept;
// Wipes and frees a block without header (exact-size blocks).
void release_block_plain(void* block, std::size_t bytes) noexcept;
// Appends name, "[", value in upper-case hexadecimal (no prefix, no leading zeros), "]".
void append_bracketed_hex(array<char, 0>& out, array_const_ref<char> name, uint64_t value);

template <typename T>
bool points_into(const T* p, const T* begin, int32_t n) noexcept {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto b = reinterpret_cast<std::uintptr_t>(begin);
    return a >= b && a < b + static_cast<std::uintptr_t>(n) * sizeof(T);
}

}  // namespace array_detail

// Read-only view {pointer, int32 length}. Never owns; the owner of the data outlives it.
// A null pointer reads as the empty text.
template <typename T>
class array_const_ref {
public:
    using value_type = T;
    using const_iterator = const T*;
    using iterator = const T*;

    array_const_ref() noexcept : data_(array_detail::empty_view_data<T>()), size_(0) {}
    array_const_ref(const T* data, int32_t size) noexcept
        : data_(data != nullptr ? data : array_detail::empty_view_data<T>()), size_(size) {}
    template <int N>
    array_const_ref(const array<T, N>& a) noexcept : data_(a.data()), size_(a.size()) {}
    // A NUL-terminated text (a literal).
    array_const_ref(const T* text) noexcept requires text_unit<T>
        : array_const_ref(text, text != nullptr ? static_cast<int32_t>(std::char_traits<T>::length(text)) : 0) {}
    array_const_ref(std::basic_string_view<T> text) noexcept requires text_unit<T>
        : array_const_ref(text.data(), static_cast<int32_t>(text.size())) {}

    // The text up to its terminating NUL; a null pointer gives the empty text (a view of a
    // static empty text, never a null view).
    static array_const_ref from_c_string(const T* text) noexcept
        requires text_unit<T>
    {
        return array_const_ref(text);
    }

    // Moves the view out of `source`, which becomes empty.
    static array_const_ref take(array_const_ref& source) noexcept {
        array_const_ref result = source;
        source = array_const_ref();
        return result;
    }

    const T* data() const noexcept { return data_; }
    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    const T& operator[](int32_t i) const noexcept { return data_[i]; }

    std::basic_string_view<T> view() const noexcept requires text_unit<T> {
        return {data_, static_cast<std::size_t>(size_)};
    }
    operator std::basic_string_view<T>() const noexcept requires text_unit<T> { return view(); }

    friend bool operator==(array_const_ref a, array_const_ref b) noexcept { return equals(a, b); }

    // Lexicographic order; for byte-sized elements memcmp order. Returns -1, 0 or 1.
    static int compare(array_const_ref a, array_const_ref b) noexcept {
        int32_t common = a.size_ < b.size_ ? a.size_ : b.size_;
        if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
            int r = common > 0 ? std::memcmp(a.data_, b.data_, static_cast<std::size_t>(common)) : 0;
            if (r != 0) return r < 0 ? -1 : 1;
        } else {
            for (int32_t i = 0; i < common; ++i) {
                if (a.data_[i] < b.data_[i]) return -1;
                if (b.data_[i] < a.data_[i]) return 1;
            }
        }
        return a.size_ < b.size_ ? -1 : (a.size_ > b.size_ ? 1 : 0);
    }
    // The text begins with the prefix, ASCII letters compared folded to lower case; an empty
    // prefix always matches.
    static bool starts_with_ignore_case(array_const_ref text, array_const_ref prefix) noexcept
        requires std::same_as<T, char>
    {
        if (text.size_ < prefix.size_) return false;
        for (int32_t i = prefix.size_ - 1; i >= 0; --i) {
            char x = text.data_[i];
            char y = prefix.data_[i];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
            if (x != y) return false;
        }
        return true;
    }
    static bool equals(array_const_ref a, array_const_ref b) noexcept {
        if (a.size_ != b.size_) return false;
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) {
            return a.size_ == 0 || std::memcmp(a.data_, b.data_, sizeof(T) * static_cast<std::size_t>(a.size_)) == 0;
        } else {
            for (int32_t i = 0; i < a.size_; ++i)
                if (!(a.data_[i] == b.data_[i])) return false;
            return true;
        }
    }

private:
    const T* data_;
    int32_t size_;
};

// Mutable view {pointer, int32 length} over elements owned elsewhere.
template <typename T>
class array_ref {
public:
    using value_type = T;
    using iterator = T*;

    array_ref() noexcept : data_(nullptr), size_(0) {}
    array_ref(T* data, int32_t size) noexcept : data_(data), size_(size) {}
    template <int N>
    array_ref(array<T, N>& a) noexcept : data_(a.data()), size_(a.size()) {}

    T* data() const noexcept { return data_; }
    int32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* begin() const noexcept { return data_; }
    T* end() const noexcept { return data_ + size_; }
    T& operator[](int32_t i) const noexcept { return data_[i]; }
    operator array_const_ref<T>() const noexcept { return array_const_ref<T>(data_, size_); }

private:
    T* data_;
    int32_t size_;
};

// Text operations of the string types, defined by their own facilities: "%{}" formatting
// (zel_format.h, which callers of formatted() include), hexadecimal text (zel_hex.h) and
// range replacement (zel_text.h).
namespace format {
template <typename... Args>
string& format(string& out, array_const_ref<char> pattern, const Args&... args);
string& append_pointer(string& out, const void* pointer);
}
namespace hex {
string& append_encoded(string& out, array_const_ref<unsigned char> bytes, bool lower);
string& append_encoded(string& out, array_const_ref<char> chars, bool lower);
wstring& append_encoded(wstring& out, array_const_ref<unsigned char> bytes, bool lower);
string& append_encoded_grouped(string& out, array_const_ref<unsigned char> bytes, int32_t group,
                               array_const_ref<char> separator, bool lower);
}  // namespace hex

// The growable array. The second template argument is always 0.
template <typename T, int N>
class array {
    static_assert(N == 0, "zel::array has no inline storage");
    static_assert(alignof(T) <= array_detail::header_size, "element alignment above the block header");

    static constexpr bool trivial = std::is_trivially_copyable_v<T>;

public:
    using value_type = T;
    using size_type = int32_t;
    using iterator = T*;
    using const_iterator = const T*;
    using view_type = array_const_ref<T>;

    static constexpr int32_t capacity_limit = array_detail::capacity_limit_for(sizeof(T));

    // ---- construction and assignment ------------------------------------------------

    array() noexcept : data_(array_detail::empty_data<T>()), size_(0), capacity_(0) {}

    // Copies the view; capacity max(n, 4) by the growth rule, nothing for an empty view.
    explicit array(view_type v) : array() {
        if (v.size() != 0) append_grow(v);
    }
    array(const T* p, int32_t n) : array(view_type(p, n)) {}
    array(std::initializer_list<T> items) : array(view_type(items.begin(), static_cast<int32_t>(items.size()))) {}
    // From a NUL-terminated text (a literal).
    array(const T* text) requires text_unit<T> : array(view_type(text)) {}
    explicit array(std::basic_string_view<T> text) requires text_unit<T> : array(view_type(text)) {}

    array(const array& other) : array(view_type(other)) {}
    array(array&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.reset_to_empty();
    }

    ~array() {
        destroy_storage();
        data_ = reinterpret_cast<T*>(~std::uintptr_t{0});
        size_ = 0x7FFFFFFF;
        capacity_ = 0x3FFFFFFF;
    }

    array& operator=(const array& other) {
        assign(view_type(other));
        return *this;
    }
    array& operator=(array&& other) noexcept {
        move_assign(other);
        return *this;
    }
    array& operator=(view_type v) {
        assign(v);
        return *this;
    }
    array& operator=(const T* text) requires text_unit<T> {
        assign(view_type(text));
        return *this;
    }

    // Replaces the content. Allocates exactly n when n exceeds the capacity; otherwise
    // copies in place (the view may point into this array). The capacity never shrinks.
    void assign(view_type v) {
        const int32_t n = v.size();
        if (n > capacity_) {
            T* fresh = static_cast<T*>(array_detail::allocate_block(n, sizeof(T), capacity_limit));
            copy_construct(fresh, v.data(), n);
            zero_slot(fresh + n);
            block old{data_, size_, capacity_};
            data_ = fresh;
            size_ = n;
            capacity_ = n;
            release(old);
            return;
        }
        if constexpr (trivial) {
            if (n > 0) std::memmove(data_, v.data(), sizeof(T) * static_cast<std::size_t>(n));
        } else {
            const T* src = v.data();
            int32_t common = n < size_ ? n : size_;
            for (int32_t i = 0; i < common; ++i) data_[i] = src[i];
            if (n > size_) copy_construct(data_ + size_, src + size_, n - size_);
            if (n < size_) destroy_range(data_ + n, size_ - n);
        }
        size_ = n;
        terminate();
    }

    // Exchanges storage with `other`, then releases what `other` received (this array's
    // former block). Nothing happens for self-assignment.
    void move_assign(array& other) noexcept {
        if (this == &other) return;
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        other.destroy_storage();
        other.reset_to_empty();
    }

    // Gives the heap block up without wiping or freeing it (a string's block becomes an interned shared
    // string this way): returns the first slot, or null when the array has no block, and stores the
    // capacity; the array becomes empty. The taker releases the block with array_detail::release_block.
    T* release_storage(int32_t& capacity) noexcept requires std::is_trivially_copyable_v<T> {
        capacity = capacity_;
        if (capacity_ == 0) return nullptr;
        T* storage = data_;
        reset_to_empty();
        return storage;
    }

    // ---- access -----------------------------------------------------------------------

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    int32_t size() const noexcept { return size_; }
    int32_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](int32_t i) noexcept { return data_[i]; }
    const T& operator[](int32_t i) const noexcept { return data_[i]; }
    T& front() noexcept { return data_[0]; }
    const T& front() const noexcept { return data_[0]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    view_type view() const noexcept { return view_type(data_, size_); }
    const T* c_str() const noexcept requires text_unit<T> { return data_; }
    operator std::basic_string_view<T>() const noexcept requires text_unit<T> {
        return {data_, static_cast<std::size_t>(size_)};
    }

    // ---- appending --------------------------------------------------------------------

    // Appends copies of the view's elements; the view may point into this array.
    void append(view_type v) {
        const int32_t n = v.size();
        if (capacity_ - size_ >= n) {
            if (n <= 0) return;
            if constexpr (trivial) {
                std::memmove(data_ + size_, v.data(), sizeof(T) * static_cast<std::size_t>(n));
            } else {
                copy_construct(data_ + size_, v.data(), n);
            }
            size_ += n;
            terminate();
            return;
        }
        append_grow(v);
    }
    void append(const T* p, int32_t n) { append(view_type(p, n)); }

    array& operator+=(view_type v) {
        append(v);
        return *this;
    }
    array& operator+=(const T* text) requires text_unit<T> {
        append(view_type(text));
        return *this;
    }
    array& operator+=(T element) {
        push_back(std::move(element));
        return *this;
    }

    void push_back(const T& element) {
        if (size_ < capacity_) {
            ::new (static_cast<void*>(data_ + size_)) T(element);
            ++size_;
            terminate();
            return;
        }
        push_back_grow(element);
    }
    void push_back(T&& element) {
        if (size_ < capacity_) {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(element));
            ++size_;
            terminate();
            return;
        }
        push_back_grow(std::move(element));
    }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ < capacity_) {
            T* slot = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
            ++size_;
            terminate();
            return *slot;
        }
        push_back_grow(T(std::forward<Args>(args)...));
        return back();
    }

    // Byte arrays: appends the value as 4 (or 8) little-endian bytes.
    void append_uint32_le(uint32_t value) requires std::same_as<T, unsigned char> { append_le(value, 4); }
    void append_uint64_le(uint64_t value) requires std::same_as<T, unsigned char> { append_le(value, 8); }

    // ---- text (strings) ---------------------------------------------------------------

    // A new string with the "%{}" pattern formatted (see zel_format.h).
    template <typename... Args>
    static array formatted(array_const_ref<char> pattern, const Args&... args) requires std::same_as<T, char> {
        array out;
        format::format(out, pattern, args...);
        return out;
    }
    // Appends "@0x" and the pointer value as 16 upper-case hexadecimal digits (the format spec is not
    // used); how the formatter renders pointer arguments.
    static array& append_pointer(array& out, const void* pointer, array_const_ref<char> spec = {})
        requires std::same_as<T, char> {
        (void)spec;
        return format::append_pointer(out, pointer);
    }
    // The one-text-argument form of formatted(), filters applied ("%{encode:url}" ...).
    static array formatted_view_2(array_const_ref<char> pattern, array_const_ref<char> argument)
        requires std::same_as<T, char> {
        return formatted(pattern, argument);
    }
    // Appends two hexadecimal digits per byte, high nibble first (see zel_hex.h).
    array& append_hex(array_const_ref<unsigned char> bytes, bool lower) requires text_unit<T> {
        return hex::append_encoded(*this, bytes, lower);
    }
    array& append_hex(array_const_ref<char> chars, bool lower) requires std::same_as<T, char> {
        return hex::append_encoded(*this, chars, lower);
    }
    array& append_hex_grouped(array_const_ref<unsigned char> bytes, int32_t group, array_const_ref<char> separator,
                              bool lower) requires std::same_as<T, char> {
        return hex::append_encoded_grouped(*this, bytes, group, separator, lower);
    }

    // ---- insertion and replacement ----------------------------------------------------

    // Replaces `removed` elements at `index` by `inserted` copies of value (inserted >=
    // removed); the elements behind move up. The value may be an element of this array.
    void replace_fill(int32_t index, int32_t removed, const T& value, int32_t inserted) {
        const T copy(value);
        const int32_t d = inserted - removed;
        block old{};
        if (capacity_ - size_ < d) old = reallocate(array_detail::grow_capacity(size_, d, capacity_limit));
        fill_construct(data_ + size_, d, copy);
        size_ += d;
        terminate();
        rotate(data_ + index + removed, size_ - index - removed, size_ - index - inserted);
        fill(data_ + index, removed, copy);
        release(old);
    }

    // Replaces the `removed` elements at `index` by copies of the view's elements; the elements
    // behind move by the difference. In place when the capacity allows, else through a block of
    // the grown capacity. The view may point into this array, even into the replaced range.
    void replace(int32_t index, int32_t removed, view_type v) requires trivial {
        const int32_t n = v.size();
        const int32_t tail = size_ - index - removed;
        if (n - removed > capacity_ - size_) {
            const int32_t new_capacity = array_detail::grow_capacity(size_, n - removed, capacity_limit);
            T* fresh = static_cast<T*>(array_detail::allocate_block(new_capacity, sizeof(T), capacity_limit));
            std::memcpy(static_cast<void*>(fresh), data_, sizeof(T) * static_cast<std::size_t>(index));
            if (n > 0) std::memcpy(static_cast<void*>(fresh + index), v.data(), sizeof(T) * static_cast<std::size_t>(n));
            std::memcpy(static_cast<void*>(fresh + index + n), data_ + index + removed,
                        sizeof(T) * static_cast<std::size_t>(tail));
            block old{data_, size_, capacity_};
            data_ = fresh;
            capacity_ = new_capacity;
            size_ = index + n + tail;
            terminate();
            release(old);
            return;
        }
        // A source inside the array is copied out first when the move of the tail would disturb it.
        const bool inside = n > 0 && array_detail::points_into(v.data(), data_, size_);
        if (inside && n != removed) {
            const array copy(v);
            replace(index, removed, copy.view());
            return;
        }
        std::memmove(data_ + index + n, data_ + index + removed, sizeof(T) * static_cast<std::size_t>(tail));
        if (n > 0) std::memmove(data_ + index, v.data(), sizeof(T) * static_cast<std::size_t>(n));
        size_ = index + n + tail;
        terminate();
    }

    // Replaces the content with the view's elements in a block of exactly that capacity (an
    // empty view leaves the array empty and without a block). The view may point into this array.
    void assign_exact(view_type v) {
        if (v.size() == capacity_) {
            assign(v);
            return;
        }
        array fresh;
        if (v.size() > 0) {
            T* block_data = static_cast<T*>(array_detail::allocate_block(v.size(), sizeof(T), capacity_limit));
            copy_construct(block_data, v.data(), v.size());
            zero_slot(block_data + v.size());
            fresh.data_ = block_data;
            fresh.size_ = v.size();
            fresh.capacity_ = v.size();
        }
        move_assign(fresh);
    }

    // Inserts one element at index, moving it in. The element may be one of this array.
    void insert(int32_t index, T&& element) {
        T item(std::move(element));
        block old{};
        if (size_ == capacity_) old = reallocate(array_detail::grow_capacity(size_, 1, capacity_limit));
        if (index == size_) {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(item));
        } else if constexpr (trivial) {
            std::memmove(data_ + index + 1, data_ + index, sizeof(T) * static_cast<std::size_t>(size_ - index));
            std::memcpy(static_cast<void*>(data_ + index), &item, sizeof(T));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(data_[size_ - 1]));
            for (int32_t i = size_ - 1; i > index; --i) data_[i] = std::move(data_[i - 1]);
            data_[index] = std::move(item);
        }
        ++size_;
        terminate();
        release(old);
    }
    void insert(int32_t index, const T& element) { insert(index, T(element)); }

    // ---- removal ----------------------------------------------------------------------

    // Removes count elements at index; the storage stays.
    void erase(int32_t index, int32_t count) {
        if (count == 0) return;
        if constexpr (trivial) {
            std::memmove(data_ + index, data_ + index + count,
                         sizeof(T) * static_cast<std::size_t>(size_ - index - count));
        } else {
            std::move(data_ + index + count, data_ + size_, data_ + index);
            destroy_range(data_ + size_ - count, count);
        }
        size_ -= count;
        terminate();
    }
    void remove_last(int32_t count) { pop_back(count); }
    // Destroys the last count elements from the back.
    void pop_back(int32_t count = 1) {
        destroy_range(data_ + size_ - count, count);
        size_ -= count;
        terminate();
    }
    void clear() noexcept {
        destroy_range(data_, size_);
        size_ = 0;
        terminate();
    }

    // ---- size and capacity ------------------------------------------------------------

    // Truncates, or grows with zero-filled (value-initialised) elements, reserving exactly n.
    void resize(int32_t n) {
        if (n < size_) {
            destroy_range(data_ + n, size_ - n);
        } else if (n > size_) {
            if (n > capacity_) reserve(n);
            if constexpr (trivial) {
                std::memset(static_cast<void*>(data_ + size_), 0, sizeof(T) * static_cast<std::size_t>(n - size_));
            } else {
                for (int32_t i = size_; i < n; ++i) ::new (static_cast<void*>(data_ + i)) T();
            }
        } else {
            return;
        }
        size_ = n;
        terminate();
    }

    // As resize, but the elements a growth adds are left unset (trivially copyable elements only): for
    // room the caller overwrites at once, then shrinks back to what it wrote, so no unset element is
    // ever read. The slot behind the last element is zero as always.
    void resize_uninitialized(int32_t n) requires trivial {
        if (n == size_) return;
        if (n > capacity_) reserve(n);
        size_ = n;
        terminate();
    }

    // Makes room for exactly n elements; never shrinks.
    void reserve(int32_t n) {
        if (n <= capacity_) return;
        release(reallocate(n));
    }

    // The capacity a growth to size + needed takes (the growth rule); raises the capacity
    // error when needed exceeds the room below the limit.
    int32_t grown_capacity(int32_t needed) const { return array_detail::grow_capacity(size_, needed, capacity_limit); }

    // ---- names for log lines ----------------------------------------------------------

    // Appends name, "[", text and "]".
    void append_bracketed(array_const_ref<char> name, array_const_ref<char> text)
        requires std::same_as<T, char>
    {
        append(name);
        push_back('[');
        append(text);
        push_back(']');
    }
    // Appends name, "[", the value in upper-case hexadecimal without prefix or leading zeros
    // and "]": an object named by a fixed name and its own address, for example.
    void append_bracketed_hex(array_const_ref<char> name, uint64_t value)
        requires std::same_as<T, char>
    {
        array_detail::append_bracketed_hex(*this, name, value);
    }

    // ---- element-range helpers --------------------------------------------------------

    // Assigns value to n live elements from p on (zero values, and floating-point values equal
    // to zero, clear at once; other trivially copyable values double the filled prefix).
    static void fill(T* p, int32_t n, const T& value) {
        if (n <= 0) return;
        if constexpr (trivial) {
            if (is_zero(value)) {
                std::memset(static_cast<void*>(p), 0, sizeof(T) * static_cast<std::size_t>(n));
                return;
            }
            std::memcpy(static_cast<void*>(p), &value, sizeof(T));
            int32_t filled = 1;
            while (filled < n) {
                int32_t chunk = filled <= n - filled ? filled : n - filled;
                std::memcpy(static_cast<void*>(p + filled), p, sizeof(T) * static_cast<std::size_t>(chunk));
                filled += chunk;
            }
        } else {
            for (int32_t i = 0; i < n; ++i) p[i] = value;
        }
    }

    // Rotates the m elements from p on left so that element k becomes the first
    // (block swaps, no temporary storage).
    static void rotate(T* p, int32_t m, int32_t k) {
        if (k <= 0 || k >= m) return;
        int32_t i = k;
        int32_t j = m - k;
        while (i != j) {
            if (i < j) {
                std::swap_ranges(p + k - i, p + k, p + k + j - i);
                j -= i;
            } else {
                std::swap_ranges(p + k - i, p + k - i + j, p + k);
                i -= j;
            }
        }
        std::swap_ranges(p + k - i, p + k, p + k);
    }

    // ---- comparison -------------------------------------------------------------------

    static int compare(view_type a, view_type b) noexcept { return view_type::compare(a, b); }
    static bool equals(view_type a, view_type b) noexcept { return view_type::equals(a, b); }

    friend bool operator==(const array& a, const array& b) noexcept { return equals(a.view(), b.view()); }
    friend bool operator==(const array& a, view_type b) noexcept { return equals(a.view(), b); }
    friend bool operator==(const array& a, const T* text) noexcept requires text_unit<T> {
        return equals(a.view(), view_type(text));
    }
    friend bool operator==(const array& a, std::basic_string_view<T> text) noexcept requires text_unit<T> {
        return equals(a.view(), view_type(text));
    }
    friend std::strong_ordering operator<=>(const array& a, const array& b) noexcept {
        return compare(a.view(), b.view()) <=> 0;
    }

private:
    struct block {
        T* data = nullptr;
        int32_t size = 0;
        int32_t capacity = 0;
    };

    static bool is_zero(const T& value) noexcept {
        // Floating-point values that compare equal to zero (-0.0 too) clear the range to +0.0.
        if constexpr (std::is_floating_point_v<T>) return value == T(0);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (std::size_t i = 0; i < sizeof(T); ++i)
            if (bytes[i] != 0) return false;
        return true;
    }

    static void zero_slot(T* slot) noexcept { std::memset(static_cast<void*>(slot), 0, sizeof(T)); }

    // Rewrites the end slot. The shared empty block already holds zeros and is left alone.
    void terminate() noexcept {
        if (capacity_ != 0) zero_slot(data_ + size_);
    }

    void reset_to_empty() noexcept {
        data_ = array_detail::empty_data<T>();
        size_ = 0;
        capacity_ = 0;
    }

    static void destroy_range(T* p, int32_t n) noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (int32_t i = n - 1; i >= 0; --i) p[i].~T();
        } else {
            (void)p;
            (void)n;
        }
    }

    static void copy_construct(T* dst, const T* src, int32_t n) {
        if (n <= 0) return;
        if constexpr (trivial) {
            std::memcpy(static_cast<void*>(dst), src, sizeof(T) * static_cast<std::size_t>(n));
        } else {
            int32_t i = 0;
            try {
                for (; i < n; ++i) ::new (static_cast<void*>(dst + i)) T(src[i]);
            } catch (...) {
                destroy_range(dst, i);
                throw;
            }
        }
    }

    static void fill_construct(T* dst, int32_t n, const T& value) {
        if (n <= 0) return;
        if constexpr (trivial) {
            fill(dst, n, value);
        } else {
            int32_t i = 0;
            try {
                for (; i < n; ++i) ::new (static_cast<void*>(dst + i)) T(value);
            } catch (...) {
                destroy_range(dst, i);
                throw;
            }
        }
    }

    // Moves the elements into a new block of the given capacity and installs it; the old
    // block (with its moved-from elements) is returned for release.
    block reallocate(int32_t new_capacity) {
        T* fresh = static_cast<T*>(array_detail::allocate_block(new_capacity, sizeof(T), capacity_limit));
        if constexpr (trivial) {
            if (size_ != 0) std::memcpy(static_cast<void*>(fresh), data_, sizeof(T) * static_cast<std::size_t>(size_));
        } else {
            static_assert(std::is_nothrow_move_constructible_v<T>, "array elements must move without throwing");
            for (int32_t i = 0; i < size_; ++i) ::new (static_cast<void*>(fresh + i)) T(std::move(data_[i]));
        }
        zero_slot(fresh + size_);
        block old{data_, size_, capacity_};
        data_ = fresh;
        capacity_ = new_capacity;
        return old;
    }

    // Destroys the block's elements from the last, wipes and frees it.
    static void release(block b) noexcept {
        if (b.capacity == 0) return;
        destroy_range(b.data, b.size);
        array_detail::release_block(b.data, sizeof(T) * (static_cast<std::size_t>(b.capacity) + 1));
    }

    void destroy_storage() noexcept { release(block{data_, size_, capacity_}); }

    void append_grow(view_type v) {
        const int32_t n = v.size();
        const int32_t new_capacity = array_detail::grow_capacity(size_, n, capacity_limit);
        const T* src = v.data();
        const bool inside = array_detail::points_into(src, data_, size_);
        const std::ptrdiff_t offset = inside ? src - data_ : 0;
        block old = reallocate(new_capacity);
        if (inside) src = data_ + offset;
        copy_construct(data_ + size_, src, n);
        size_ += n;
        terminate();
        release(old);
    }

    template <typename U>
    void push_back_grow(U&& element) {
        const T* src = &element;
        const bool inside = array_detail::points_into(src, data_, size_);
        const std::ptrdiff_t offset = inside ? src - data_ : 0;
        block old = reallocate(array_detail::grow_capacity(size_, 1, capacity_limit));
        if (inside) src = data_ + offset;
        if constexpr (std::is_rvalue_reference_v<U&&>) {
            ::new (static_cast<void*>(data_ + size_)) T(std::move(*const_cast<T*>(src)));
        } else {
            ::new (static_cast<void*>(data_ + size_)) T(*src);
        }
        ++size_;
        terminate();
        release(old);
    }

    void append_le(uint64_t value, int32_t bytes) {
        static const unsigned char zeros[8] = {};
        append(view_type(zeros, bytes));
        unsigned char* out = data_ + size_ - bytes;
        for (int32_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
    }

    T* data_;
    int32_t size_;
    int32_t capacity_;
};

template <typename T>
requires text_unit<T> std::basic_ostream<T>
&operator<<(std::basic_ostream<T>& out, const array<T, 0>& text) { return out << std::basic_string_view<T>(text); }
inline std::ostream& operator<<(std::ostream& out, array_const_ref<char> text) { return out << text.view(); }
// Readable test output for texts.
void PrintTo(const string& text, std::ostream* out);
void PrintTo(array_const_ref<char> text, std::ostream* out);

// A pair of strings.
struct string_pair {
    string first;
    string second;

    void construct_from_views(array_const_ref<char> a, array_const_ref<char> b) {
        first.assign(a);
        second.assign(b);
    }
    friend bool operator==(const string_pair&, const string_pair&) = default;
};

// Exact-size scratch block {size, data}: no header, no end slot, no spare capacity.
// Growing does not keep the content; released blocks are wiped.
template <typename T>
class exact_block {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    exact_block() noexcept = default;
    exact_block(const exact_block&) = delete;
    exact_block& operator=(const exact_block&) = delete;
    exact_block(exact_block&& other) noexcept : size_(other.size_), data_(other.data_) {
        other.size_ = 0;
        other.data_ = nullptr;
    }
    exact_block& operator=(exact_block&& other) noexcept {
        if (this != &other) {
            release();
            size_ = std::exchange(other.size_, 0);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    ~exact_block() { release(); }

    // Makes room for n elements; when n exceeds the size the old content is dropped
    // (wiped) and the new elements are not initialised.
    void grow(int32_t n) {
        if (n <= size_) return;
        T* fresh = static_cast<T*>(::operator new(sizeof(T) * static_cast<std::size_t>(n)));
        release();
        data_ = fresh;
        size_ = n;
    }

    int32_t size() const noexcept { return size_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](int32_t i) noexcept { return data_[i]; }
    const T& operator[](int32_t i) const noexcept { return data_[i]; }

private:
    void release() noexcept {
        if (data_ != nullptr) {
            array_detail::release_block_plain(data_, sizeof(T) * static_cast<std::size_t>(size_));
            data_ = nullptr;
            size_ = 0;
        }
    }

    int32_t size_ = 0;
    T* data_ = nullptr;
};

using int16_block = exact_block<int16_t>;

}  // namespace zel

template <>
struct std::hash<zel::string> {
    std::size_t operator()(const zel::string& s) const noexcept { return std::hash<std::string_view>()(s); }
};
