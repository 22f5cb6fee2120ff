// A pool of equally sized memory cells carved from large blocks, for code that builds many small nodes.
// Cells go back onto a free list and are reused; blocks are returned to the system only when the pool dies.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel {

class fixed_block_pool {
public:
    fixed_block_pool() = default;
    fixed_block_pool(const fixed_block_pool&) = delete;
    fixed_block_pool& operator=(const fixed_block_pool&) = delete;

    // Frees every block, newest first. Objects living in cells must be destroyed by their owners before.
    ~fixed_block_pool();

    // Sets the cell size (raised to at least 8 and rounded up to a multiple of 8) and the number of cells per
    // block. Allocates nothing. Call it once, before the first allocate.
    void init(std::uint32_t cell_size, std::uint32_t cells_per_block);

    // Returns a cell of cell_size() bytes with undefined contents. When no cell is free, one block is taken
    // from the system allocator (its failure propagates and leaves the pool as it was); its cells then come
    // out from the highest address downwards.
    void* allocate();

    // Puts a cell of this pool back; it is the next one allocate hands out.
    void release(void* cell) noexcept;

    std::uint32_t cell_size() const noexcept { return _cell_size; }
    std::size_t block_size() const noexcept { return _block_size; }

private:
    struct free_cell {
        free_cell* next;
    };
    struct block_header {
        block_header* previous;
    };

    std::uint32_t _cell_size = 0;
    std::uint32_t _cells_per_block = 0;
    std::size_t _block_size = 0;  // cells per block x cell size + the 8-byte block link
    block_header* _blocks = nullptr;
    free_cell* _free = nullptr;
};

}  // namespace zel
