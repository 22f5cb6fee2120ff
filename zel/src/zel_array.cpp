#include "zel_array.h"

#include <string.h>

namespace zel {
namespace array_detail {

alignas(16) unsigned char shared_empty_block[header_size + shared_empty_slot_size] = {};

int32_t grow_capacity(int32_t size, int32_t n, int32_t limit) {
    const int32_t room = limit - size;
    if (n > room) throw_capacity_too_large(location::current());
    int32_t extra = size / 2;
    if (extra > room) extra = room;
    if (extra < n) extra = n;
    const int32_t capacity = size + extra;
    return capacity < 4 ? 4 : capacity;
}

void* allocate_block(int32_t n, std::size_t element_size, int32_t limit) {
    if (n > limit) throw_capacity_too_large(location::current());
    const std::size_t bytes = header_size + (static_cast<std::size_t>(n) + 1) * element_size;
    return static_cast<unsigned char*>(::operator new(bytes)) + header_size;
}

void release_block(void* first_slot, std::size_t slot_bytes) noexcept {
    explicit_bzero(first_slot, slot_bytes);
    ::operator delete(static_cast<unsigned char*>(first_slot) - header_size);
}

void release_block_plain(void* block, std::size_t bytes) noexcept {
    explicit_bzero(block, bytes);
    ::operator delete(block);
}

}  // namespace array_detail

void PrintTo(const string& text, std::ostream* out) { *out << '"' << std::string_view(text) << '"'; }

void PrintTo(array_const_ref<char> text, std::ostream* out) { *out << '"' << text.view() << '"'; }

}  // namespace zel
