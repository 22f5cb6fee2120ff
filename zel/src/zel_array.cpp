#include "zel_array.h"

#include <string.h>

#include <atomic>

// Under AddressSanitizer every block goes back to the heap at once, so that a use after release is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_ARRAY_BLOCK_REUSE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_ARRAY_BLOCK_REUSE 0
#endif
#endif
#ifndef ZEL_ARRAY_BLOCK_REUSE
#define ZEL_ARRAY_BLOCK_REUSE 1
#endif

namespace zel {
namespace array_detail {

alignas(16) unsigned char shared_empty_block[header_size + shared_empty_slot_size] = {};

namespace {

// Released small blocks, already wiped, wait on a list of their size class for the next allocations
// of that class on the same thread: trees of small texts and containers (parsed documents) are built
// and dropped without a trip through the heap for each block. Class k holds blocks of 16 * k + 8
// bytes with the header, the sizes the heap rounds such requests to anyway; every block of a small
// size is allocated at its class size, so any block released into a class is at least that large.
constexpr std::size_t reuse_class_count = 65;
// What one thread keeps at most; blocks released beyond it go back to the heap.
constexpr std::size_t reuse_byte_limit = std::size_t{64} << 20;

struct reuse_lists {
    void* heads[reuse_class_count];  // linked through the blocks' header words
    std::size_t bytes;
    bool closed;      // the thread is ending: every block goes back to the heap
    bool registered;  // the closer that empties the lists at thread end is registered
};

// Constant-initialised and trivially destructible, so it stays usable while the thread's other
// objects are destroyed.
thread_local reuse_lists t_reuse{};
std::atomic<bool> g_reuse_enabled{true};

// The class of a block of `bytes` with the header; 0 for blocks too large to keep.
inline std::size_t class_of(std::size_t bytes) noexcept {
    const std::size_t k = bytes <= 24 ? 1 : (bytes - 8 + 15) / 16;
    return k < reuse_class_count ? k : 0;
}

inline std::size_t class_bytes(std::size_t k) noexcept { return 16 * k + 8; }

struct reuse_closer {
    ~reuse_closer() {
        reuse_lists& lists = t_reuse;
        lists.closed = true;
        for (void*& head : lists.heads) {
            while (head != nullptr) {
                void* next = *static_cast<void**>(head);
                ::operator delete(head);
                head = next;
            }
        }
        lists.bytes = 0;
    }
};

void register_closer() {
    static thread_local reuse_closer closer;
    (void)closer;
}

}  // namespace

void set_block_reuse(bool enabled) noexcept { g_reuse_enabled.store(enabled, std::memory_order_relaxed); }

bool block_reuse() noexcept { return ZEL_ARRAY_BLOCK_REUSE != 0 && g_reuse_enabled.load(std::memory_order_relaxed); }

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
    std::size_t bytes = header_size + (static_cast<std::size_t>(n) + 1) * element_size;
    if (const std::size_t k = class_of(bytes); k != 0) {
        bytes = class_bytes(k);
        if (ZEL_ARRAY_BLOCK_REUSE && g_reuse_enabled.load(std::memory_order_relaxed)) {
            reuse_lists& lists = t_reuse;
            if (void* block = lists.heads[k]; block != nullptr) {
                lists.heads[k] = *static_cast<void**>(block);
                lists.bytes -= bytes;
                return static_cast<unsigned char*>(block) + header_size;
            }
        }
    }
    return static_cast<unsigned char*>(::operator new(bytes)) + header_size;
}

void release_block(void* first_slot, std::size_t slot_bytes) noexcept {
    explicit_bzero(first_slot, slot_bytes);
    void* block = static_cast<unsigned char*>(first_slot) - header_size;
    // The released size is never above the allocated one, so neither is its class.
    if (const std::size_t k = class_of(header_size + slot_bytes);
        ZEL_ARRAY_BLOCK_REUSE && k != 0 && g_reuse_enabled.load(std::memory_order_relaxed)) {
        reuse_lists& lists = t_reuse;
        if (!lists.closed && lists.bytes + class_bytes(k) <= reuse_byte_limit) {
            if (!lists.registered) {
                lists.registered = true;
                register_closer();
            }
            *static_cast<void**>(block) = lists.heads[k];
            lists.heads[k] = block;
            lists.bytes += class_bytes(k);
            return;
        }
    }
    ::operator delete(block);
}

void release_block_plain(void* block, std::size_t bytes) noexcept {
    explicit_bzero(block, bytes);
    ::operator delete(block);
}

}  // namespace array_detail

void PrintTo(const string& text, std::ostream* out) { *out << '"' << std::string_view(text) << '"'; }

void PrintTo(array_const_ref<char> text, std::ostream* out) { *out << '"' << text.view() << '"'; }

}  // namespace zel
