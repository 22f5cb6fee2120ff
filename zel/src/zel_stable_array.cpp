#include "zel_stable_array.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "zel_hash_lookup3.h"
#include "zel_number.h"

namespace zel {

static_assert(std::atomic_ref<int32_t>::required_alignment <= 4);

// ---- stable_array<char> ------------------------------------------------------------------------------

void stable_array<char>::add_reference(const char* text) noexcept {
    if (text == empty_text()) return;
    std::atomic_ref<int32_t>(header(text)[0]).fetch_add(1, std::memory_order_relaxed);
}

void stable_array<char>::release_text(const char* text) noexcept {
    if (text == empty_text()) return;
    int32_t* h = header(text);
    if (std::atomic_ref<int32_t>(h[0]).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        array_detail::release_block(const_cast<char*>(text), static_cast<std::size_t>(h[1]) + 1);
    }
}

int32_t stable_array<char>::reference_count() const noexcept {
    if (text_ == empty_text()) return 0;
    return std::atomic_ref<int32_t>(header(text_)[0]).load(std::memory_order_relaxed);
}

stable_array<char> stable_array<char>::intern(array_const_ref<char> text) {
    if (text.empty()) return stable_array();
    stable_array found;
    if (pool_find(text, found)) return found;
    return adopt(string(text));
}

stable_array<char> stable_array<char>::adopt(string&& text) {
    stable_array result = adopt_unpooled(std::move(text));
    if (!result.empty()) pool_add(result);
    return result;
}

stable_array<char> stable_array<char>::unpooled(array_const_ref<char> text) {
    if (text.empty()) return stable_array();
    string copy;
    copy.assign_exact(text);
    return adopt_unpooled(std::move(copy));
}

stable_array<char> stable_array<char>::adopt_unpooled(string&& text) {
    const int32_t length = text.size();
    int32_t capacity = 0;
    char* block = text.release_storage(capacity);
    if (block == nullptr) return stable_array();
    if (length == 0) {
        array_detail::release_block(block, static_cast<std::size_t>(capacity) + 1);
        return stable_array();
    }
    // Spare slots behind the terminator hold no meaning in a string; a shared text keeps them zero.
    std::memset(block + length + 1, 0, static_cast<std::size_t>(capacity - length));
    int32_t* h = header(block);
    h[0] = 1;
    h[1] = length;
    return stable_array(block);
}

bool stable_array<char>::pool_find(array_const_ref<char> text, stable_array& out) {
    return stable_array_detail::intern_pool::global().find(text, out);
}

void stable_array<char>::pool_add(const stable_array& text) { stable_array_detail::intern_pool::global().add(text); }

// ---- stable_array_pair --------------------------------------------------------------------------------

bool stable_array_pair::value_to_int(int32_t& out) const {
    int64_t number = 0;
    array_const_ref<char> rest;
    if (!parse_integer(number, INT32_MIN, INT32_MAX, value.view(), &rest) || !rest.empty()) return false;
    out = static_cast<int32_t>(number);
    return true;
}

void stable_array_pair::set_value_uint16(uint16_t number) { set_value_uint64(number); }

void stable_array_pair::set_value_int(int32_t number) { set_value_int64(number); }

void stable_array_pair::set_value_uint(uint32_t number) { set_value_uint64(number); }

void stable_array_pair::set_value_int64(int64_t number) {
    fixed_string text;
    text.append_int64(number);
    value = stable_array<char>::intern(text);
}

void stable_array_pair::set_value_uint64(uint64_t number) {
    fixed_string text;
    text.append_uint64(number);
    value = stable_array<char>::intern(text);
}

void stable_array_pair::set_value_float(float number) {
    // std::to_chars ignores the locale; fixed with precision 6 is the text of "%f" in the C locale.
    char text[64];
    auto result = std::to_chars(text, text + sizeof(text), static_cast<double>(number), std::chars_format::fixed, 6);
    value = stable_array<char>::intern(array_const_ref<char>(text, static_cast<int32_t>(result.ptr - text)));
}

// ---- string_map ----------------------------------------------------------------------------------------

string_map::string_map(const string_map& other) {
    nodes_.reserve(other.nodes_.size());
    for (const auto& node : other.nodes_) nodes_.push_back(auto_ptr<stable_array_pair>(new stable_array_pair(*node)));
}

string_map& string_map::operator=(const string_map& other) {
    if (this != &other) {
        string_map copy(other);
        *this = std::move(copy);
    }
    return *this;
}

stable_array_pair& string_map::find_or_insert(array_const_ref<char> key) {
    for (auto& node : nodes_) {
        if (array_const_ref<char>::equals(node->name.view(), key)) return *node;
    }
    return append_new(key);
}

stable_array_pair& string_map::find_or_insert(const stable_array<char>& key) {
    for (auto& node : nodes_) {
        if (node->name == key) return *node;
    }
    auto_ptr<stable_array_pair> node(new stable_array_pair());
    node->name = key;
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

stable_array_pair& string_map::append_new(array_const_ref<char> key) {
    auto_ptr<stable_array_pair> node(new stable_array_pair());
    node->name = stable_array<char>::intern(key);
    nodes_.push_back(std::move(node));
    return *nodes_.back();
}

void string_map::set_move(array_const_ref<char> key, stable_array<char>&& value) {
    find_or_insert(key).value = std::move(value);
}

const stable_array_pair* string_map::find(array_const_ref<char> key) const noexcept {
    for (const auto& node : nodes_) {
        if (array_const_ref<char>::equals(node->name.view(), key)) return node.get();
    }
    return nullptr;
}

// ---- the intern pool ----------------------------------------------------------------------------------

namespace stable_array_detail {

intern_pool::~intern_pool() {
    for (int32_t b = bucket_count - 1; b >= 0; --b) {
        bucket& bucket = buckets_[b];
        std::lock_guard<std::mutex> guard(bucket.lock);
        for (int32_t i = bucket.count - 1; i >= 0; --i) {
            stable_array<char>::release_text(bucket.slots[i]);
            bucket.slots[i] = nullptr;
        }
        bucket.count = 0;
    }
}

int32_t intern_pool::bucket_of(array_const_ref<char> text) noexcept {
    const auto bytes = array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return static_cast<int32_t>(hash::lookup3(bytes, 0) & (bucket_count - 1));
}

bool intern_pool::find(array_const_ref<char> text, stable_array<char>& out) {
    bucket& bucket = buckets_[bucket_of(text)];
    const char* found = nullptr;
    {
        std::lock_guard<std::mutex> guard(bucket.lock);
        for (int32_t i = 0; i < bucket.count; ++i) {
            const char* candidate = bucket.slots[i];
            if (stable_array<char>::header(candidate)[1] == text.size() &&
                std::memcmp(candidate, text.data(), static_cast<std::size_t>(text.size())) == 0) {
                if (i > 0) {
                    // Rotate [i / 2, i] right by one: the hit moves halfway to the front.
                    const int32_t first = i / 2;
                    array<const char*>::rotate(bucket.slots + first, i - first + 1, i - first);
                }
                stable_array<char>::add_reference(candidate);
                found = candidate;
                break;
            }
        }
    }
    if (found == nullptr) return false;
    out = stable_array<char>(found);
    return true;
}

void intern_pool::add(const stable_array<char>& text) {
    const char* buffer = text.text_;
    if (buffer == stable_array<char>::empty_text()) return;
    bucket& bucket = buckets_[bucket_of(text.view())];
    std::lock_guard<std::mutex> guard(bucket.lock);
    stable_array<char>::add_reference(buffer);
    if (bucket.count == slots_per_bucket) {
        const char* evicted = bucket.slots[slots_per_bucket - 1];
        bucket.slots[slots_per_bucket - 1] = buffer;
        stable_array<char>::release_text(evicted);
    } else {
        bucket.slots[bucket.count++] = buffer;
    }
}

int32_t intern_pool::count(int32_t bucket) const {
    std::lock_guard<std::mutex> guard(buckets_[bucket].lock);
    return buckets_[bucket].count;
}

stable_array<char> intern_pool::slot(int32_t bucket, int32_t index) const {
    std::lock_guard<std::mutex> guard(buckets_[bucket].lock);
    if (index >= buckets_[bucket].count) return stable_array<char>();
    const char* text = buckets_[bucket].slots[index];
    stable_array<char>::add_reference(text);
    return stable_array<char>(text);
}

intern_pool& intern_pool::global() {
    static intern_pool pool;
    return pool;
}

}  // namespace stable_array_detail

}  // namespace zel
