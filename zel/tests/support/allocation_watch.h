#pragma once
// Test support: counts heap allocations of the calling thread and checks that a watched
// block holds only zero bytes when it is freed. The test binary's global operator new
// and delete report here.

#include <cstddef>

namespace zel::test {

// Number of operator new calls made by the calling thread so far.
long allocations_on_this_thread();

// While an allocation_failure lives, the calling thread's operator new succeeds `spared`
// more times and then fails (std::bad_alloc, or a null result for the nothrow forms); array
// blocks are then not reused (zel::array_detail::set_block_reuse), so every one is allocated.
class allocation_failure {
public:
    explicit allocation_failure(long spared = 0);
    ~allocation_failure();
    allocation_failure(const allocation_failure&) = delete;
    allocation_failure& operator=(const allocation_failure&) = delete;

private:
    long previous_;
    bool previous_reuse_;
};

// Watches the block that starts at `block`; when it is freed, records whether its
// `bytes` bytes from `offset` on were all zero. Array blocks are no longer kept for reuse from
// then on, so that the watched one reaches operator delete.
void watch_free(const void* block, std::size_t offset, std::size_t bytes);
int watched_frees();
bool watched_block_was_zero();

}  // namespace zel::test
