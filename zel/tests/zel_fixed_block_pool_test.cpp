#include "zel_fixed_block_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

TEST(FixedBlockPool, RoundsCellSizeUpToMultipleOfEight) {
    struct {
        std::uint32_t requested;
        std::uint32_t cell;
    } const cases[] = {{0, 8}, {1, 8}, {5, 8}, {8, 8}, {9, 16}, {24, 24}, {88, 88}, {89, 96}};
    for (const auto& c : cases) {
        zel::fixed_block_pool pool;
        pool.init(c.requested, 4);
        EXPECT_EQ(pool.cell_size(), c.cell) << c.requested;
        EXPECT_EQ(pool.block_size(), 4u * c.cell + 8) << c.requested;
    }
}

TEST(FixedBlockPool, HandsOutCellsOfOneBlockFromTheHighestAddressDown) {
    zel::fixed_block_pool pool;
    pool.init(24, 4);
    std::vector<std::uintptr_t> first_block;
    for (int i = 0; i < 4; ++i) first_block.push_back(reinterpret_cast<std::uintptr_t>(pool.allocate()));
    for (int i = 1; i < 4; ++i) EXPECT_EQ(first_block[i - 1] - first_block[i], 24u);

    // The fifth cell needs a second block: it lies outside the first one.
    auto fifth = reinterpret_cast<std::uintptr_t>(pool.allocate());
    EXPECT_TRUE(fifth < first_block[3] || fifth > first_block[0]);
    std::set<std::uintptr_t> all(first_block.begin(), first_block.end());
    EXPECT_TRUE(all.insert(fifth).second);
}

TEST(FixedBlockPool, ReleasedCellIsHandedOutNext) {
    zel::fixed_block_pool pool;
    pool.init(88, 256);
    void* a = pool.allocate();
    void* b = pool.allocate();
    pool.release(a);
    EXPECT_EQ(pool.allocate(), a);
    pool.release(b);
    pool.release(a);
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.allocate(), b);
}

TEST(FixedBlockPool, CellsAreUsableAndDistinctAcrossManyBlocks) {
    // Cells fully written by their users must not overlap each other nor the block links (checked by the
    // sanitizer build and by reading the patterns back).
    zel::fixed_block_pool pool;
    pool.init(5, 3);
    std::vector<unsigned char*> cells;
    for (int i = 0; i < 50; ++i) {
        auto* cell = static_cast<unsigned char*>(pool.allocate());
        for (int j = 0; j < 8; ++j) cell[j] = static_cast<unsigned char>(i);
        cells.push_back(cell);
    }
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 8; ++j) ASSERT_EQ(cells[i][j], i);
    for (int i = 0; i < 50; i += 2) pool.release(cells[i]);
}

}  // namespace
