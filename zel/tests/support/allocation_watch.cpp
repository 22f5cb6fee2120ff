#include "allocation_watch.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "zel_array.h"

namespace {

thread_local long t_allocations = 0;
// Allocations left before they fail; negative: none fails.
thread_local long t_spared = -1;

bool allocation_fails() noexcept {
    if (t_spared < 0) return false;
    if (t_spared == 0) return true;
    --t_spared;
    return false;
}
std::atomic<const unsigned char*> g_watched{nullptr};
std::size_t g_offset = 0;
std::size_t g_bytes = 0;
std::atomic<int> g_frees{0};
std::atomic<bool> g_was_zero{false};
// Whether array blocks were reused before the watch began.
std::atomic<bool> g_reuse_before_watch{false};

void note_free(void* p) noexcept {
    const unsigned char* block = static_cast<const unsigned char*>(p);
    if (p == nullptr || block != g_watched.load()) return;
    bool zero = true;
    for (std::size_t i = 0; i < g_bytes; ++i)
        if (block[g_offset + i] != 0) zero = false;
    g_was_zero = zero;
    ++g_frees;
    g_watched = nullptr;
    zel::array_detail::set_block_reuse(g_reuse_before_watch);
}

}  // namespace

namespace zel::test {

long allocations_on_this_thread() { return t_allocations; }

// Array blocks kept for reuse would bypass operator new and delete: while allocations are made to fail,
// and until a watched block is freed, every block goes through them.
allocation_failure::allocation_failure(long spared)
    : previous_(t_spared), previous_reuse_(array_detail::block_reuse()) {
    array_detail::set_block_reuse(false);
    t_spared = spared;
}
allocation_failure::~allocation_failure() {
    t_spared = previous_;
    array_detail::set_block_reuse(previous_reuse_);
}

void watch_free(const void* block, std::size_t offset, std::size_t bytes) {
    if (g_watched.load() == nullptr) g_reuse_before_watch = array_detail::block_reuse();
    array_detail::set_block_reuse(false);
    g_offset = offset;
    g_bytes = bytes;
    g_frees = 0;
    g_was_zero = false;
    g_watched = static_cast<const unsigned char*>(block);
}

int watched_frees() { return g_frees; }
bool watched_block_was_zero() { return g_was_zero; }

}  // namespace zel::test

void* operator new(std::size_t size) {
    ++t_allocations;
    if (allocation_fails()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    if (allocation_fails()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
