#include "zel_protected_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

bytes secret(size_t n) {
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>('A' + i % 26);
    return b;
}

zel::array_ref<unsigned char> view(bytes& b) { return {b.data(), static_cast<int32_t>(b.size())}; }

// The big-endian block count in the counter's last 8 bytes.
uint64_t blocks_used(const zel::protected_memory& guard) {
    unsigned char c[16];
    guard.copy_counter(c);
    uint64_t n = 0;
    for (int i = 8; i < 16; ++i) n = n << 8 | c[i];
    return n;
}

}  // namespace

TEST(ProtectedMemory, NestedUsersScrambleOnce) {
    const bytes plain = secret(40);
    bytes buffer = plain;
    zel::protected_memory guard;  // the creator holds it in plain form
    EXPECT_EQ(guard.users(), 1);
    guard.protect(view(buffer));
    const bytes scrambled = buffer;
    EXPECT_NE(scrambled, plain);

    guard.unprotect(view(buffer));
    EXPECT_EQ(buffer, plain);
    guard.unprotect(view(buffer));  // nested: only counts
    EXPECT_EQ(buffer, plain);
    EXPECT_EQ(guard.users(), 2);
    guard.protect(view(buffer));
    EXPECT_EQ(buffer, plain);
    guard.protect(view(buffer));
    EXPECT_NE(buffer, plain);
    EXPECT_EQ(guard.users(), 0);
    // Each scrambling uses fresh keystream.
    EXPECT_NE(buffer, scrambled);
    guard.unprotect(view(buffer));
    EXPECT_EQ(buffer, plain);
}

TEST(ProtectedMemory, CounterMovesPastTheBlocksUsed) {
    struct case_ {
        size_t size;
        uint64_t blocks;
    };
    for (const case_& c : {case_{0, 0}, case_{1, 1}, case_{16, 1}, case_{17, 2}, case_{100, 7}}) {
        SCOPED_TRACE(c.size);
        const bytes plain = secret(c.size);
        bytes buffer = plain;
        zel::protected_memory guard;
        EXPECT_EQ(blocks_used(guard), 0u);
        guard.protect(view(buffer));
        EXPECT_EQ(blocks_used(guard), 0u);  // protect never moves it
        guard.unprotect(view(buffer));
        EXPECT_EQ(buffer, plain);
        EXPECT_EQ(blocks_used(guard), c.blocks);
        guard.protect(view(buffer));
        guard.unprotect(view(buffer));
        EXPECT_EQ(blocks_used(guard), 2 * c.blocks);
        EXPECT_EQ(buffer, plain);
    }
}

TEST(ProtectedMemory, UnpairedProtectStopsScramblingUntilBalanced) {
    const bytes plain = secret(20);
    bytes buffer = plain;
    zel::protected_memory guard;
    guard.protect(view(buffer));
    const bytes scrambled = buffer;
    guard.protect(view(buffer));  // unpaired: -1
    EXPECT_EQ(guard.users(), -1);
    EXPECT_EQ(buffer, scrambled);
    guard.unprotect(view(buffer));  // back to 0: nothing happens
    EXPECT_EQ(buffer, scrambled);
    guard.unprotect(view(buffer));  // 0 -> 1: the first user again unscrambles
    EXPECT_EQ(guard.users(), 1);
    EXPECT_EQ(buffer, plain);
}

TEST(ProtectedMemory, DestroyedGuardLeavesTheBufferScrambled) {
    const bytes plain = secret(32);
    bytes buffer = plain;
    {
        zel::protected_memory guard;
        guard.protect(view(buffer));
    }
    EXPECT_NE(buffer, plain);

    // Moving hands the guard over; the moved-from handle does nothing.
    bytes other = plain;
    zel::protected_memory a;
    zel::protected_memory b(std::move(a));
    a.protect(view(other));
    EXPECT_EQ(other, plain);
    b.protect(view(other));
    EXPECT_NE(other, plain);
    zel::protected_memory c;
    c = std::move(b);
    c.unprotect(view(other));
    EXPECT_EQ(other, plain);
}

TEST(ProtectedMemory, ManyThreadsShareOneGuard) {
    const bytes plain = secret(64);
    bytes buffer = plain;
    zel::protected_memory guard;
    guard.protect(view(buffer));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                guard.unprotect(view(buffer));
                // While this user holds it the bytes are plain, whatever the others do.
                if (buffer != plain) ++mismatches;
                guard.protect(view(buffer));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(guard.users(), 0);
    EXPECT_NE(buffer, plain);
    guard.unprotect(view(buffer));
    EXPECT_EQ(buffer, plain);
}

TEST(ProtectedMemory, GuardsAreIndependent) {
    const bytes plain = secret(32);
    bytes x = plain, y = plain;
    std::vector<zel::protected_memory> many(10);
    zel::protected_memory g1, g2;
    g1.protect(view(x));
    g2.protect(view(y));
    EXPECT_NE(x, y);  // different keys and counters
    many.clear();     // removing other guards changes nothing for these
    g1.unprotect(view(x));
    g2.unprotect(view(y));
    EXPECT_EQ(x, plain);
    EXPECT_EQ(y, plain);
}
